// A SlurmBackend for the tests: every answer is a field the test sets, and
// the calls it was asked are recorded.
#pragma once
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "slurm_api/backend.h"

namespace kelvane::testing {

class FakeBackend : public SlurmBackend {
public:
    // Answers.
    std::vector<Job> jobs;                             // list_jobs
    std::vector<std::string> partition_names;          // list_partitions
    std::map<std::string, Json> details;               // job_detail by job id; none for others
    std::map<std::string, std::string> scripts;        // batch_script by job id; none for others
    std::map<std::string, std::string> script_errors;  // batch_script cannot read these: why
    std::set<std::string> failing_ids;                 // cancel/hold/release of these fail
    Result<std::string> submit_answer = "4242";
    std::vector<PartitionRow> partitions;          // partition_info
    std::vector<NodeInfo> nodes;                   // node_info
    std::vector<HistoryRow> history;               // job_history
    std::map<std::string, JobStats> stats;         // job_stats by job id; none for others
    std::vector<FilesystemRow> storage;            // filesystems
    std::optional<std::string> unreadable_mounts;  // filesystems: some mounts could not be read
    std::vector<double> gpu;                       // gpu_utilization
    // List queries that fail ("list_jobs", "partition_info", "node_info",
    // "filesystems", "job_history"): they answer none and leave the
    // message "{query} failed".
    std::set<std::string> failing_queries;
    bool live = true;
    mutable std::optional<std::string> last_error;  // taken by take_last_error

    // The list queries and the changes, in order: "list_jobs",
    // "list_partitions", "partition_info", "job_history", "cancel 1",
    // "hold 2", "release 3", "submit <path>".
    mutable std::vector<std::string> calls;
    struct HistoryCall {
        std::optional<std::string> user, since;
    };
    mutable std::vector<HistoryCall> history_calls;
    mutable std::vector<std::string> detail_calls;  // job ids
    mutable std::vector<std::string> stats_calls;   // job ids
    mutable std::vector<std::string> script_calls;  // job ids
    mutable std::vector<std::optional<std::string>> gpu_hosts;
    // What the submitted file looked like at submission.
    mutable std::optional<std::string> submitted_text;
    mutable unsigned submitted_mode = 0;
    mutable DirectiveMap submitted_directives;

    // How often `calls` holds exactly this entry.
    int call_count(std::string_view call) const { return int(std::count(calls.begin(), calls.end(), call)); }

    std::string current_user() const override { return "alice"; }
    std::string cluster_name() const override { return "testclu"; }
    std::optional<std::vector<Job>> list_jobs(const std::optional<std::string>&) const override {
        calls.push_back("list_jobs");
        return rows("list_jobs", jobs);
    }
    std::vector<std::string> list_partitions() const override {
        calls.push_back("list_partitions");
        return partition_names;
    }
    std::optional<Json> job_detail(const std::string& id) const override {
        detail_calls.push_back(id);
        return find(details, id);
    }
    bool cancel_job(const std::string& id) const override { return act("cancel", id); }
    bool hold_job(const std::string& id) const override { return act("hold", id); }
    bool release_job(const std::string& id) const override { return act("release", id); }
    Result<std::string> submit_job(const std::string& path, const DirectiveMap& directives) const override {
        calls.push_back("submit " + path);
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            submitted_text = ss.str();
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0) submitted_mode = st.st_mode & 0777;
        }
        submitted_directives = directives;
        return submit_answer;
    }
    std::optional<std::vector<PartitionRow>> partition_info() const override {
        calls.push_back("partition_info");
        return rows("partition_info", partitions);
    }
    std::optional<std::vector<NodeInfo>> node_info() const override { return rows("node_info", nodes); }
    std::optional<std::vector<HistoryRow>> job_history(const std::optional<std::string>& user,
                                                       const std::optional<std::string>& since) const override {
        calls.push_back("job_history");
        history_calls.push_back({user, since});
        return rows("job_history", history);
    }
    std::optional<JobStats> job_stats(const std::string& id) const override {
        stats_calls.push_back(id);
        return find(stats, id);
    }
    std::optional<FilesystemTable> filesystems() const override {
        auto read = rows("filesystems", storage);
        if (!read) return std::nullopt;
        return FilesystemTable{std::move(*read), unreadable_mounts};
    }
    std::vector<double> gpu_utilization(const std::optional<std::string>& host) const override {
        gpu_hosts.push_back(host);
        return gpu;
    }
    std::optional<std::string> take_last_error() const override {
        auto e = last_error;
        last_error.reset();
        return e;
    }
    bool is_live() const override { return live; }
    Result<std::optional<std::string>> batch_script(const std::string& id) const override {
        script_calls.push_back(id);
        if (auto why = find(script_errors, id)) return failure(*why);
        return find(scripts, id);
    }

private:
    template <class T>
    std::optional<std::vector<T>> rows(const char* query, const std::vector<T>& answer) const {
        if (!failing_queries.count(query)) return answer;
        last_error = std::string(query) + " failed";
        return std::nullopt;
    }
    bool act(const char* what, const std::string& id) const {
        calls.push_back(std::string(what) + " " + id);
        if (failing_ids.count(id)) {
            last_error = std::string(what) + " failed for " + id;
            return false;
        }
        return true;
    }
    template <class T>
    static std::optional<T> find(const std::map<std::string, T>& answers, const std::string& id) {
        auto it = answers.find(id);
        if (it == answers.end()) return std::nullopt;
        return it->second;
    }
};

// A job with one node and no pending reason.
inline Job job(std::string id, std::string name, std::string partition = "debug", std::string state = "RUNNING",
               std::string elapsed = "00:00:01") {
    return Job{std::move(id), std::move(name), std::move(partition), std::move(state), std::move(elapsed), "1", ""};
}

// A running one-node job "n" on partition "p" whose reason is "None".
inline Job running_job(std::string id) { return Job{std::move(id), "n", "p", "RUNNING", "00:00:01", "1", "None"}; }

// A history row with the fields the sort and Enter tests look at.
inline HistoryRow history_row(std::string id, std::string name = "job", std::string elapsed = "00:01:00",
                              std::string exit = "0:0", std::string state = "COMPLETED",
                              std::string partition = "batch") {
    return HistoryRow{id, name, partition, state, elapsed, "", "", exit};
}

}  // namespace kelvane::testing
