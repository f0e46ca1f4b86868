// The Jobs tab with a whole cluster's 50,000 jobs, and the inspector
// following a 2 GB log.
//
// Budgets (medians):
// - BM_JobsFrame: one frame of the Jobs tab (search filter, stable sort by
//   the given column, drawing a 200x60 body) at most 10 ms.
// - BM_RefreshJobs minus BM_ListJobsOnly: what a refresh adds beyond
//   list_jobs (keys for search and sort, pruning marks) at most 5 ms.
// - BM_RefreshAndFrame: a refresh and the frame after it, which builds the
//   keys for the shown order (and the search, when one is set); shown so the
//   cost moved out of the refresh stays in sight. No budget of its own.
// - BM_FollowLog: one timer load of a log that grew by one line, at most
//   5 ms, the same for a 1 MB and a 2 GB file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tabs/inspector/inspector.h"
#include "tabs/monitor/monitor.h"
#include "tui/terminal.h"

namespace {

using namespace kelvane;

constexpr size_t JOBS = 50000;

std::vector<Job> cluster_jobs() {
    static const char* const states[] = {"RUNNING", "PENDING", "COMPLETED", "FAILED", "CANCELLED"};
    static const char* const parts[] = {"gpu", "batch", "long", "debug"};
    std::vector<Job> jobs;
    jobs.reserve(JOBS);
    for (size_t i = 0; i < JOBS; ++i) {
        const size_t h = (i * 2654435761u) % 1000003;  // scrambled, so the sort has work to do
        std::string id = std::to_string(4000000 + h);
        if (i % 10 == 0) id += '_' + std::to_string(i % 7);
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%zu-%02zu:%02zu:%02zu", h % 3, h % 24, h % 60, (h / 7) % 60);
        jobs.push_back(Job{id, (i % 3 ? "train_model_" : "Préparation_") + std::to_string(h), parts[h % 4],
                           states[h % 5], elapsed, std::to_string(1 + h % 8), h % 5 == 1 ? "Resources" : "None"});
    }
    return jobs;
}

class ListBackend : public SlurmBackend {
public:
    std::vector<Job> jobs = cluster_jobs();
    std::string current_user() const override { return "u"; }
    std::string cluster_name() const override { return "c"; }
    std::optional<std::vector<Job>> list_jobs(const std::optional<std::string>&) const override { return jobs; }
    std::vector<std::string> list_partitions() const override { return {}; }
    std::optional<Json> job_detail(const std::string&) const override { return std::nullopt; }
    bool cancel_job(const std::string&) const override { return false; }
    bool hold_job(const std::string&) const override { return false; }
    bool release_job(const std::string&) const override { return false; }
    Result<std::string> submit_job(const std::string&, const DirectiveMap&) const override { return failure(""); }
    std::optional<std::vector<PartitionRow>> partition_info() const override { return {}; }
    std::optional<std::vector<NodeInfo>> node_info() const override { return {}; }
    std::optional<std::vector<HistoryRow>> job_history(const std::optional<std::string>&,
                                                       const std::optional<std::string>&) const override {
        return {};
    }
    std::optional<JobStats> job_stats(const std::string&) const override { return std::nullopt; }
    std::optional<FilesystemTable> filesystems() const override { return {}; }
    std::vector<double> gpu_utilization(const std::optional<std::string>&) const override { return {}; }
    std::optional<std::string> take_last_error() const override { return std::nullopt; }
    bool is_live() const override { return false; }
    Result<std::optional<std::string>> batch_script(const std::string&) const override { return std::nullopt; }
};

const ListBackend& backend() {
    static const ListBackend b;
    return b;
}

// Arguments: sort column, descending (0/1), search text index (0 none).
void BM_JobsFrame(benchmark::State& st) {
    static const char* const searches[] = {"", "run", "train_model_1"};
    MonitorState s = new_monitor_state();
    refresh_jobs(s, backend());
    s.sort.column = static_cast<JobColumn>(st.range(0));
    s.sort.ascending = st.range(1) == 0;
    s.search_query = searches[st.range(2)];
    s.table.selected = 20000;
    tui::Buffer buf(tui::Rect(0, 0, 200, 60));
    for (auto _ : st) {
        buf.reset();
        tui::Frame frame(buf);
        draw_jobs_tab(s, frame, buf.area());
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_JobsFrame)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ListJobsOnly(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(backend().list_jobs(std::nullopt));
}
BENCHMARK(BM_ListJobsOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RefreshJobs(benchmark::State& st) {
    MonitorState s = new_monitor_state();
    for (size_t i = 0; i < 100; ++i) s.selected_ids.insert(backend().jobs[i * 7].job_id);
    s.selected_ids.insert("gone");
    for (auto _ : st) {
        refresh_jobs(s, backend());
        s.selected_ids.insert("gone");
    }
}
BENCHMARK(BM_RefreshJobs)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Arguments: sort column, search text index (as in BM_JobsFrame).
void BM_RefreshAndFrame(benchmark::State& st) {
    static const char* const searches[] = {"", "run", "train_model_1"};
    MonitorState s = new_monitor_state();
    s.sort.column = static_cast<JobColumn>(st.range(0));
    s.search_query = searches[st.range(1)];
    s.table.selected = 20000;
    tui::Buffer buf(tui::Rect(0, 0, 200, 60));
    for (auto _ : st) {
        refresh_jobs(s, backend());
        buf.reset();
        tui::Frame frame(buf);
        draw_jobs_tab(s, frame, buf.area());
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_RefreshAndFrame)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A sparse file of the given size whose end holds 300 log lines.
std::string make_log(int64_t size) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvane-bench-log-" + std::to_string(getpid()) +
                       "-" + std::to_string(size);
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0 || ::ftruncate(fd, size) != 0) return "";
    std::string lines;
    for (int i = 0; i < 300; ++i) lines += "Processing step " + std::to_string(i) + " ... \x1b[32mok\x1b[0m\n";
    bool ok = ::pwrite(fd, lines.data(), lines.size(), size) == static_cast<ssize_t>(lines.size());
    ::close(fd);
    return ok ? path : "";
}

// Argument: the log's size in MiB before its tail.
void BM_FollowLog(benchmark::State& st) {
    const std::string path = make_log(st.range(0) * 1024 * 1024);
    if (path.empty()) {
        st.SkipWithError("cannot create the log file");
        return;
    }
    InspectorState in = new_inspector_state(false);
    in.inspected_id = std::string("1");  // g++ 12 -O3 takes assign("1") here for an overlapping copy
    in.detail = Json{{"standard_output", path}};
    in.section = InspectorSection::Logs;
    load_log_tail(in, true);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    int64_t step = 0;
    for (auto _ : st) {
        st.PauseTiming();
        std::string line = "Processing step " + std::to_string(step++) + " ...\n";
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
        st.ResumeTiming();
        load_log_tail(in, false);
        benchmark::DoNotOptimize(in.log_lines);
    }
    ::close(fd);
    ::unlink(path.c_str());
}
BENCHMARK(BM_FollowLog)->Arg(1)->Arg(2048)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
