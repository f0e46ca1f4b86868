// The cost of a refresh as the program pays it: a real child process (a
// stand-in `squeue` or `sacct` that prints a saved answer) writes into the
// pipe, and the runner, the UTF-8 check, the parse, the user filter, the
// rows, the sort keys and the frame drawn after the refresh are all inside
// the measure. Prints, per refresh, the CPU time of this process (its
// reader threads included, the child's not) and the wall time; then the
// moves of the highlight between refreshes, the memory, and for a JSON
// answer `jq '.jobs | length'` on the same file for scale.
//
//   bench_refresh_cost jobs FILE [REFRESHES [FILE2]]  the Jobs tab, answer of squeue --json
//                                                  (with FILE2, the answers alternate: every
//                                                  refresh finds every job changed)
//   bench_refresh_cost history FILE [REFRESHES]       the History tab, answer of sacct -P
//   bench_refresh_cost paths FILE...                  how the job list reader reads each
//                                                  answer (streamed through its window, or
//                                                  the slow path), read twice as a refresh
//                                                  does, and the most memory the window took
//
// Memory targets: at most 64 MB plus 1 KB per row held between refreshes
// (the whole process), at most that plus the window (8 MB) at the peak.
//
// The stand-in commands are written to a private directory put first on
// PATH. `squeue` is asked for the user in $USER (gen_squeue.py --own/--user
// decides how many jobs are that user's). bench/refresh_cost.sh runs it all.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/dispatch.h"
#include "app/frame.h"
#include "slurm_api/command.h"
#include "slurm_api/real_slurm.h"
#include "slurm_api/squeue_fast.h"
#include "tui/terminal.h"

extern char** environ;

namespace {

using namespace kelvane;
using WallClock = std::chrono::steady_clock;

double cpu_secs(const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double self_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpu_secs(u);
}

double self_sys() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6;
}

double self_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_minflt + u.ru_majflt);
}

// VmHWM or VmRSS of this process, in bytes.
double status_bytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atof(line.c_str() + n + 1) * 1024.0;
    return 0.0;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

constexpr double MB = 1024.0 * 1024.0;
constexpr double BASE_BYTES = 64 * MB;
constexpr double ROW_BYTES = 1024;
constexpr double WINDOW_BYTES = 8 * MB;

// A stand-in for `name` that prints the file, whatever its arguments; with
// a second file, the two in turn.
std::string install_stand_in(const std::string& name, const std::string& file, const std::string& other = "") {
    char dir_template[] = "/tmp/kelvane-refresh-XXXXXX";
    if (!mkdtemp(dir_template)) return "";
    const std::string dir = dir_template;
    const std::string path = dir + "/" + name;
    if (other.empty()) std::ofstream(path) << "#!/bin/sh\nexec cat '" << file << "'\n";
    else
        std::ofstream(path) << "#!/bin/sh\nif [ -e '" << dir << "/turn' ]; then rm '" << dir << "/turn'; exec cat '"
                            << other << "'; fi\n: > '" << dir << "/turn'\nexec cat '" << file << "'\n";
    chmod(path.c_str(), 0755);
    const char* old = std::getenv("PATH");
    setenv("PATH", (dir + ":" + (old ? old : "/usr/bin:/bin")).c_str(), 1);
    return dir;
}

struct Timed {
    double cpu = 0, wall = 0, sys = 0, faults = 0;
};

