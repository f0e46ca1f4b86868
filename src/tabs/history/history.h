// The History tab: the user's jobs from Slurm's accounting over a window of
// days, sortable, with Enter opening a job in the Jobs tab's inspector.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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

struct HistoryWindow {
    uint32_t days;
    std::string_view label;
};

// The windows that Left and Right step through, shortest first.
inline constexpr std::array<HistoryWindow, 5> HISTORY_WINDOWS{{
    {1, "1 day"},
    {3, "3 days"},
    {7, "7 days"},
    {14, "14 days"},
    {30, "30 days"},
}};

// The sort columns of the table.
enum class HistoryColumn : uint8_t { JobId, Name, Partition, State, Elapsed, Exit };
constexpr uint8_t sort_column_count(HistoryColumn) { return 6; }

struct HistoryState {
    tui::TableState table;       // highlighted index into history_visible_rows, scroll offset
    TableRows<HistoryRow> rows;  // last job_history, fetch order
    size_t window_index = 2;     // into HISTORY_WINDOWS
    uint32_t window_days = 7;    // HISTORY_WINDOWS[window_index].days
    SortOrder<HistoryColumn> sort;
    Freshness freshness;
    // The window Left or Right asked for, until the next refresh_history.
    std::optional<size_t> asked_window;
    // The display order as last worked out, for a generation of `rows`. Not
    // part of the tab's visible state.
    mutable sortable_table::OrderCache<HistoryColumn> order;
};

// Empty state on the given window (an index above 4 is taken as 4).
HistoryState new_history_state(size_t window_index);

// Reloads `rows` ("now-{}days", no user filter) for the window Left or
// Right asked for, else for the current one. The window changes only when
// its rows were read, so the window line and the rows always agree: a
// failed query leaves window and rows as they were, marked stale, and the
// backend's message tells why.
void refresh_history(HistoryState& state, const SlurmBackend& backend);

// The display order: indices into `rows`, stably sorted by the current
// column and direction (ties keep fetch order both ways). Valid until the
// rows or the order change.
const std::vector<size_t>& history_visible_rows(const HistoryState& state);

// The tab's keys. Enter asks for the highlighted job in the Jobs tab's
// inspector (effect::Inspect); Left and Right change the window and "r"
// keeps it, each asking for the rows again (effect::Refresh); every other
// key answers effect::None.
Effect history_handle_key(HistoryState& state, const tui::KeyEvent& key);

// A left press at screen row `row` on the tab drawn over `area`.
Effect history_click(HistoryState& state, tui::Rect area, uint16_t row);

void history_move_down(HistoryState& state);
void history_move_up(HistoryState& state);

// Draws the window line and the table; stores the corrected selection and
// offset back into state.table.
void draw_history(HistoryState& state, tui::Frame& frame, tui::Rect area);

}  // namespace kelvane
