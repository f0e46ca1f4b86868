#include "tabs/hardware/cluster.h"

#include <algorithm>
#include <string>

#include "tabs/history/sorted_table.h"
#include "text.h"
#include "values.h"

namespace kelvane {

namespace {

using sorted_table::before;
using sorted_table::bytes_order;
using sorted_table::Column;
using tui::ColumnWidth;

// A node field; a key the node lacks reads as "".
std::string_view field(const NodeInfo& node, const std::string& key) {
    auto it = node.find(key);
    return it == node.end() ? std::string_view{} : std::string_view{it->second};
}

double node_number(const NodeInfo& node, const std::string& key) {
    auto it = node.find(key);
    if (it == node.end()) return 0.0;
    return text::parse_float(it->second).value_or(0.0);
}

const std::string& node_number_key(uint8_t column) {
    static const std::string cpus = "CPUTot", memory = "RealMemory", load = "CPULoad";
    return column == 2 ? cpus : column == 3 ? memory : load;
}

std::weak_ordering partition_order(uint8_t column, const PartitionRow& a, const PartitionRow& b) {
    switch (column) {
        case 0: return bytes_order(a.partition, b.partition);
        case 1: return bytes_order(a.avail, b.avail);
        case 2: return sorted_table::leading_number_or_bytes(a.nodes, b.nodes);
        case 3: return bytes_order(a.state, b.state);
        default: return sorted_table::leading_number_or_bytes(a.cpus, b.cpus);
    }
}

void next_sort_column(uint8_t& column) {
    column = uint8_t((std::min<int>(column, CLUSTER_SORT_COLUMNS - 1) + 1) % CLUSTER_SORT_COLUMNS);
}

void flip_sort(ClusterState& state) {
    if (state.view == ClusterView::Partitions) state.partition_sort_ascending = !state.partition_sort_ascending;
    if (state.view == ClusterView::Nodes) state.node_sort_ascending = !state.node_sort_ascending;
}

void draw_partitions(ClusterState& state, tui::Buffer& buf, tui::Rect area) {
    static const std::vector<Column> columns = {
        {"  Partition", 0, ColumnWidth::at_least(14)}, {"Avail", 1, ColumnWidth::exactly(6)},
        {"TimeLimit", -1, ColumnWidth::exactly(12)},   {"Nodes", 2, ColumnWidth::exactly(6)},
        {"State", 3, ColumnWidth::exactly(8)},         {"CPUs", 4, ColumnWidth::exactly(6)},
        {"Mem(GiB)", -1, ColumnWidth::exactly(8)},     {"GRES", -1, ColumnWidth::at_least(10)},
    };
    const auto order = partition_display_order(state);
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
    sorted_table::render_table(buf, area, state.partition_table, columns,
                               std::min<int>(state.partition_sort_column, CLUSTER_SORT_COLUMNS - 1),
                               state.partition_sort_ascending, order.size(), cells);
}

void draw_nodes(ClusterState& state, tui::Buffer& buf, tui::Rect area) {
    static const std::vector<Column> columns = {
        {"  Node", 0, ColumnWidth::at_least(14)},   {"State", 1, ColumnWidth::exactly(10)},
        {"CPUs", 2, ColumnWidth::exactly(6)},       {"Mem(GiB)", 3, ColumnWidth::exactly(9)},
        {"GRES", -1, ColumnWidth::at_least(10)},    {"Partitions", -1, ColumnWidth::at_least(12)},
        {"Load", 4, ColumnWidth::exactly(8)},       {"Free(GiB)", -1, ColumnWidth::exactly(9)},
    };
    const auto order = node_display_order(state);
    auto cells = [&](size_t i) {
        const NodeInfo& n = state.node_rows[order[i]];
        const auto sub = tui::fg(Palette::SUBTEXT);
        const auto muted = tui::fg(Palette::MUTED);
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
    sorted_table::render_table(buf, area, state.node_table, columns,
                               std::min<int>(state.node_sort_column, CLUSTER_SORT_COLUMNS - 1),
                               state.node_sort_ascending, order.size(), cells);
}

void draw_storage(ClusterState& state, tui::Buffer& buf, tui::Rect area) {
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
    sorted_table::render_table(buf, area, state.storage_table, columns, -1, true, state.filesystem_rows.size(),
                               cells);
}

}  // namespace

tui::Color avail_colour(std::string_view avail) {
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

ClusterState new_cluster_state() { return ClusterState{}; }

void refresh_cluster(ClusterState& state, const SlurmBackend& backend) {
    // Each table keeps the rows of its last good query when this one fails.
    if (auto rows = backend.partition_info()) state.partition_rows = std::move(*rows);
    if (auto rows = backend.node_info()) state.node_rows = std::move(*rows);
    if (auto rows = backend.filesystems()) state.filesystem_rows = std::move(*rows);
}

bool partition_row_cmp(uint8_t column, bool ascending, const PartitionRow& a, const PartitionRow& b) {
    return before(partition_order(column, a, b), ascending);
}

std::weak_ordering node_number_cmp(const NodeInfo& a, const NodeInfo& b, std::string_view key) {
    const std::string k(key);
    return sorted_table::float_order(node_number(a, k), node_number(b, k));
}

bool node_row_cmp(uint8_t column, bool ascending, const NodeInfo& a, const NodeInfo& b) {
    static const std::string name = "NodeName", node_state = "State";
    switch (column) {
        case 0: return before(bytes_order(field(a, name), field(b, name)), ascending);
        case 1: return before(bytes_order(field(a, node_state), field(b, node_state)), ascending);
        default: return before(node_number_cmp(a, b, node_number_key(column)), ascending);
    }
}

std::vector<size_t> partition_display_order(const ClusterState& state) {
    auto order = sorted_table::fetch_order(state.partition_rows.size());
    const uint8_t col = state.partition_sort_column;
    const bool asc = state.partition_sort_ascending;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return partition_row_cmp(col, asc, state.partition_rows[a], state.partition_rows[b]);
    });
    return order;
}

std::vector<size_t> node_display_order(const ClusterState& state) {
    auto order = sorted_table::fetch_order(state.node_rows.size());
    const uint8_t col = state.node_sort_column;
    const bool asc = state.node_sort_ascending;
    if (col >= 2) {
        // Numeric columns: read each node's figure once, not per comparison.
        std::vector<double> keys;
        keys.reserve(state.node_rows.size());
        for (const auto& n : state.node_rows) keys.push_back(node_number(n, node_number_key(col)));
        sorted_table::stable_sort_by_keys(order, keys, asc, sorted_table::float_order);
    } else {
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return node_row_cmp(col, asc, state.node_rows[a], state.node_rows[b]);
        });
    }
    return order;
}

