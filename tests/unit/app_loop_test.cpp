#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/run.h"
#include "app/tab_views.h"
#include "app_test_env.h"
#include "fake_backend.h"

namespace kelvane {
namespace {

TEST(LoopTimers, UnusableIntervalsFallBackToTheirDefault) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value, want;
    };
    const Case cases[] = {
        {0.0, 0.0},
        {2.5, 2.5},
        {1e18, 1e18},
        {-1.0, 3.0},
        {inf, 3.0},
        {-inf, 3.0},
        {std::numeric_limits<double>::quiet_NaN(), 3.0},
        {18446744073709551616.0, 3.0},
        {1e300, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(usable_interval(c.value, 3.0), c.want);
    }
}

TEST(LoopTimers, IntervalOfEachTab) {
    RunConfig config;
    config.poll_monitor = 2.0;
    config.poll_hardware = -1.0;  // unusable: the default 30
    config.poll_history = 0.0;
    config.poll_inspector = 0.5;
    App app = make_app(std::make_unique<testing::FakeBackend>(), config, "", "", "");
    struct Case {
        Tab tab;
        double want;
    };
    const Case cases[] = {{Tab::Jobs, 2.0}, {Tab::Submit, 5.0}, {Tab::Cluster, 30.0}, {Tab::History, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.tab));
        app.current_tab = c.tab;
        EXPECT_EQ(tab_interval(app), c.want);
    }
}

TEST(LoopTimers, LogIntervalOnlyOnTheLogsSection) {
    RunConfig config;
    config.poll_monitor = 2.0;
    config.poll_inspector = 0.5;
    App app = make_app(std::make_unique<testing::FakeBackend>(), config, "", "", "");
    EXPECT_EQ(log_interval(app), std::nullopt);  // no inspector
    app.monitor.job_inspector = InspectorState{};
    app.monitor.job_inspector->section = InspectorSection::Overview;
    EXPECT_EQ(log_interval(app), std::nullopt);
    app.monitor.job_inspector->section = InspectorSection::Logs;
    app.monitor.job_inspector->follow = true;
    EXPECT_EQ(log_interval(app), 0.5);
    app.monitor.job_inspector->follow = false;
    EXPECT_EQ(log_interval(app), 2.0);
    app.current_tab = Tab::History;
    EXPECT_EQ(log_interval(app), std::nullopt);
}

TEST(InteractiveSession, StatusOfEachOutcome) {
    struct Case {
        SrunOutcome outcome;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {srun_outcome::Exited{0}, "Interactive session ended"},
        {srun_outcome::Exited{3}, "srun exited with code 3"},
        {srun_outcome::Signalled{}, "srun terminated by signal"},
        {srun_outcome::SpawnFailed{"No such file or directory"}, "! Failed to start srun: No such file or directory"},
        {srun_outcome::TerminalError{"EIO"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want.value_or("(none)"));
        EXPECT_EQ(srun_status(c.outcome), c.want);
    }
}

// The banner is printed on the user's own screen, outside any frame: an
// argument from a template or a resubmitted job must not reach the
// terminal as a command (title, clipboard, clearing, reordering).
TEST(InteractiveSession, BannerShowsHostileArgumentsInert) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string partition;
        std::string shown;
    };
    const Case cases[] = {
        {"plain", "debug", "debug"},
        {"window title", "\x1b]0;owned\x07", R + "]0;owned" + R},
        {"clipboard write", "\x1b]52;c;cm0gLXJmIH4=\x1b\\", R + "]52;c;cm0gLXJmIH4=" + R + "\\"},
        {"clear screen", "\x1b[2J\x1b[3J", R + "[2J" + R + "[3J"},
        {"8-bit CSI",
         "\xC2\x9B"
         "2J",
         R + "2J"},
        {"right-to-left override",
         "a\xE2\x80\xAE"
         "b",
         "a" + R + "b"},
        {"line feed", "a\nb", "a" + R + "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string banner = srun_banner({"srun", "--pty", "--partition=" + c.partition, "/bin/bash"});
        EXPECT_EQ(banner,
                  "Starting interactive session: srun --pty --partition=" + c.shown +
                      " /bin/bash\n(waiting for allocation \xE2\x80\x94 exit the shell to return to kelvane)\n");
    }
}

