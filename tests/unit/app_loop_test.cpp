#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/run.h"
#include "app_fake_backend.h"
#include "app_test_env.h"

namespace kelvane {
namespace {

TEST(LoopTimers, UnusableIntervalsFallBackToTheirDefault) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value, want;
    };
    const Case cases[] = {
        {0.0, 0.0}, {2.5, 2.5}, {1e18, 1e18},
        {-1.0, 3.0}, {inf, 3.0}, {-inf, 3.0}, {std::numeric_limits<double>::quiet_NaN(), 3.0},
        {18446744073709551616.0, 3.0}, {1e300, 3.0},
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
    App app = make_app(std::make_unique<testing::AppFakeBackend>(), config, "", "", "");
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
    App app = make_app(std::make_unique<testing::AppFakeBackend>(), config, "", "", "");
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (c.script) {
            fs::path exe = dir / "hostname";
            std::ofstream(exe) << "#!/bin/sh\n" << *c.script << "\n";
            fs::permissions(exe, fs::perms::owner_all);
        }
        testing::EnvGuard env;
        env.set("PATH", dir.c_str());
        EXPECT_EQ(host_label_from_hostname(), c.want);
    }
    fs::remove_all(dir);
}

TEST(StartUp, RefreshAllFillsEveryTabOnce) {
    auto backend = std::make_unique<testing::AppFakeBackend>();
    auto* fake = backend.get();
    fake->partitions = {"debug"};
    App app = make_app(std::move(backend), RunConfig{}, "", "", "");
    refresh_all(app);
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"list_jobs", "partition_info", "job_history", "list_partitions"}));
    EXPECT_EQ(app.composer.partition_choices, std::vector<std::string>{"debug"});
    EXPECT_GT(app.composer.preview.lines().size(), 1u);  // the preview was generated
    fake->calls.clear();
    refresh_all(app);  // partitions known: not asked again
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"list_jobs", "partition_info", "job_history"}));
}

}  // namespace
}  // namespace kelvane