size_t cluster_view_row_count(const ClusterState& state) {
    switch (state.view) {
        case ClusterView::Partitions: return state.partition_rows.size();
        case ClusterView::Nodes: return state.node_rows.size();
        default: return state.filesystem_rows.size();
    }
}

tui::TableState& cluster_view_table(ClusterState& state) {
    switch (state.view) {
        case ClusterView::Partitions: return state.partition_table;
        case ClusterView::Nodes: return state.node_table;
        default: return state.storage_table;
    }
}

void cluster_move_down(ClusterState& state) {
    sorted_table::move_down(cluster_view_table(state), cluster_view_row_count(state));
}

void cluster_move_up(ClusterState& state) { sorted_table::move_up(cluster_view_table(state)); }

Effect cluster_click(ClusterState& state, tui::Rect area, uint16_t row, uint16_t column) {
    const auto parts = sorted_table::split_bar_and_table(area);
    if (row == parts.bar.y) {
        const uint16_t third = area.width / 3;
        const uint16_t x = column >= area.x ? uint16_t(column - area.x) : 0;
        state.view = x < third ? ClusterView::Partitions
                   : x < 2 * third ? ClusterView::Nodes
                                   : ClusterView::Storage;
        return effect::None{};
    }
    sorted_table::click_table_row(cluster_view_table(state), parts.table, row, cluster_view_row_count(state));
    return effect::None{};
}

Effect cluster_handle_key(ClusterState& state, const tui::KeyEvent& key, const SlurmBackend& backend) {
    using tui::KeyCode;
    switch (key.code) {
        case KeyCode::Up: cluster_move_up(state); return {};
        case KeyCode::Down: cluster_move_down(state); return {};
        case KeyCode::Tab:
            state.view = state.view == ClusterView::Partitions ? ClusterView::Nodes
                       : state.view == ClusterView::Nodes      ? ClusterView::Storage
                                                               : ClusterView::Partitions;
            return {};
        case KeyCode::Char: break;
        default: return {};
    }
    switch (key.ch) {
        case U'k': cluster_move_up(state); break;
        case U'j': cluster_move_down(state); break;
        case U'r': refresh_cluster(state, backend); break;
        case U's':
            if (key.has(tui::KMOD_SHIFT))
                flip_sort(state);
            else if (state.view == ClusterView::Partitions)
                next_sort_column(state.partition_sort_column);
            else if (state.view == ClusterView::Nodes)
                next_sort_column(state.node_sort_column);
            break;
        case U'S': flip_sort(state); break;  // Shift+s as most terminals send it
        default: break;
    }
    return {};
}

void draw_cluster(ClusterState& state, tui::Frame& frame, tui::Rect area) {
    auto parts = sorted_table::split_bar_and_table(area);
    const auto accent = tui::fg(Palette::ACCENT).bold();
    const auto muted = tui::fg(Palette::MUTED);
    const auto sep = tui::fg(Palette::SEPARATOR);
    auto title = [&](const char* text, ClusterView v) { return tui::Span(text, state.view == v ? accent : muted); };
    sorted_table::render_bar(frame.buffer(), parts.bar,
                             {tui::Span("  "), title("Partitions", ClusterView::Partitions), tui::Span("  |  ", sep),
                              title("Nodes", ClusterView::Nodes), tui::Span("  |  ", sep),
                              title("Storage", ClusterView::Storage)});
    switch (state.view) {
        case ClusterView::Partitions: draw_partitions(state, frame.buffer(), parts.table); break;
        case ClusterView::Nodes: draw_nodes(state, frame.buffer(), parts.table); break;
        default: draw_storage(state, frame.buffer(), parts.table); break;
    }
}

}  // namespace kelvane