// A status is cut to one short line when it is set: a command's standard
// error can be megabytes long and hold several lines.
TEST(StatusLine, SetAsOneShortLine) {
    App app = make_app(std::make_unique<testing::FakeBackend>(), RunConfig{}, "", "", "");
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"one line", "Job 12 submitted", "Job 12 submitted"},
        {"two-line hold error",
         "! scontrol: error: Invalid job id specified\nslurm_suspend error: Invalid job id specified\n",
         "! scontrol: error: Invalid job id specified \xC2\xB7 slurm_suspend error: Invalid job id specified"},
        {"megabytes of standard error", "! sbatch failed (rc=1): " + std::string(4u << 20, 'x'),
         "! sbatch failed (rc=1): " + std::string(STATUS_MAX_CHARS - 24, 'x') + "\xE2\x80\xA6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_status(app, c.text, STATUS_SECS);
        EXPECT_EQ(shown_status(app, Clock::now()), std::optional<std::string_view>(c.shown));
    }
}

TEST(StartUp, HostLabelFromTheHostnameCommand) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("kelvane_hostname_test_" + std::to_string(getpid()));
    struct Case {
        std::string name;
        std::optional<std::string> script;  // the fake hostname's body; none: no hostname at all
        std::string want;
    };
    const Case cases[] = {
        {"missing", std::nullopt, "unknown"},
        {"trimmed", "printf '  login07 \\n\\n'", "login07"},
        {"status and stderr ignored", "echo node3; echo oops >&2; exit 3", "node3"},
        {"invalid UTF-8 replaced", "printf 'n\\377de'", "n\uFFFDde"},
        {"empty output", "exit 0", ""},
        {"still running after the time-out", "echo late; exec sleep 30", "unknown"},
        {"an answer past the bound of a small one", "/usr/bin/yes login07 | /usr/bin/head -c 5000000", "unknown"},
        {"cannot run", "", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (c.script) {
            fs::path exe = dir / "hostname";
            std::ofstream(exe) << "#!/bin/sh\n" << *c.script << "\n";
            // An empty body: a file without the execute bit.
            fs::permissions(exe, c.script->empty() ? fs::perms::owner_read : fs::perms::owner_all);
        }
        testing::EnvGuard env;
        env.set("PATH", dir.c_str());
        EXPECT_EQ(host_label_from_hostname(1), c.want);
    }
    fs::remove_all(dir);
}

TEST(StartUp, RefreshAllFillsEveryTabOnce) {
    auto backend = std::make_unique<testing::FakeBackend>();
    auto* fake = backend.get();
    fake->partition_names = {"debug"};
    App app = make_app(std::move(backend), RunConfig{}, "", "", "");
    refresh_all(app);
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"list_jobs", "partition_info", "job_history", "list_partitions"}));
    EXPECT_EQ(app.composer.partition_choices, std::vector<std::string>{"debug"});
    EXPECT_GT(app.composer.preview.lines().size(), 1u);  // the preview was generated
    fake->calls.clear();
    refresh_all(app);  // partitions known: not asked again
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"list_jobs", "partition_info", "job_history"}));
}

// A backend whose job list takes a while, and that notes the busy text
// shown while it is asked.
struct SlowJobsBackend : testing::FakeBackend {
    std::chrono::milliseconds list_jobs_delay{0};
    std::function<void()> on_call;
    std::optional<std::vector<Job>> list_jobs(const std::optional<std::string>& user) const override {
        if (on_call) on_call();
        std::this_thread::sleep_for(list_jobs_delay);
        return FakeBackend::list_jobs(user);
    }
    std::optional<std::vector<HistoryRow>> job_history(const std::optional<std::string>& user,
                                                       const std::optional<std::string>& since) const override {
        if (on_call) on_call();
        return FakeBackend::job_history(user, since);
    }
};

