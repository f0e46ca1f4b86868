/*
 * Checks the Cluster tab's three views, Partitions, Nodes and Storage, through its free functions.
 * new_cluster_state builds the state, cluster_handle_key and cluster_click change the view,
 * highlight and sort, and refresh_cluster fills the three row lists from a FakeBackend. Keys never
 * call the backend themselves: they return an Effect such as Refresh, and the test then runs
 * refresh_cluster as the app would. Shown order is read through partition_display_order and
 * node_display_order, which return indices into the stored rows, and the helpers below map those
 * indices back to names. node_field_cmp is a separate reference comparison that the Nodes order is
 * checked against, pair by pair.
 */
#include <gtest/gtest.h>

#include <compare>
#include <set>
#include <string>
#include <vector>

#include "fake_backend.h"
#include "tabs/hardware/cluster.h"
#include "text/text.h"
#include "tui/theme.h"

namespace kelvane {
namespace {

using testing::FakeBackend;
using tui::KeyCode;
using tui::KeyEvent;

// Builds a PartitionRow for the sort and refresh cases. The parameters run name, nodes, cpus,
// avail, state, which is not the field order, so partition("a", "1", "128") sets cpus to 128, not
// avail. Fields not listed keep their default values.
PartitionRow partition(std::string name, std::string nodes = "1", std::string cpus = "1", std::string avail = "up",
                       std::string state = "idle") {
    PartitionRow r;
    r.partition = std::move(name);
    r.avail = std::move(avail);
    r.nodes = std::move(nodes);
    r.state = std::move(state);
    r.cpus = std::move(cpus);
    return r;
}

// Builds a NodeInfo, a string-keyed map, starting from NodeName. Each extra pair is written
// afterwards, so a pair keyed NodeName would replace the name. Keys that are not given are absent,
// and both the reference comparison and the order under test read them as "" or 0.
NodeInfo node(std::string name, std::vector<std::pair<std::string, std::string>> fields = {}) {
    NodeInfo n{{"NodeName", std::move(name)}};
    for (auto& [k, v] : fields) n[k] = v;
    return n;
}

// The plain comparison the Nodes order must agree with: each node's field
// read anew for every pair. A missing key reads as "" or 0, an unreadable
// number as 0; NaN is equal to everything.
std::weak_ordering node_field_cmp(NodeColumn column, const NodeInfo& a, const NodeInfo& b) {
    const auto text = [](const NodeInfo& n, const char* key) {
        auto it = n.find(key);
        return it == n.end() ? std::string{} : it->second;
    };
    const auto number = [](const NodeInfo& n, const char* key) {
        auto it = n.find(key);
        // A missing key and a value that parse_float rejects both become 0.0, so "N/A", an absent
        // CPULoad and " 7" all compare equal to a literal 0.
        return it == n.end() ? 0.0 : text::parse_float(it->second).value_or(0.0);
    };
    const auto texts = [&](const char* key) { return sortable_table::bytes_order(text(a, key), text(b, key)); };
    const auto numbers = [&](const char* key) { return sortable_table::float_order(number(a, key), number(b, key)); };
    switch (column) {
        case NodeColumn::Node: return texts("NodeName");
        case NodeColumn::State: return texts("State");
        case NodeColumn::Cpus: return numbers("CPUTot");
        case NodeColumn::Memory: return numbers("RealMemory");
        // Load and every column value past Memory land here, which matches the case where column 9
        // sorts by CPULoad.
        default: return numbers("CPULoad");
    }
}

// Turns the three-way result into a "goes strictly before" test for the given direction. The
// NodeColumns check relies on equivalent pairs giving false in both directions, so ties left in
// fetch order do not count as out of order.
bool node_row_cmp(NodeColumn column, bool ascending, const NodeInfo& a, const NodeInfo& b) {
    return sortable_table::before(node_field_cmp(column, a, b), ascending);
}

// Reads partition names in shown order; partition_display_order yields indices into
// partition_rows.
std::vector<std::string> partition_names(const ClusterState& s) {
    std::vector<std::string> out;
    for (size_t i : partition_display_order(s)) out.push_back(s.partition_rows[i].partition);
    return out;
}

// Does the same for nodes. at() needs NodeName on every row, and node() always sets it.
std::vector<std::string> node_names(const ClusterState& s) {
    std::vector<std::string> out;
    for (size_t i : node_display_order(s)) out.push_back(s.node_rows[i].at("NodeName"));
    return out;
}

// A fresh state shows Partitions, has no highlight and a zero scroll offset in all three tables,
// and sorts both partitions and nodes ascending on their first column.
TEST(ClusterState, StartsOnPartitionsWithNothingHighlighted) {
    const ClusterState s = new_cluster_state();
    EXPECT_EQ(s.view, ClusterView::Partitions);
    for (const auto* t : {&s.partition_table, &s.node_table, &s.storage_table}) {
        EXPECT_FALSE(t->selected.has_value());
        EXPECT_EQ(t->offset, 0u);
    }
    EXPECT_TRUE(s.partition_sort.ascending);
    EXPECT_TRUE(s.node_sort.ascending);
    EXPECT_EQ(int(s.partition_sort.column), 0);
    EXPECT_EQ(int(s.node_sort.column), 0);
}

TEST(ClusterRefresh, ReplacesTheListsAndKeepsViewSelectionAndSort) {
    FakeBackend backend;
    backend.partitions = {partition("debug")};
    backend.nodes = {node("n1"), node("n2")};
    backend.storage = {FilesystemRow{"/dev/sda1", "1G", "0", "1G", "1%", "/"}};
    ClusterState s = new_cluster_state();
    s.partition_rows = {partition("old"), partition("older")};
    s.view = ClusterView::Nodes;
    // Index 5 lies past both the old and the new node list, and the test expects refresh to keep
    // it unchanged rather than clamp it.
    s.node_table.selected = 5;
    s.node_sort.column = NodeColumn::Memory;
    s.partition_sort.ascending = false;

    ASSERT_EQ(cluster_handle_key(s, KeyEvent::chr('r')), Effect(effect::Refresh{}));
    EXPECT_EQ(backend.call_count("partition_info"), 0);  // the key asks; the app refreshes
    refresh_cluster(s, backend);
    EXPECT_EQ(backend.call_count("partition_info"), 1);
    EXPECT_EQ(s.partition_rows, backend.partitions);
    EXPECT_EQ(s.node_rows, backend.nodes);
    EXPECT_EQ(s.filesystem_rows, backend.storage);
    EXPECT_EQ(s.view, ClusterView::Nodes);
    EXPECT_EQ(s.node_table.selected, 5u);
    // Column 3 is Memory; it was set before the refresh and is still set after it.
    EXPECT_EQ(int(s.node_sort.column), 3);
    EXPECT_FALSE(s.partition_sort.ascending);
}

// The orders kept between frames follow new rows of the same count and the
// sort keys.
TEST(ClusterOrder, ShownOrderFollowsRefreshAndSortKeys) {
    FakeBackend backend;
    ClusterState s = new_cluster_state();
    s.partition_rows = {partition("b"), partition("a")};
    s.node_rows = {node("n2"), node("n1")};
    // The default sort is ascending on column 0, so names show in order even though the rows were
    // stored as b, a.
    EXPECT_EQ(partition_names(s), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(node_names(s), (std::vector<std::string>{"n1", "n2"}));

    backend.partitions = {partition("c"), partition("d")};
    backend.nodes = {node("m9"), node("m1")};
    refresh_cluster(s, backend);
    // The new lists have as many rows as the old ones, yet the shown order is worked out again
    // from the new names. A kept order is not reused just because the row count matches.
    EXPECT_EQ(partition_names(s), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(node_names(s), (std::vector<std::string>{"m1", "m9"}));

    // With Partitions shown, S flips only the partition direction, so the node order stays
    // ascending.
    cluster_handle_key(s, KeyEvent::chr('S'));
    EXPECT_EQ(partition_names(s), (std::vector<std::string>{"d", "c"}));
    EXPECT_EQ(node_names(s), (std::vector<std::string>{"m1", "m9"}));  // only the shown view's sort
}

// Each list keeps its rows when its query fails; an empty answer empties it.
TEST(ClusterRefresh, AFailedQueryKeepsItsRows) {
    struct Case {
        const char* name;
        // Names the backend queries that fail in this case: partition_info, node_info or
        // filesystems.
        std::set<std::string> failing;
        bool answers_empty;
        bool partitions_kept, nodes_kept, storage_kept;
    };
    const std::vector<Case> cases = {
        {"all answer", {}, false, false, false, false},
        {"partitions fail", {"partition_info"}, false, true, false, false},
        {"nodes and storage fail", {"node_info", "filesystems"}, false, false, true, true},
        {"everything fails", {"partition_info", "node_info", "filesystems"}, false, true, true, true},
        {"empty answers", {}, true, false, false, false},
    };
    const std::vector<PartitionRow> old_partitions = {partition("old")};
    const std::vector<NodeInfo> old_nodes = {node("n0")};
    const std::vector<FilesystemRow> old_storage = {FilesystemRow{"/dev/old", "1G", "0", "1G", "1%", "/old"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        backend.failing_queries = c.failing;
        // With answers_empty the backend lists stay empty, so a successful query that returns
        // nothing must still replace the old rows.
        if (!c.answers_empty) {
            backend.partitions = {partition("debug"), partition("long")};
            backend.nodes = {node("n1")};
            backend.storage = {FilesystemRow{"/dev/sda1", "1G", "0", "1G", "1%", "/"}};
        }
        ClusterState s = new_cluster_state();
        s.partition_rows = old_partitions;
        s.node_rows = old_nodes;
        s.filesystem_rows = old_storage;
        refresh_cluster(s, backend);
        // The expected list is the old one when kept; otherwise it is whatever the backend served,
        // empty lists included.
        EXPECT_EQ(s.partition_rows, c.partitions_kept ? old_partitions : backend.partitions);
        EXPECT_EQ(s.node_rows, c.nodes_kept ? old_nodes : backend.nodes);
        EXPECT_EQ(s.filesystem_rows, c.storage_kept ? old_storage : backend.storage);
        // The backend holds an error exactly when at least one query was set to fail.
        EXPECT_EQ(backend.take_last_error().has_value(), !c.failing.empty());
    }
}

// df that could not read some mounts: Storage shows what it printed and
// says why, the other views are current, and the note goes once df reads
// every mount again; a df that did not answer keeps rows and note.
TEST(ClusterRefresh, StorageShowsWhatDfReadAndWhatItCouldNot) {
    FakeBackend backend;
    backend.partitions = {partition("debug")};
    backend.nodes = {node("n1")};
    const std::vector<FilesystemRow> read = {FilesystemRow{"/dev/sda1", "1G", "0", "1G", "1%", "/"}};
    backend.storage = read;
    // The text df printed about mounts it could not read; the backend still serves the rows in
    // read.
    backend.unreadable_mounts = "df: /mnt/x: Permission denied";
    ClusterState s = new_cluster_state();
    // Freshness is read for the shown view, so the lambda switches s.view to Partitions, Nodes and
    // Storage in turn. For each it records whether a stale mark would be drawn, then restores the
    // view it found. The result is in the order Partitions, Nodes, Storage.
    const auto marks = [&s] {
        std::vector<bool> stale;
        const ClusterView shown = s.view;
        for (const ClusterView v : {ClusterView::Partitions, ClusterView::Nodes, ClusterView::Storage}) {
            s.view = v;
            stale.push_back(stale_mark(cluster_view_freshness(s)).has_value());
        }
        s.view = shown;
        return stale;
    };

    refresh_cluster(s, backend);
    EXPECT_EQ(s.filesystem_rows, read);
    // The note is the fixed text, then a colon and what df printed.
    EXPECT_EQ(storage_note(s), "! some mounts could not be read: df: /mnt/x: Permission denied");
    // A partial df answer still counts as a read, so no view is stale.
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(s.partition_rows, backend.partitions);
    EXPECT_EQ(s.node_rows, backend.nodes);

    backend.failing_queries = {"filesystems"};
    // Now the filesystems query fails outright. The rows and the note both stay from the previous
    // read, and only Storage gets the stale mark.
    refresh_cluster(s, backend);
    EXPECT_EQ(s.filesystem_rows, read);
    EXPECT_EQ(storage_note(s), "! some mounts could not be read: df: /mnt/x: Permission denied");
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, true}));

    backend.failing_queries.clear();
    backend.unreadable_mounts.reset();
    backend.storage.push_back(FilesystemRow{"nfs:/home", "2G", "1G", "1G", "50%", "/home"});
    // A full answer replaces the rows and drops the note.
    refresh_cluster(s, backend);
    EXPECT_EQ(s.filesystem_rows, backend.storage);
    EXPECT_EQ(storage_note(s), std::nullopt);
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, false}));

    // Nothing printed, no error text: an empty table that still says so.
    backend.storage.clear();
    // The backend reports unreadable mounts but gives no text. The note still appears, without the
    // colon part.
    backend.unreadable_mounts = "";
    refresh_cluster(s, backend);
    EXPECT_TRUE(s.filesystem_rows.empty());
    EXPECT_EQ(storage_note(s), "! some mounts could not be read");
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, false}));
}

