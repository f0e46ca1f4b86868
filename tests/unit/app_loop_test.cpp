#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/run.h"
#include "app_fake_backend.h"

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
