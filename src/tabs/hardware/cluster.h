// The Cluster tab: partitions, nodes and storage, one view at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slurm_api/backend.h"
#include "tabs/common/freshness.h"
#include "tabs/common/sortable_table.h"
#include "tabs/effect.h"
#include "tui/buffer.h"
#include "tui/input.h"
#include "tui/terminal.h"
#include "tui/widgets.h"

namespace kelvane {

enum class ClusterView : uint8_t { Partitions = 0, Nodes = 1, Storage = 2 };

// The sort columns of the Partitions and Nodes views.
enum class PartitionColumn : uint8_t { Partition, Avail, Nodes, State, Cpus };
constexpr uint8_t sort_column_count(PartitionColumn) { return 5; }
enum class NodeColumn : uint8_t { Node, State, Cpus, Memory, Load };
constexpr uint8_t sort_column_count(NodeColumn) { return 5; }

struct ClusterState {
    tui::TableState partition_table;  // each view: highlighted index into its display order, offset
    tui::TableState node_table;
    tui::TableState storage_table;
    TableRows<PartitionRow> partition_rows;      // fetch order
    TableRows<NodeInfo> node_rows;               // fetch order
    std::vector<FilesystemRow> filesystem_rows;  // fetch order, shown unsorted
    // df's first error line when the rows were read but some mounts were not.
    std::optional<std::string> unreadable_mounts;
    SortOrder<PartitionColumn> partition_sort;
    SortOrder<NodeColumn> node_sort;
    ClusterView view = ClusterView::Partitions;
    // Each view's rows by its own query: stale when that query failed.
    Freshness partition_freshness;
    Freshness node_freshness;
    Freshness storage_freshness;
    // The display orders as last worked out, each for a generation of its
    // rows. Not part of the tab's visible state.
    mutable sortable_table::OrderCache<PartitionColumn> partition_order;
    mutable sortable_table::OrderCache<NodeColumn> node_order;
};

ClusterState new_cluster_state();

// Reloads partitions, nodes and filesystems, in that order; a list whose
// query fails keeps its rows, and its view is marked stale. Storage takes
// what df printed even when some mounts could not be read, and says so.
void refresh_cluster(ClusterState& state, const SlurmBackend& backend);

// The tab's keys (Up/k, Down/j, Tab, r, s, S); "r" asks the app for
// refresh_cluster (effect::Refresh), the others ask nothing.
Effect cluster_handle_key(ClusterState& state, const tui::KeyEvent& key);

// A left press at the screen position (row, column) on the tab drawn over
// `area`: on the view bar it picks the view by thirds of the width.
Effect cluster_click(ClusterState& state, tui::Rect area, uint16_t row, uint16_t column);

void cluster_move_down(ClusterState& state);
void cluster_move_up(ClusterState& state);

// Draws the view bar and the current view's table; stores the corrected
// selection and offset back into that view's table state.
void draw_cluster(ClusterState& state, tui::Frame& frame, tui::Rect area);

// Colour of a partition's Avail text: "up" good, "down" bad (any case),
// anything else warning.
tui::Color avail_colour(std::string_view avail);
// Colour of a Use% text by its number (trailing "%" removed, unreadable
// = 0): 90 and above bad, 75 and above warning, else good.
tui::Color use_percent_colour(std::string_view use_percent);

// Display orders (indices into the lists), stably sorted; valid until the
// rows or the order change.
const std::vector<size_t>& partition_display_order(const ClusterState& state);
const std::vector<size_t>& node_display_order(const ClusterState& state);

// Number of rows of the view shown, its table state and whether its rows
// are current.
size_t cluster_view_row_count(const ClusterState& state);
tui::TableState& cluster_view_table(ClusterState& state);
const Freshness& cluster_view_freshness(const ClusterState& state);

// The line under the Storage table when some mounts could not be read:
// "! some mounts could not be read: {df's first error line}".
std::optional<std::string> storage_note(const ClusterState& state);

}  // namespace kelvane