TEST(ClusterOrder, PartitionColumns) {
    struct Case {
        const char* name;
        std::vector<PartitionRow> rows;
        // Index into the partition columns: 0 name, 1 avail, 2 nodes, 3 state, 4 CPUs. Any value
        // above 4 sorts as CPUs.
        uint8_t column;
        bool ascending;
        std::vector<std::string> want;
    };
    // Byte order puts capitals before lower case and a prefix before its extensions, so Zeta comes
    // first and bat comes before batch. "4+" reads as 4 and ties with "4", so fetch order is kept
    // in both directions. For "N/A", "10" and "" the expected order is the plain byte order of the
    // three strings.
    const Case cases[] = {
        {"names as bytes",
         {partition("gpu"), partition("batch"), partition("Zeta"), partition("bat")},
         0,
         true,
         {"Zeta", "bat", "batch", "gpu"}},
        {"avail as bytes",
         {partition("a", "1", "1", "up"), partition("b", "1", "1", "down"), partition("c", "1", "1", "UP")},
         1,
         true,
         {"c", "b", "a"}},
        {"node counts as numbers",
         {partition("a", "10"), partition("b", "9"), partition("c", "100")},
         2,
         true,
         {"b", "a", "c"}},
        {"4+ equals 4, fetch order kept",
         {partition("a", "4+"), partition("b", "4"), partition("c", "3")},
         2,
         true,
         {"c", "a", "b"}},
        {"4+ equals 4 descending too",
         {partition("a", "4+"), partition("b", "4"), partition("c", "5")},
         2,
         false,
         {"c", "a", "b"}},
        {"count without digits as bytes",
         {partition("a", "N/A"), partition("b", "10"), partition("c", "")},
         2,
         true,
         {"c", "b", "a"}},
        {"state as bytes",
         {partition("a", "1", "1", "up", "mixed"), partition("b", "1", "1", "up", "idle"),
          partition("c", "1", "1", "up", "down*")},
         3,
         true,
         {"c", "b", "a"}},
        {"cpus as numbers",
         {partition("a", "1", "128"), partition("b", "1", "16"), partition("c", "1", "64")},
         4,
         true,
         {"b", "c", "a"}},
        {"cpus descending",
         {partition("a", "1", "128"), partition("b", "1", "16"), partition("c", "1", "64")},
         4,
         false,
         {"a", "c", "b"}},
        {"column above 4 acts as CPUs", {partition("a", "1", "20"), partition("b", "1", "3")}, 7, true, {"b", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClusterState s = new_cluster_state();
        s.partition_rows = c.rows;
        // The enum is built straight from the case's number, so out-of-range values such as 7
        // reach the ordering code.
        s.partition_sort.column = PartitionColumn(c.column);
        s.partition_sort.ascending = c.ascending;
        EXPECT_EQ(partition_names(s), c.want);
    }
}

TEST(ClusterOrder, NodeColumns) {
    struct Case {
        const char* name;
        std::vector<NodeInfo> rows;
        uint8_t column;
        bool ascending;
        std::vector<std::string> want;
    };
    // Shared by two cases. a has load 2.5, b has the unreadable "N/A" and c has no CPULoad key. b
    // and c both read as 0 and keep fetch order between themselves, ahead of a when ascending and
    // behind it when descending.
    const std::vector<NodeInfo> loads = {node("a", {{"CPULoad", "2.5"}}), node("b", {{"CPULoad", "N/A"}}), node("c")};
    // Names compare as bytes, not naturally: "node10" precedes "node9" because '1' is below '9',
    // and "Gpu1" leads on its capital. " 7" is not trimmed, so it fails to parse and reads as 0,
    // which is below 1.
    const Case cases[] = {
        {"names as bytes", {node("node10"), node("node9"), node("Gpu1")}, 0, true, {"Gpu1", "node10", "node9"}},
        {"state as bytes, missing is empty",
         {node("a", {{"State", "MIXED"}}), node("b"), node("c", {{"State", "IDLE"}})},
         1,
         true,
         {"b", "c", "a"}},
        {"cpus as floats", {node("a", {{"CPUTot", "64"}}), node("b", {{"CPUTot", "8"}})}, 2, true, {"b", "a"}},
        {"memory by the MiB figure",
         {node("a", {{"RealMemory", "128000"}}), node("b", {{"RealMemory", "64000"}}),
          node("c", {{"RealMemory", "1024000"}})},
         3,
         true,
         {"b", "a", "c"}},
        {"unreadable loads first, in fetch order", loads, 4, true, {"b", "c", "a"}},
        {"unreadable loads behind 2.5 descending", loads, 4, false, {"a", "b", "c"}},
        {"no trimming: a blank makes 0",
         {node("a", {{"CPULoad", "1"}}), node("b", {{"CPULoad", " 7"}})},
         4,
         true,
         {"b", "a"}},
        {"inf is largest", {node("a", {{"CPULoad", "inf"}}), node("b", {{"CPULoad", "1e3"}})}, 4, true, {"b", "a"}},
        {"column above 4 acts as Load",
         {node("a", {{"CPULoad", "3"}}), node("b", {{"CPULoad", "1"}})},
         9,
         true,
         {"b", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClusterState s = new_cluster_state();
        s.node_rows = c.rows;
        s.node_sort.column = NodeColumn(c.column);
        s.node_sort.ascending = c.ascending;
        EXPECT_EQ(node_names(s), c.want);
        // The comparator agrees with the display order for neighbours.
        const auto order = node_display_order(s);
        // Checks every neighbouring pair of the shown order against node_row_cmp; the later row
        // must never go strictly before the earlier one.
        for (size_t i = 1; i < order.size(); ++i)
            EXPECT_FALSE(
                node_row_cmp(NodeColumn(c.column), c.ascending, s.node_rows[order[i]], s.node_rows[order[i - 1]]));
    }
}

TEST(ClusterOrder, NodeNumbersCompare) {
    // Two nodes sorted by Load both ways: a less or greater load puts its
    // node first or last; equal loads keep fetch order both ways.
    struct Case {
        // nullptr leaves the CPULoad key off that node altogether.
        const char* a;  // nullptr: key missing
        const char* b;
        std::weak_ordering want;
    };
    // Worked pairs: "N/A" and a missing key both read as 0 and tie; "-1" is below a missing key's
    // 0; NaN on either side ties with anything; "2.50" and "2.5" are the same number.
    const Case cases[] = {
        {"1.5", "2", std::weak_ordering::less},           {"10", "9", std::weak_ordering::greater},
        {"N/A", nullptr, std::weak_ordering::equivalent}, {"0", "N/A", std::weak_ordering::equivalent},
        {"-1", nullptr, std::weak_ordering::less},        {"nan", "5", std::weak_ordering::equivalent},
        {"5", "NaN", std::weak_ordering::equivalent},     {"Infinity", "1e300", std::weak_ordering::greater},
        {"2.50", "2.5", std::weak_ordering::equivalent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "(missing)") + " vs " + (c.b ? c.b : "(missing)"));
        NodeInfo a = node("a"), b = node("b");
        if (c.a) a["CPULoad"] = c.a;
        if (c.b) b["CPULoad"] = c.b;
        ClusterState s = new_cluster_state();
        s.node_rows = {a, b};
        s.node_sort.column = NodeColumn::Load;
        const std::vector<std::string> fetched = {"a", "b"}, reversed = {"b", "a"};
        s.node_sort.ascending = true;
        // Ascending swaps the two nodes only when a's load is greater, and descending only when it
        // is less, so an equivalent pair shows as a, b both ways.
        EXPECT_EQ(node_names(s), c.want == std::weak_ordering::greater ? reversed : fetched) << "ascending";
        s.node_sort.ascending = false;
        EXPECT_EQ(node_names(s), c.want == std::weak_ordering::less ? reversed : fetched) << "descending";
        // Also checks the reference comparison itself, so a wrong expectation cannot hide behind a
        // matching display order.
        EXPECT_EQ(node_field_cmp(NodeColumn::Load, a, b), c.want) << "the test's own comparison";
    }
}

TEST(ClusterColours, AvailAndUsePercent) {
    struct Case {
        std::string text;
        tui::Color want;
    };
    // The cases give these Use% thresholds: 90 and up is BAD, 75 to 89 is WARNING, and below 75 is
    // GOOD. A leading plus is read, but a leading or inner space is not, and text that does not
    // read as a number ("-", "", "%", "9O%") is GOOD. The percent sign is optional ("4294967295"
    // is BAD), extra signs after the number are accepted ("100%%"), and 4294967296% falls back to
    // GOOD.
    const Case use[] = {
        {"90%", Palette::BAD},   {"89%", Palette::WARNING},      {"75%", Palette::WARNING},
        {"74%", Palette::GOOD},  {"100%%", Palette::BAD},        {"-", Palette::GOOD},
        {"", Palette::GOOD},     {"+80%", Palette::WARNING},     {" 95%", Palette::GOOD},
        {"95 %", Palette::GOOD}, {"4294967296%", Palette::GOOD}, {"4294967295", Palette::BAD},
        {"%", Palette::GOOD},    {"9O%", Palette::GOOD},
    };
    for (const auto& c : use) {
        SCOPED_TRACE("Use% \"" + c.text + "\"");
        EXPECT_EQ(use_percent_colour(c.text), c.want);
    }
    // Avail matches the whole text, ignoring case: up is GOOD and down is BAD. Anything else,
    // including "", " up" and "upx", is WARNING.
    const Case avail[] = {
        {"UP", Palette::GOOD},     {"up", Palette::GOOD},       {"Down", Palette::BAD},
        {"DOWN", Palette::BAD},    {"drain", Palette::WARNING}, {"", Palette::WARNING},
        {"upx", Palette::WARNING}, {" up", Palette::WARNING},   {"inact", Palette::WARNING},
    };
    for (const auto& c : avail) {
        SCOPED_TRACE("Avail \"" + c.text + "\"");
        EXPECT_EQ(avail_colour(c.text), c.want);
    }
}

// Three partitions and four nodes with default fields, and no storage rows, so Storage is the
// empty table in the move and click cases.
ClusterState filled_state() {
    ClusterState s = new_cluster_state();
    s.partition_rows = {partition("p1"), partition("p2"), partition("p3")};
    s.node_rows = {node("n1"), node("n2"), node("n3"), node("n4")};
    return s;
}

TEST(ClusterKeys, SortKeysActOnTheCurrentView) {
    FakeBackend backend;
    ClusterState s = filled_state();
    std::vector<int> columns;
    // Five presses of s walk the partition column through 1, 2, 3, 4 and back to 0, and the node
    // sort is untouched.
    for (int i = 0; i < 5; ++i) {
        cluster_handle_key(s, KeyEvent::chr('s'));
        columns.push_back(int(s.partition_sort.column));
    }
    EXPECT_EQ(columns, (std::vector<int>{1, 2, 3, 4, 0}));
    EXPECT_EQ(int(s.node_sort.column), 0);

    struct Case {
        const char* name;
        ClusterView view;
        KeyEvent key;
        uint8_t want_partition_column, want_node_column;
        bool want_partition_asc, want_node_asc;
    };
    // s steps the shown view's sort column. s with the Shift flag, or S with or without it, flips
    // the direction instead. On Storage neither sort changes, and no key here changes the view.
    const Case cases[] = {
        {"s on nodes", ClusterView::Nodes, KeyEvent::chr('s'), 0, 1, true, true},
        {"shift+s on partitions", ClusterView::Partitions, KeyEvent::chr('s', tui::KMOD_SHIFT), 0, 0, false, true},
        {"S on nodes", ClusterView::Nodes, KeyEvent::chr('S', tui::KMOD_SHIFT), 0, 0, true, false},
        {"S without the flag", ClusterView::Partitions, KeyEvent::chr('S'), 0, 0, false, true},
        {"s on storage", ClusterView::Storage, KeyEvent::chr('s'), 0, 0, true, true},
        {"S on storage", ClusterView::Storage, KeyEvent::chr('S'), 0, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClusterState t = filled_state();
        t.view = c.view;
        cluster_handle_key(t, c.key);
        EXPECT_EQ(int(t.partition_sort.column), c.want_partition_column);
        EXPECT_EQ(int(t.node_sort.column), c.want_node_column);
        EXPECT_EQ(t.partition_sort.ascending, c.want_partition_asc);
        EXPECT_EQ(t.node_sort.ascending, c.want_node_asc);
        EXPECT_EQ(t.view, c.view);
    }
    EXPECT_EQ(backend.call_count("partition_info"), 0);
}

TEST(ClusterKeys, TabCyclesViewsKeepingEachSelection) {
    FakeBackend backend;
    ClusterState s = filled_state();
    s.partition_table.selected = 2;
    s.node_table.selected = 1;
    std::vector<ClusterView> views;
    // Tab goes Partitions, Nodes, Storage and back to Partitions. Each table keeps its own
    // highlight across the switches, and Storage's stays empty.
    for (int i = 0; i < 3; ++i) {
        cluster_handle_key(s, KeyEvent::key(KeyCode::Tab));
        views.push_back(s.view);
    }
    EXPECT_EQ(views, (std::vector<ClusterView>{ClusterView::Nodes, ClusterView::Storage, ClusterView::Partitions}));
    EXPECT_EQ(s.partition_table.selected, 2u);
    EXPECT_EQ(s.node_table.selected, 1u);
    EXPECT_FALSE(s.storage_table.selected.has_value());
}

TEST(ClusterMoves, MovesActOnTheCurrentViewOnly) {
    struct Case {
        const char* name;
        ClusterView view;
        std::optional<size_t> before;
        KeyEvent key;
        std::optional<size_t> after;
    };
    const auto down = KeyEvent::key(KeyCode::Down);
    const auto up = KeyEvent::key(KeyCode::Up);
    // Down from no highlight takes row 0, and it stops at the last index (3 for four nodes). On
    // the empty Storage table, Down leaves no highlight while Up sets 0.
    const Case cases[] = {
        {"down from nothing takes the first partition", ClusterView::Partitions, std::nullopt, down, 0},
        {"j steps through nodes", ClusterView::Nodes, 1, KeyEvent::chr('j'), 2},
        {"down stops at the last node", ClusterView::Nodes, 3, down, 3},
        {"down on empty storage does nothing", ClusterView::Storage, std::nullopt, down, std::nullopt},
        {"up on empty storage sets 0", ClusterView::Storage, std::nullopt, up, 0},
        {"k steps back", ClusterView::Partitions, 2, KeyEvent::chr('k'), 1},
        {"up stays at 0", ClusterView::Nodes, 0, up, 0},
        {"other keys do nothing", ClusterView::Nodes, 1, KeyEvent::chr('x'), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        ClusterState s = filled_state();
        s.view = c.view;
        // cluster_view_table returns the shown view's table by reference, so writing through it
        // sets that view's highlight.
        cluster_view_table(s).selected = c.before;
        const ClusterState before = s;
        cluster_handle_key(s, c.key);
        EXPECT_EQ(cluster_view_table(s).selected, c.after);
        for (ClusterView v : {ClusterView::Partitions, ClusterView::Nodes, ClusterView::Storage}) {
            if (v == c.view) continue;
            // The other tables are reached by switching the view on copies, so s itself stays as
            // the key left it.
            ClusterState a = s, b = before;
            a.view = b.view = v;
            EXPECT_EQ(cluster_view_table(a).selected, cluster_view_table(b).selected);
        }
    }
}

TEST(ClusterClick, ViewBarThirdsAndTableRows) {
    struct Case {
        const char* name;
        ClusterView view;
        size_t offset;
        uint16_t row, column, width;
        ClusterView want_view;
        std::optional<size_t> want_selected;
    };
    // Row 0 is the view bar, split into thirds. The cases fit a third of width/3 rounded down: 80
    // columns give Partitions for 0–25, Nodes for 26–51 and Storage from 52, and a 2-column bar
    // has a zero third, which sends column 0 to Storage. Row 1 is the header. Table row r picks
    // index offset + r − 2, so offset 1 and row 4 give node 3. An index past the rows, such as 3
    // of three partitions, selects nothing.
    const Case cases[] = {
        {"bar column 0", ClusterView::Storage, 0, 0, 0, 80, ClusterView::Partitions, std::nullopt},
        {"bar column 25", ClusterView::Storage, 0, 0, 25, 80, ClusterView::Partitions, std::nullopt},
        {"bar column 26", ClusterView::Partitions, 0, 0, 26, 80, ClusterView::Nodes, std::nullopt},
        {"bar column 51", ClusterView::Partitions, 0, 0, 51, 80, ClusterView::Nodes, std::nullopt},
        {"bar column 52", ClusterView::Partitions, 0, 0, 52, 80, ClusterView::Storage, std::nullopt},
        {"bar column 79", ClusterView::Partitions, 0, 0, 79, 80, ClusterView::Storage, std::nullopt},
        {"bar of a 2-column area", ClusterView::Partitions, 0, 0, 0, 2, ClusterView::Storage, std::nullopt},
        {"header does nothing", ClusterView::Nodes, 0, 1, 5, 80, ClusterView::Nodes, std::nullopt},
        {"first row is the offset row", ClusterView::Nodes, 0, 2, 5, 80, ClusterView::Nodes, 0},
        {"scrolled nodes", ClusterView::Nodes, 1, 4, 5, 80, ClusterView::Nodes, 3},
        {"below the last partition", ClusterView::Partitions, 0, 5, 5, 80, ClusterView::Partitions, std::nullopt},
        {"empty storage", ClusterView::Storage, 0, 2, 5, 80, ClusterView::Storage, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClusterState s = filled_state();
        s.view = c.view;
        // Sets the offset on the table of the view shown before the click.
        cluster_view_table(s).offset = c.offset;
        cluster_click(s, tui::Rect(0, 0, c.width, 24), c.row, c.column);
        EXPECT_EQ(s.view, c.want_view);
        EXPECT_EQ(cluster_view_table(s).selected, c.want_selected);
    }
}

}  // namespace
}  // namespace kelvane