// What is typed while a Slurm command runs: kept for later in order, or
// acted on at once when it quits.
TEST(KeyWatch, KeysTypedWhileACommandRuns) {
    struct Case {
        const char* name;
        std::string typed;
        bool confirm_open;
        bool stops;             // the command is stopped
        bool quits;             // the program quits (after the command, or at once)
        size_t queued;          // events kept for after the command
        tui::KeyEvent first{};  // the first of them
    };
    const Case cases[] = {
        {"keys are kept in order", "34", false, false, false, 2, tui::KeyEvent::chr('3')},
        {"Ctrl-C stops the command and quits", "3\x03", false, true, true, 1, tui::KeyEvent::chr('3')},
        {"q quits once the command has ended", "q", false, false, true, 0},
        {"q after another key waits its turn", "/q", false, false, false, 2, tui::KeyEvent::chr('/')},
        {"a question open: Ctrl-C and q are its keys", "\x03q", true, false, false, 2,
         tui::KeyEvent::chr('c', tui::KMOD_CONTROL)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        App app = make_app(std::make_unique<testing::FakeBackend>(), RunConfig{}, "", "", "");
        if (c.confirm_open) app.confirm = Confirm{"Cancel job 1?", nullptr};
        tui::InputReader input(fds[0]);
        int draws = 0;
        KeyWatch watch(app, input, fds[0], [&draws] { ++draws; });
        ASSERT_EQ(::write(fds[1], c.typed.data(), c.typed.size()), ssize_t(c.typed.size()));
        EXPECT_EQ(watch.input_ready(), c.stops);
        EXPECT_EQ(app.quit, c.quits);
        EXPECT_EQ(watch.stopping(), c.quits);
        EXPECT_EQ(watch.queued().size(), c.queued);
        if (!watch.queued().empty()) {
            EXPECT_EQ(tui::describe(watch.queued().front()), tui::describe(c.first));
        }
        EXPECT_EQ(draws, 0);
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

// A command that takes a while gets its busy text drawn: the refresh's own
// text, or the program waited for.
TEST(KeyWatch, ASlowCommandSaysWhatIsWaitedFor) {
    App app = make_app(std::make_unique<testing::FakeBackend>(), RunConfig{}, "", "", "");
    tui::InputReader input(-1);
    std::vector<std::string> drawn;
    KeyWatch watch(app, input, -1, [&] { drawn.push_back(std::string(*shown_status(app, Clock::now()))); });
    watch.slow({"/usr/bin/scontrol", "show", "config"});
    {
        BusyLabel busy(app, refresh_label(app));
        watch.slow({"squeue"});
    }
    EXPECT_EQ(drawn, (std::vector<std::string>{"Waiting for scontrol\xE2\x80\xA6", "Refreshing jobs\xE2\x80\xA6"}));
    EXPECT_EQ(app.busy, std::nullopt);
}

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.poll_monitor = 3.0;
        config.poll_inspector = 1.0;
        config.poll_hardware = 30.0;
        config.poll_history = 60.0;
    }
    void start() {
        auto backend = std::make_unique<SlowJobsBackend>();
        fake = backend.get();
        app = std::make_unique<App>(make_app(std::move(backend), config, "", "", ""));
        timers = RefreshTimers(t0);
    }
    // Runs the timers at t0 + secs and returns the backend calls they made.
    std::vector<std::string> at(double secs) {
        fake->calls.clear();
        run_timers(*app, timers, t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs)));
        return fake->calls;
    }
    double since_start(Clock::time_point t) const { return std::chrono::duration<double>(t - t0).count(); }
    Clock::time_point last_refresh(Tab tab) const { return timers.last_refresh[size_t(tab)]; }

    RunConfig config;
    Clock::time_point t0 = Clock::now();
    SlowJobsBackend* fake = nullptr;
    std::unique_ptr<App> app;
    RefreshTimers timers;
};

using Calls = std::vector<std::string>;

TEST_F(TimerTest, JobsRefreshOneIntervalAfterTheLast) {
    start();
    EXPECT_EQ(at(2.9), Calls{});
    EXPECT_EQ(at(3.0), Calls{"list_jobs"});
    // The interval counts from the refresh's end, which is its start plus
    // the whole milliseconds it took (none on an idle machine, a few on a
    // loaded one).
    const double ended = since_start(last_refresh(Tab::Jobs));
    EXPECT_GE(ended, 3.0);
    EXPECT_LT(ended, 3.5);
    EXPECT_EQ(at(5.9), Calls{});
    EXPECT_EQ(at(ended + 2.99), Calls{});
    EXPECT_EQ(at(ended + 3.0 + 1e-6), Calls{"list_jobs"});
}

TEST_F(TimerTest, ZeroIntervalRefreshesOnEveryPass) {
    config.poll_monitor = 0.0;
    start();
    EXPECT_EQ(at(0.0), Calls{"list_jobs"});
    EXPECT_EQ(at(0.0), Calls{"list_jobs"});
}

