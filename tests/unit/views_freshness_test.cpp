// The stale mark over rows whose latest refresh failed, and the Cluster
// tab's part in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "fake_backend.h"
#include "tabs/common/freshness.h"
#include "tabs/hardware/cluster.h"

namespace kelvane {
namespace {

using testing::FakeBackend;

// Runs each test with TZ set to UTC, so the clock time in the stale mark does not depend on the
// machine's zone. TearDown puts back the previous TZ, or removes it if none was set, and tzset
// makes the C library reread it both times.
class InUtc : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> saved_;
};

TEST_F(InUtc, TheMarkShowsWhenTheRowsWereReadWhileTheLastRefreshFailed) {
    // 4 h 12 min 33 s after the epoch, which the mark shows as 04:12:33 in UTC.
    constexpr std::time_t READ = 4 * 3600 + 12 * 60 + 33;
    struct Case {
        const char* name;
        std::optional<std::time_t> read;
        bool failed;
        std::optional<std::string> want;
    };
    // A failure before any read says "not read yet", and a failure after a read names the read
    // time. Without a failure there is no mark.
    const Case cases[] = {
        {"nothing asked yet", std::nullopt, false, std::nullopt},
        {"current rows", READ, false, std::nullopt},
        {"stale rows", READ, true, "! stale \u00b7 read at 04:12:33"},
        {"never read", std::nullopt, true, "! not read yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Freshness f;
        if (c.read) f.read_now(*c.read);
        if (c.failed) f.failed();
        EXPECT_EQ(stale_mark(f), c.want);
    }
    // A success after failures clears the mark and moves the time.
    Freshness f;
    f.read_now(READ);
    f.failed();
    f.failed();
    // The two failures in between do not matter: one success clears the mark, and the next failure
    // reports READ + 60, 04:13:33.
    f.read_now(READ + 60);
    EXPECT_EQ(stale_mark(f), std::nullopt);
    f.failed();
    EXPECT_EQ(stale_mark(f), "! stale \u00b7 read at 04:13:33");
}

// Each view of the Cluster tab is marked stale by its own query only, both
// before anything was read and after.
TEST(ClusterRefresh, EachViewIsMarkedByItsOwnQuery) {
    const std::vector<std::pair<std::string, ClusterView>> queries = {
        {"partition_info", ClusterView::Partitions},
        {"node_info", ClusterView::Nodes},
        {"filesystems", ClusterView::Storage},
    };
    for (const bool read_before : {false, true}) {
        for (const auto& [failing, failing_view] : queries) {
            SCOPED_TRACE(failing + (read_before ? " after a good read" : " from the start"));
            FakeBackend backend;
            backend.partitions = {PartitionRow{"debug", "up", "1:00:00", "1", "idle", "n1", "4", "1000", ""}};
            ClusterState s = new_cluster_state();
            if (read_before) refresh_cluster(s, backend);
            backend.failing_queries = {failing};
            // Cleared after the first read, so a successful partition query now returns no rows.
            backend.partitions.clear();
            refresh_cluster(s, backend);
            // One row remains only when partition_info failed after a good read. From the start
            // there was nothing to keep, and a partition_info that succeeded served the empty
            // list.
            EXPECT_EQ(s.partition_rows.size(), failing == "partition_info" && read_before ? 1u : 0u);
            for (const ClusterView view : {ClusterView::Partitions, ClusterView::Nodes, ClusterView::Storage}) {
                s.view = view;
                EXPECT_EQ(stale_mark(cluster_view_freshness(s)).has_value(), view == failing_view) << int(view);
            }
            // The next good read clears the mark.
            backend.failing_queries.clear();
            refresh_cluster(s, backend);
            s.view = failing_view;
            EXPECT_EQ(stale_mark(cluster_view_freshness(s)), std::nullopt);
        }
    }
}

}  // namespace
}  // namespace kelvane
