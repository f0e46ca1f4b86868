/*
 * Implements the Cluster tab, which shows partitions, nodes and storage, one view at a time. Each
 * view keeps its own rows, table selection and freshness inside one ClusterState. refresh_cluster
 * fills the rows from the backend. The display-order functions sort row indices through cached
 * orders, and draw_cluster draws a view bar and the current view's table through sortable_table.
 * Keys and clicks switch the view, move the current view's selection or change its sort; "r" only
 * returns effect::Refresh, leaving the app to call refresh_cluster. Node rows are key-to-text
 * maps, read through field and node_number, so a missing key reads as empty text or 0.
 */
#include "tabs/hardware/cluster.h"

#include <algorithm>
#include <string>

#include "tabs/common/state_colour.h"
#include "text/text.h"
#include "values/values.h"

namespace kelvane {

namespace {

using sortable_table::bytes_order;
using sortable_table::Column;
using tui::ColumnWidth;

// A node field; a key the node lacks reads as "".
std::string_view field(const NodeInfo& node, const std::string& key) {
    // find leaves the const node untouched, and the view points into the node's own string, so it
    // stays valid only while that node stays in node_rows.
    auto it = node.find(key);
    return it == node.end() ? std::string_view{} : std::string_view{it->second};
}

// Number of a node field, used for sorting: a missing key and text that parse_float does not
// accept both give 0.0, so a node lacking CPULoad sorts as load 0.
double node_number(const NodeInfo& node, const std::string& key) {
    auto it = node.find(key);
    if (it == node.end()) return 0.0;
    return text::parse_float(it->second).value_or(0.0);
}

// The static strings outlive the call, so sort lambdas can hold the returned reference. Cpus and
// Memory get their own keys, and every other column, Load included, falls to CPULoad.
const std::string& node_number_key(NodeColumn column) {
    static const std::string cpus = "CPUTot", memory = "RealMemory", load = "CPULoad";
    return column == NodeColumn::Cpus ? cpus : column == NodeColumn::Memory ? memory : load;
}

// Node maps to NodeName and every other column to State; node_display_order calls this only when
// node_text_column holds.
const std::string& node_text_key(NodeColumn column) {
    static const std::string name = "NodeName", node_state = "State";
    return column == NodeColumn::Node ? name : node_state;
}

// Node and State sort as text; Cpus, Memory and Load sort as numbers.
bool node_text_column(NodeColumn column) { return column == NodeColumn::Node || column == NodeColumn::State; }

// Nodes and Cpus sort through number_key; Partition, Avail and State sort byte by byte.
bool partition_number_column(PartitionColumn column) {
    return column == PartitionColumn::Nodes || column >= PartitionColumn::Cpus;  // past the last acts as CPUs
}

// The text a partition column sorts by.
std::string_view partition_text(PartitionColumn column, const PartitionRow& r) {
    // The default returns cpus, matching partition_number_column's handling of columns past the
    // last.
    switch (column) {
        case PartitionColumn::Partition: return r.partition;
        case PartitionColumn::Avail: return r.avail;
        case PartitionColumn::Nodes: return r.nodes;
        case PartitionColumn::State: return r.state;
        default: return r.cpus;
    }
}

// Columns carry their sort column as an int; these give the enum's number, e.g.
// PartitionColumn::State is 3 and NodeColumn::Load is 4.
int sort_of(PartitionColumn c) { return int(c); }
int sort_of(NodeColumn c) { return int(c); }

void draw_partitions(ClusterState& state, tui::Buffer& buf, tui::Rect area) {
    // Built once on the first call. A sort of -1 marks TimeLimit, Mem(GiB) and GRES as not
    // sortable; the header's two leading spaces line up with the "  " put before each name cell.
    static const std::vector<Column> columns = {
        {"  Partition", sort_of(PartitionColumn::Partition), ColumnWidth::at_least(14)},
        {"Avail", sort_of(PartitionColumn::Avail), ColumnWidth::exactly(6)},
        {"TimeLimit", -1, ColumnWidth::exactly(12)},
        {"Nodes", sort_of(PartitionColumn::Nodes), ColumnWidth::exactly(6)},
        {"State", sort_of(PartitionColumn::State), ColumnWidth::exactly(8)},
        {"CPUs", sort_of(PartitionColumn::Cpus), ColumnWidth::exactly(6)},
        {"Mem(GiB)", -1, ColumnWidth::exactly(8)},
        {"GRES", -1, ColumnWidth::at_least(10)},
    };
    // order holds indices into partition_rows, so display row i shows partition_rows[order[i]] and
    // the selection is a display index.
    const auto& order = partition_display_order(state);
    auto cells = [&](size_t i) {
        const PartitionRow& r = state.partition_rows[order[i]];
        const auto sub = tui::fg(Palette::SUBTEXT);
        return std::vector<tui::Line>{
            tui::Line("  " + r.partition, tui::fg(Palette::TEXT)),
            tui::Line(r.avail, tui::fg(avail_colour(r.avail))),
            tui::Line(r.timelimit, sub),
            tui::Line(r.nodes, sub),
            tui::Line(r.state, tui::fg(node_state_colour(r.state))),
            tui::Line(r.cpus, sub),
            tui::Line(mib_to_gib_text(r.memory), sub),
            tui::Line(r.gres, tui::fg(Palette::MUTED)),
        };
    };
    // render_table is told order.size() rows and asks cells only for display indices below it.
    sortable_table::render_table(buf, area, state.partition_table, columns, state.partition_sort, order.size(), cells);
}

void draw_nodes(ClusterState& state, tui::Buffer& buf, tui::Rect area) {
    static const std::vector<Column> columns = {
        {"  Node", sort_of(NodeColumn::Node), ColumnWidth::at_least(14)},
        {"State", sort_of(NodeColumn::State), ColumnWidth::exactly(10)},
        {"CPUs", sort_of(NodeColumn::Cpus), ColumnWidth::exactly(6)},
        {"Mem(GiB)", sort_of(NodeColumn::Memory), ColumnWidth::exactly(9)},
        {"GRES", -1, ColumnWidth::at_least(10)},
        {"Partitions", -1, ColumnWidth::at_least(12)},
        {"Load", sort_of(NodeColumn::Load), ColumnWidth::exactly(8)},
        {"Free(GiB)", -1, ColumnWidth::exactly(9)},
    };
    // Same scheme as the partitions: display row i is node_rows[order[i]].
    const auto& order = node_display_order(state);
    auto cells = [&](size_t i) {
        const NodeInfo& n = state.node_rows[order[i]];
        const auto sub = tui::fg(Palette::SUBTEXT);
        const auto muted = tui::fg(Palette::MUTED);
        // Read once and used for both the text and its colour.
        const std::string_view node_state = field(n, "State");
        return std::vector<tui::Line>{
            tui::Line("  " + std::string(field(n, "NodeName")), tui::fg(Palette::TEXT)),
            tui::Line(std::string(node_state), tui::fg(node_state_colour(node_state))),
            tui::Line(std::string(field(n, "CPUTot")), sub),
            tui::Line(mib_to_gib_text(field(n, "RealMemory")), sub),
            tui::Line(std::string(field(n, "Gres")), muted),
            tui::Line(std::string(field(n, "Partitions")), muted),
            tui::Line(std::string(field(n, "CPULoad")), sub),
            tui::Line(mib_to_gib_text(field(n, "FreeMem")), sub),
        };
    };
    sortable_table::render_table(buf, area, state.node_table, columns, state.node_sort, order.size(), cells);
}

// The Storage view's table and, when some mounts could not be read and
// there is room, the note's row at the bottom of the area.
struct StorageParts {
    tui::Rect table;
    std::optional<tui::Rect> note;
};

// A note row needs at least two rows, so the table keeps one. Example: area y 5 and height 10
// gives the table rows 5 to 13 and the note row 14; with height 1 there is no note.
StorageParts storage_parts(const ClusterState& state, tui::Rect area) {
    if (!state.unreadable_mounts || area.height < 2) return {area, std::nullopt};
    return {tui::Rect(area.x, area.y, area.width, uint16_t(area.height - 1)),
            tui::Rect(area.x, uint16_t(area.y + area.height - 1), area.width, 1)};
}

void draw_storage(ClusterState& state, tui::Buffer& buf, tui::Rect area) {
    // No storage column is sortable, and cells index filesystem_rows directly, so mounts show in
    // fetch order.
    static const std::vector<Column> columns = {
        {"  Filesystem", -1, ColumnWidth::at_least(20)}, {"Size", -1, ColumnWidth::exactly(8)},
        {"Used", -1, ColumnWidth::exactly(8)},           {"Avail", -1, ColumnWidth::exactly(8)},
        {"Use%", -1, ColumnWidth::exactly(6)},           {"Mount", -1, ColumnWidth::at_least(12)},
    };
    auto cells = [&](size_t i) {
        const FilesystemRow& r = state.filesystem_rows[i];
        const auto sub = tui::fg(Palette::SUBTEXT);
        return std::vector<tui::Line>{
            tui::Line("  " + r.filesystem, tui::fg(Palette::TEXT)),
            tui::Line(r.size, sub),
            tui::Line(r.used, sub),
            tui::Line(r.avail, sub),
            tui::Line(r.use_percent, tui::fg(use_percent_colour(r.use_percent))),
            tui::Line(r.mount_point, tui::fg(Palette::MUTED)),
        };
    };
    // cluster_click splits the area the same way, so a press on the note row is not taken as a
    // table row.
    const StorageParts parts = storage_parts(state, area);
    sortable_table::render_table(buf, parts.table, state.storage_table, columns, -1, true, state.filesystem_rows.size(),
                                 cells);
    // A note row exists only when unreadable_mounts is set, and storage_note is set under the same
    // test, so the dereference has a value.
    if (parts.note)
        buf.set_line(parts.note->x, parts.note->y, tui::Line("  " + *storage_note(state), tui::fg(Palette::WARNING)),
                     parts.note->width);
}

}  // namespace

tui::Color avail_colour(std::string_view avail) {
    // Compares a lowercased copy, so "UP" and "Up" are good; "drain" or empty text falls to
    // warning.
    const std::string lower = text::to_lower(avail);
    if (lower == "up") return Palette::GOOD;
    if (lower == "down") return Palette::BAD;
    return Palette::WARNING;
}

tui::Color use_percent_colour(std::string_view use) {
    while (!use.empty() && use.back() == '%') use.remove_suffix(1);
    const uint32_t pct = text::parse_u32(use).value_or(0);
    if (pct >= 90) return Palette::BAD;
    if (pct >= 75) return Palette::WARNING;
    return Palette::GOOD;
}

// Default members: the Partitions view, no rows and no unreadable-mounts note.
ClusterState new_cluster_state() { return ClusterState{}; }

void refresh_cluster(ClusterState& state, const SlurmBackend& backend) {
    // Each view keeps the rows of its last good query when this one fails,
    // and only that view is marked.
    const auto take = [](auto answer, Freshness& freshness, auto keep) {
        // On failure keep is not run, so the view's old rows stay, and for storage the old note
        // stays with them.
        if (!answer) return freshness.failed();
        keep(std::move(*answer));
        // Marked fresh only after the new rows are stored.
        freshness.read_now();
    };
    take(backend.partition_info(), state.partition_freshness,
         [&](std::vector<PartitionRow> rows) { state.partition_rows = std::move(rows); });
    take(backend.node_info(), state.node_freshness,
         [&](std::vector<NodeInfo> rows) { state.node_rows = std::move(rows); });
    // Rows and unreadable mounts are replaced together, so the note always belongs to the rows
    // shown.
    take(backend.filesystems(), state.storage_freshness, [&](FilesystemTable table) {
        state.filesystem_rows = std::move(table.rows);
        state.unreadable_mounts = std::move(table.unreadable);
    });
}

// An empty unreadable_mounts gives just "! some mounts could not be read", without a colon.
std::optional<std::string> storage_note(const ClusterState& state) {
    if (!state.unreadable_mounts) return std::nullopt;
    std::string note = "! some mounts could not be read";
    if (!state.unreadable_mounts->empty()) note += ": " + *state.unreadable_mounts;
    return note;
}

const std::vector<size_t>& partition_display_order(const ClusterState& state) {
    // get is given the rows and the sort, so it can tell when its stored order no longer fits; the
    // lambda computes a new one.
    return state.partition_order.get(state.partition_rows, state.partition_sort, [&] {
        using namespace sortable_table;
        const PartitionColumn col = state.partition_sort.effective();
        const bool asc = state.partition_sort.ascending;
        const auto text = [col](const PartitionRow& r) { return partition_text(col, r); };
        // Numeric columns turn each row's text into one number_key up front and compare those keys
        // with number_key_order.
        if (partition_number_column(col))
            return order_by_key(
                state.partition_rows, asc, [&](const PartitionRow& r) { return number_key(text(r)); },
                number_key_order);
        return order_by_key(state.partition_rows, asc, text, bytes_order);
    });
}

const std::vector<size_t>& node_display_order(const ClusterState& state) {
    return state.node_order.get(state.node_rows, state.node_sort, [&] {
        using namespace sortable_table;
        const NodeColumn col = state.node_sort.effective();
        const bool asc = state.node_sort.ascending;
        // The key reference is to a static string, so the lambda's capture stays valid for the
        // whole sort.
        if (node_text_column(col)) {
            const std::string& key = node_text_key(col);
            return order_by_key(
                state.node_rows, asc, [&](const NodeInfo& n) { return field(n, key); }, bytes_order);
        }
        // Numeric node columns compare node_number values with float_order.
        const std::string& key = node_number_key(col);
        return order_by_key(
            state.node_rows, asc, [&](const NodeInfo& n) { return node_number(n, key); }, float_order);
    });
}

size_t cluster_view_row_count(const ClusterState& state) {
    // Every view not named falls to Storage, here and in the two switches below.
    switch (state.view) {
        case ClusterView::Partitions: return state.partition_rows.size();
        case ClusterView::Nodes: return state.node_rows.size();
        default: return state.filesystem_rows.size();
    }
}

// Returns a reference, so moves and clicks change the current view's own selection and leave the
// others as they were.
tui::TableState& cluster_view_table(ClusterState& state) {
    switch (state.view) {
        case ClusterView::Partitions: return state.partition_table;
        case ClusterView::Nodes: return state.node_table;
        default: return state.storage_table;
    }
}

const Freshness& cluster_view_freshness(const ClusterState& state) {
    switch (state.view) {
        case ClusterView::Partitions: return state.partition_freshness;
        case ClusterView::Nodes: return state.node_freshness;
        default: return state.storage_freshness;
    }
}

void cluster_move_down(ClusterState& state) {
    // The row count bounds the move to the current view's rows.
    sortable_table::move_down(cluster_view_table(state), cluster_view_row_count(state));
}

void cluster_move_up(ClusterState& state) { sortable_table::move_up(cluster_view_table(state)); }

// Example: area x 0 and width 90 give third 30. Column 20 picks Partitions, 45 picks Nodes and 60
// picks Storage. A column left of area.x counts as 0, and a width under 3 makes third 0, so every
// press picks Storage.
Effect cluster_click(ClusterState& state, tui::Rect area, uint16_t row, uint16_t column) {
    const auto parts = sortable_table::split_bar_and_table(area);
    if (row == parts.bar.y) {
        const uint16_t third = area.width / 3;
        const uint16_t x = column >= area.x ? uint16_t(column - area.x) : 0;
        state.view = x < third ? ClusterView::Partitions : x < 2 * third ? ClusterView::Nodes : ClusterView::Storage;
        return effect::None{};
    }
    // The Storage note's row is no table row.
    const tui::Rect table = state.view == ClusterView::Storage ? storage_parts(state, parts.table).table : parts.table;
    // Presses below the table, the Storage note row included, change nothing.
    if (row >= table.y + table.height) return effect::None{};
    sortable_table::click_table_row(cluster_view_table(state), table, row, cluster_view_row_count(state));
    return effect::None{};
}

// Non-character keys are handled in the first switch; Char falls through to the second, which
// reads key.ch.
Effect cluster_handle_key(ClusterState& state, const tui::KeyEvent& key) {
    using tui::KeyCode;
    switch (key.code) {
        case KeyCode::Up: cluster_move_up(state); return {};
        case KeyCode::Down: cluster_move_down(state); return {};
        case KeyCode::Tab:
            // Tab cycles Partitions, Nodes, Storage, then back to Partitions.
            state.view = state.view == ClusterView::Partitions ? ClusterView::Nodes
                         : state.view == ClusterView::Nodes    ? ClusterView::Storage
                                                               : ClusterView::Partitions;
            return {};
        case KeyCode::Char: break;
        default: return {};
    }
    switch (key.ch) {
        case U'k': cluster_move_up(state); break;
        case U'j': cluster_move_down(state); break;
        case U'r': return effect::Refresh{};
        case U's':
        case U'S':
            // The Storage view has no sort order, so s and S do nothing there.
            if (state.view == ClusterView::Partitions) state.partition_sort.apply_key(key);
            else if (state.view == ClusterView::Nodes) state.node_sort.apply_key(key);
            break;
        default: break;
    }
    return {};
}

void draw_cluster(ClusterState& state, tui::Frame& frame, tui::Rect area) {
    auto parts = sortable_table::split_bar_and_table(area);
    const auto accent = tui::fg(Palette::ACCENT).bold();
    const auto muted = tui::fg(Palette::MUTED);
    const auto sep = tui::fg(Palette::SEPARATOR);
    // The title of the current view is drawn in bold accent and the others muted.
    auto title = [&](const char* text, ClusterView v) { return tui::Span(text, state.view == v ? accent : muted); };
    sortable_table::render_bar(
        frame.buffer(), parts.bar,
        {tui::Span("  "), title("Partitions", ClusterView::Partitions), tui::Span("  |  ", sep),
         title("Nodes", ClusterView::Nodes), tui::Span("  |  ", sep), title("Storage", ClusterView::Storage)});
    // The bar is drawn first, then only the current view's table below it.
    switch (state.view) {
        case ClusterView::Partitions: draw_partitions(state, frame.buffer(), parts.table); break;
        case ClusterView::Nodes: draw_nodes(state, frame.buffer(), parts.table); break;
        default: draw_storage(state, frame.buffer(), parts.table); break;
    }
}

}  // namespace kelvane