// jq over the file: its CPU time (from wait4) and wall time.
Timed time_jq(const std::string& file) {
    const char* argv[] = {"jq", ".jobs | length", file.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto t0 = WallClock::now();
    const int rc = posix_spawnp(&pid, "jq", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    Timed t;
    if (rc != 0) return t;
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    t.wall = std::chrono::duration<double>(WallClock::now() - t0).count();
    t.cpu = cpu_secs(u);
    return t;
}

void report(const char* what, const std::vector<Timed>& runs) {
    std::vector<double> cpu, wall, sys, faults;
    for (const auto& r : runs) {
        cpu.push_back(r.cpu);
        wall.push_back(r.wall);
        sys.push_back(r.sys);
        faults.push_back(r.faults);
    }
    std::printf(
        "%-22s cpu median %8.1f ms (min %7.1f, max %7.1f; in the kernel %6.1f; %6.0f page faults)"
        "   wall median %8.1f ms\n",
        what, percentile(cpu, 0.5) * 1e3, percentile(cpu, 0) * 1e3, percentile(cpu, 1) * 1e3,
        percentile(sys, 0.5) * 1e3, percentile(faults, 0.5), percentile(wall, 0.5) * 1e3);
}

const char* path_name(SqueueReader::ReadPath path) {
    switch (path) {
        case SqueueReader::ReadPath::Streamed: return "streamed through the window";
        case SqueueReader::ReadPath::Elements: return "element by element from the whole text";
        case SqueueReader::ReadPath::Whole: return "SLOW PATH: the whole document";
    }
    return "?";
}

// Each answer read as list_jobs reads it (the output of `cat FILE` through
// the runner, twice): how it was read, and the room the output took.
int report_paths(int files, char** names) {
    const char* user_env = std::getenv("USER");
    const std::string user = user_env ? user_env : "root";
    int slow = 0;
    for (int i = 0; i < files; ++i) {
        SqueueReader reader;
        OutputBuffer answer;
        std::printf("%s:", names[i]);
        for (int round = 0; round < 2; ++round) {
            OutputConsumer& consumer = reader.start(user, 1800000000);
            const CommandOutput out = run_with_timeout({"cat", names[i]}, 600, answer, &consumer);
            auto rows = out.exit_code == 0 ? reader.finish(answer.view(), user, 1800000000) : std::nullopt;
            const bool again = reader.needs_whole_text();
            if (again) {
                (void)run_with_timeout({"cat", names[i]}, 600, answer);
                rows = reader.read_padded(answer.view(), user, 1800000000);
            }
            slow += again || reader.last_path() != SqueueReader::ReadPath::Streamed;
            std::printf("  %s (%s rows%s, buffer %.1f MB)", path_name(reader.last_path()),
                        rows ? std::to_string(rows->size()).c_str() : "no", again ? ", read again whole" : "",
                        double(answer.capacity()) / MB);
        }
        std::printf("\n");
    }
    std::printf("%d of %d reads took the slow path\n", slow, 2 * files);
    return slow == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "paths") == 0) return report_paths(argc - 2, argv + 2);
    if (argc < 3 || (std::strcmp(argv[1], "jobs") != 0 && std::strcmp(argv[1], "history") != 0)) {
        std::fprintf(stderr, "usage: %s jobs FILE [REFRESHES [FILE2]] | history FILE [REFRESHES] | paths FILE...\n",
                     argv[0]);
        return 2;
    }
    const bool jobs = std::strcmp(argv[1], "jobs") == 0;
    const std::string file = argv[2];
    const int refreshes = argc > 3 ? std::max(2, std::atoi(argv[3])) : 7;
    const std::string changed = jobs && argc > 4 ? argv[4] : "";
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
        std::perror(file.c_str());
        return 1;
    }
    const double size = double(st.st_size);
    const std::string dir = install_stand_in(jobs ? "squeue" : "sacct", file, changed);

    App app =
        make_app(std::make_unique<RealSlurm>(std::vector<std::string>{}, 60), RunConfig{}, "bench", "bench", "bench");
    app.current_tab = jobs ? Tab::Jobs : Tab::History;
    tui::MemoryBackend out(200, 60);
    tui::Terminal terminal(out);
    auto frame = [&] {
        out.out.clear();
        (void)terminal.draw([&](tui::Frame& f) { draw_app(app, f); });
    };
    frame();
    const double rss_before = status_bytes("VmRSS:");

    // Refresh and the frame after it, as the run loop does on the timer.
    std::vector<Timed> runs;
    for (int i = 0; i < refreshes; ++i) {
        const double c0 = self_cpu();
        const double s0 = self_sys();
        const double f0 = self_faults();
        const auto w0 = WallClock::now();
        refresh_current_tab(app);
        frame();
        runs.push_back({self_cpu() - c0, std::chrono::duration<double>(WallClock::now() - w0).count(), self_sys() - s0,
                        self_faults() - f0});
    }
    if (auto err = app.backend->take_last_error()) std::printf("backend error: %s\n", err->c_str());
    const size_t rows = jobs ? app.monitor.job_list.size() : app.history.rows.size();
    const double held = status_bytes("VmRSS:");
    const double resident = held - rss_before;
    const double peak = status_bytes("VmHWM:");
    const double held_goal = BASE_BYTES + ROW_BYTES * double(rows);

    // Highlight moves between refreshes: one key and the frame it asks for.
    std::vector<double> keys;
    for (int i = 0; i < 200; ++i) {
        const auto w0 = WallClock::now();
        handle_event(app, tui::Event(tui::KeyEvent::key(tui::KeyCode::Down)));
        frame();
        keys.push_back(std::chrono::duration<double>(WallClock::now() - w0).count());
    }

    std::vector<double> later_cpu;
    for (size_t i = 1; i < runs.size(); ++i) later_cpu.push_back(runs[i].cpu);
    const double cpu_median = percentile(later_cpu, 0.5);
    bool ok = peak <= held_goal + WINDOW_BYTES && held <= held_goal && percentile(keys, 0.99) <= 0.020;

    std::printf("%s: %.1f MB, %zu rows shown%s\n", file.c_str(), size / 1e6, rows,
                changed.empty() ? "" : ", every job changed at every refresh");
    report("first refresh", {runs.front()});
    report("later refreshes", std::vector<Timed>(runs.begin() + 1, runs.end()));
    std::printf("%-22s p50 %6.2f ms   p99 %6.2f ms   max %6.2f ms  (200 presses of Down)\n", "key + frame",
                percentile(keys, 0.5) * 1e3, percentile(keys, 0.99) * 1e3, percentile(keys, 1) * 1e3);
    std::printf(
        "%-22s held between refreshes %.1f MB (goal %.1f MB), peak %.1f MB (goal %.1f MB); "
        "%.2fx / %.2fx the answer (held above the start: %.1f MB)\n",
        "memory", held / MB, held_goal / MB, peak / MB, (held_goal + WINDOW_BYTES) / MB, held / size, peak / size,
        resident / MB);
    if (jobs) {
        const Timed jq = time_jq(file);
        std::vector<double> wall;
        for (size_t i = 1; i < runs.size(); ++i) wall.push_back(runs[i].wall);
        std::printf("%-22s cpu %.2f s   wall %.2f s   -> ours is %.1fx faster (cpu), %.1fx (wall)\n",
                    "jq '.jobs | length'", jq.cpu, jq.wall, jq.cpu / cpu_median, jq.wall / percentile(wall, 0.5));
        ok = ok && jq.cpu >= 30 * cpu_median;
    } else {
        ok = ok && cpu_median <= 0.050;
    }
    std::printf("%s\n", ok ? "ok" : "SLOW");
    std::remove((dir + (jobs ? "/squeue" : "/sacct")).c_str());
    rmdir(dir.c_str());
    return ok ? 0 : 1;
}