// Each tab keeps the time of its own last refresh: one shown after its
// interval has passed refreshes at once, one shown sooner waits for the
// rest of its interval.
TEST_F(TimerTest, ATabShownLateRefreshesAtOnce) {
    start();
    struct Step {
        double at;
        Tab tab;
        Calls calls;
    };
    const Step steps[] = {
        {3.0, Tab::Jobs, {"list_jobs"}},
        {29.0, Tab::Cluster, {}},  // 29 s since the start: not yet
        {30.0, Tab::Cluster, {"partition_info"}},
        {31.0, Tab::Jobs, {"list_jobs"}},  // 28 s since its last
        {32.0, Tab::Jobs, {}},
        {61.0, Tab::History, {"job_history"}},
        {62.0, Tab::Cluster, {"partition_info"}},  // 32 s since its last
        {63.0, Tab::History, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        app->current_tab = s.tab;
        EXPECT_EQ(at(s.at), s.calls);
    }
}

// Every entry of the tab table has a timer of its own, and a refresh moves
// the one of the entry whose refresh ran; a value past the table shows the
// first entry, and so runs and moves the first one's.
TEST_F(TimerTest, ARefreshMovesTheTimerOfTheTabItRan) {
    start();
    struct Case {
        size_t tab;
        Calls calls;
        size_t timer;
    };
    const size_t past = tab_views().size();
    const Case cases[] = {
        {size_t(Tab::Jobs), {"list_jobs"}, size_t(Tab::Jobs)},
        {size_t(Tab::Submit), {}, size_t(Tab::Submit)},
        {size_t(Tab::Cluster), {"partition_info"}, size_t(Tab::Cluster)},
        {size_t(Tab::History), {"job_history"}, size_t(Tab::History)},
        {past, {"list_jobs"}, size_t(Tab::Jobs)},
    };
    ASSERT_EQ(timers.last_refresh.size(), past);
    double secs = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        secs += 100.0;  // past every tab's interval
        app->current_tab = Tab(c.tab);
        const auto before = timers.last_refresh;
        EXPECT_EQ(at(secs), c.calls);
        for (size_t i = 0; i < past; ++i) {
            SCOPED_TRACE(i);
            if (i == c.timer) EXPECT_NEAR(since_start(timers.last_refresh[i]), secs, 0.05);
            else EXPECT_EQ(timers.last_refresh[i], before[i]);
        }
    }
}

// The next refresh comes an interval after the last one ended, however
// long that one took: a refresh that hung is not started again at once.
TEST_F(TimerTest, NextRefreshCountsFromTheEndOfTheLast) {
    start();
    fake->list_jobs_delay = std::chrono::milliseconds(300);
    EXPECT_EQ(at(3.0), Calls{"list_jobs"});
    EXPECT_GE(since_start(last_refresh(Tab::Jobs)), 3.3);
    fake->list_jobs_delay = {};
    EXPECT_EQ(at(6.1), Calls{});
    EXPECT_EQ(at(6.4), Calls{"list_jobs"});
}

TEST_F(TimerTest, TheRefreshSaysWhatItWaitsFor) {
    start();
    std::optional<std::string> seen;
    fake->on_call = [&] { seen = app->busy; };
    at(3.0);
    EXPECT_EQ(seen, "Refreshing jobs\xE2\x80\xA6");
    EXPECT_EQ(app->busy, std::nullopt);
    app->current_tab = Tab::History;
    at(60.0);
    EXPECT_EQ(seen, "Refreshing history\xE2\x80\xA6");
}

TEST_F(TimerTest, SubmitTimerRefreshesNothingButResetsTheLogTimer) {
    start();
    app->current_tab = Tab::Submit;
    EXPECT_EQ(at(4.9), Calls{});
    EXPECT_EQ(since_start(timers.last_log), 0.0);
    EXPECT_EQ(at(5.0), Calls{});
    EXPECT_NEAR(since_start(last_refresh(Tab::Submit)), 5.0, 0.05);
    EXPECT_NEAR(since_start(timers.last_log), 5.0, 0.05);
}

TEST_F(TimerTest, LogReloadOnlyOnTheLogsSection) {
    start();
    app->monitor.job_inspector = InspectorState{};
    at(1.0);
    EXPECT_EQ(since_start(timers.last_log), 0.0);  // Overview: no log timer
    app->monitor.job_inspector->section = InspectorSection::Logs;
    at(1.0);
    EXPECT_EQ(since_start(timers.last_log), 1.0);  // following: poll_inspector
    app->monitor.job_inspector->follow = false;
    at(3.5);  // the tab's own refresh at 3.0 came first and reset both
    EXPECT_NEAR(since_start(last_refresh(Tab::Jobs)), 3.5, 0.05);
    at(5.0);
    EXPECT_NEAR(since_start(timers.last_log), 3.5, 0.05);  // not following: poll_monitor
}

TEST_F(TimerTest, BackendErrorReplacesTheStatusForTenSeconds) {
    start();
    set_status(*app, "Held 2 job(s)", STATUS_SECS);
    fake->last_error = "squeue failed";
    at(0.5);
    ASSERT_TRUE(app->status.has_value());
    EXPECT_EQ(app->status->text, "! squeue failed");
    double left = std::chrono::duration<double>(app->status->expiry - Clock::now()).count();
    EXPECT_GT(left, 9.0);
    EXPECT_LE(left, 10.0);
    at(1.0);  // taken once: nothing new
    EXPECT_EQ(app->status->text, "! squeue failed");
}

}  // namespace
}  // namespace kelvane
