/*
 * Implements the History tab over the jobs that job_history returns for a window of days. Left and
 * Right only record the wanted window in asked_window and return effect::Refresh. refresh_history
 * then reads that window and moves window_index only when the read succeeds. history_visible_rows
 * sorts row indices through an OrderCache; drawing and Enter share that order, so the highlighted
 * display row names the same job in both. Drawing gives a window bar with the job count above the
 * sortable table.
 */
#include "tabs/history/history.h"

#include <algorithm>
#include <string>

#include "tabs/common/sortable_table.h"
#include "tabs/common/state_colour.h"
#include "text/text.h"
#include "values/values.h"

namespace kelvane {

namespace {

// With five windows this is 4, the bound used to clamp window indices.
constexpr size_t LAST_WINDOW = HISTORY_WINDOWS.size() - 1;

using sortable_table::bytes_order;

// Keeps window_days in step with window_index; every window change goes through here.
void set_window(HistoryState& state, size_t index) {
    state.window_index = index;
    state.window_days = HISTORY_WINDOWS[index].days;
}

// Reads the rows of window `index`; only when that succeeds do the rows
// and the window change, so the label always names the rows' window. A
// failed query keeps both and marks the rows stale.
bool read_window(HistoryState& state, const SlurmBackend& backend, size_t index) {
    // Example: index 2 gives "now-7days".
    const std::string since = "now-" + std::to_string(HISTORY_WINDOWS[index].days) + "days";
    auto rows = backend.job_history(std::nullopt, since);
    if (!rows) {
        state.freshness.failed();
        return false;
    }
    // The window is set only after a good read, together with the rows.
    set_window(state, index);
    state.rows = std::move(*rows);
    state.freshness.read_now();
    return true;
}

// Left and Right: the window is asked for, and changes when its rows have
// been read.
Effect ask_window(HistoryState& state, size_t index) {
    // Only records the request; window_index changes once refresh_history has read the rows.
    state.asked_window = index;
    return effect::Refresh{};
}

// Enter: the job of the highlighted display row, for the Jobs tab's
// inspector.
Effect open_highlighted(const HistoryState& state) {
    // No highlighted row means there is nothing to open.
    if (!state.table.selected) return effect::None{};
    const auto& order = history_visible_rows(state);
    // Guards a selection past the display order, e.g. after the rows shrank and before the next
    // draw corrected it.
    if (*state.table.selected >= order.size()) return effect::None{};
    // The job id is copied into its own string, so the effect does not point into rows that a
    // refresh replaces.
    return effect::Inspect{std::string(state.rows[order[*state.table.selected]].job_id())};
}

}  // namespace

HistoryState new_history_state(size_t window_index) {
    HistoryState state;
    // Clamped, so new_history_state(9) starts on window 4, "30 days".
    set_window(state, std::min(window_index, LAST_WINDOW));
    return state;
}

void refresh_history(HistoryState& state, const SlurmBackend& backend) {
    // A pending Left or Right request wins over the current window. The request is cleared even
    // when the read fails, so a failed request is not retried on the next refresh.
    const size_t index = std::min(state.asked_window.value_or(state.window_index), LAST_WINDOW);
    state.asked_window.reset();
    (void)read_window(state, backend, index);
}

namespace {

// Each column's key, worked out once per row instead of once per comparison.
std::vector<size_t> display_order(const HistoryState& state) {
    using namespace sortable_table;
    const bool asc = state.sort.ascending;
    const auto& rows = state.rows;
    // Each case builds the keys once per row: names lowercased for a case-blind order, Elapsed as
    // seconds compared as floats, and Exit, the default, through number_key.
    switch (state.sort.effective()) {
        case HistoryColumn::JobId:
            return order_by_key(
                rows, asc, [](const HistoryRow& r) { return job_id_key(r.job_id()); }, job_id_key_order);
        case HistoryColumn::Name:
            return order_by_key(
                rows, asc, [](const HistoryRow& r) { return text::to_lower(r.job_name()); }, bytes_order);
        case HistoryColumn::Partition:
            return order_by_key(
                rows, asc, [](const HistoryRow& r) { return r.partition(); }, bytes_order);
        case HistoryColumn::State:
            return order_by_key(
                rows, asc, [](const HistoryRow& r) { return r.state(); }, bytes_order);
        case HistoryColumn::Elapsed:
            return order_by_key(
                rows, asc, [](const HistoryRow& r) { return duration_secs(r.elapsed()); }, float_order);
        default:
            return order_by_key(
                rows, asc, [](const HistoryRow& r) { return number_key(r.exit_code()); }, number_key_order);
    }
}

}  // namespace

const std::vector<size_t>& history_visible_rows(const HistoryState& state) {
    // The order is recomputed through display_order when the cache no longer fits the rows and
    // sort.
    return state.order.get(state.rows, state.sort, [&] { return display_order(state); });
}

// The display order has one index per row, so rows.size() bounds the move.
void history_move_down(HistoryState& state) { sortable_table::move_down(state.table, state.rows.size()); }

void history_move_up(HistoryState& state) { sortable_table::move_up(state.table); }

Effect history_click(HistoryState& state, tui::Rect area, uint16_t row) {
    // The table sits below the bar, so only rows under the bar and the table's header can pick a
    // row.
    sortable_table::click_table_row(state.table, sortable_table::split_bar_and_table(area).table, row,
                                    state.rows.size());
    return effect::None{};
}

void draw_history(HistoryState& state, tui::Frame& frame, tui::Rect area) {
    using tui::Span;
    auto parts = sortable_table::split_bar_and_table(area);

    std::vector<Span> bar;
    bar.emplace_back("  Window:", tui::fg(Palette::SUBTEXT));
    // The current window is drawn in brackets in bold accent, the others muted.
    for (size_t i = 0; i < HISTORY_WINDOWS.size(); ++i) {
        std::string label(HISTORY_WINDOWS[i].label);
        if (i == state.window_index) bar.emplace_back(" [" + label + "] ", tui::fg(Palette::ACCENT).bold());
        else bar.emplace_back("  " + label + "  ", tui::fg(Palette::MUTED));
    }
    // Counts every fetched row in the window.
    bar.emplace_back("  " + std::to_string(state.rows.size()) + " jobs", tui::fg(Palette::MUTED));
    sortable_table::render_bar(frame.buffer(), parts.bar, std::move(bar));

    using tui::ColumnWidth;
    auto sort = [](HistoryColumn c) { return int(c); };
    // Built once on the first call; TotalCPU and MaxRSS, with sort -1, are not sortable.
    static const std::vector<sortable_table::Column> columns = {
        {"  JobID", sort(HistoryColumn::JobId), ColumnWidth::exactly(12)},
        {"Name", sort(HistoryColumn::Name), ColumnWidth::at_least(12)},
        {"Partition", sort(HistoryColumn::Partition), ColumnWidth::exactly(12)},
        {"State", sort(HistoryColumn::State), ColumnWidth::exactly(12)},
        {"Elapsed", sort(HistoryColumn::Elapsed), ColumnWidth::exactly(12)},
        {"TotalCPU", -1, ColumnWidth::exactly(12)},
        {"MaxRSS", -1, ColumnWidth::exactly(10)},
        {"Exit", sort(HistoryColumn::Exit), ColumnWidth::exactly(6)},
    };
    const auto& order = history_visible_rows(state);
    auto cells = [&](size_t i) {
        // Display row i shows rows[order[i]], the same mapping Enter uses.
        const HistoryRow& r = state.rows[order[i]];
        auto sub = tui::fg(Palette::SUBTEXT);
        return std::vector<tui::Line>{
            tui::Line("  " + std::string(r.job_id()), tui::fg(Palette::TEXT)),
            tui::Line(std::string(r.job_name()), tui::fg(Palette::TEXT)),
            tui::Line(std::string(r.partition()), sub),
            tui::Line(std::string(r.state()), tui::fg(job_state_colour(r.state()))),
            tui::Line(std::string(r.elapsed()), sub),
            tui::Line(std::string(r.total_cpu()), sub),
            tui::Line(std::string(r.max_rss()), sub),
            tui::Line(std::string(r.exit_code()), tui::fg(Palette::MUTED)),
        };
    };
    sortable_table::render_table(frame.buffer(), parts.table, state.table, columns, state.sort, order.size(), cells);
}

Effect history_handle_key(HistoryState& state, const tui::KeyEvent& key) {
    using tui::KeyCode;
    switch (key.code) {
        case KeyCode::Enter: return open_highlighted(state);
        case KeyCode::Left:
            // At the first window Left does nothing and asks no refresh; at the last window Right
            // does the same.
            if (state.window_index > 0) return ask_window(state, state.window_index - 1);
            return effect::None{};
        case KeyCode::Right:
            if (state.window_index < LAST_WINDOW) return ask_window(state, state.window_index + 1);
            return effect::None{};
        case KeyCode::Up: history_move_up(state); return effect::None{};
        case KeyCode::Down: history_move_down(state); return effect::None{};
        case KeyCode::Char: break;
        default: return effect::None{};
    }
    switch (key.ch) {
        case U'k': history_move_up(state); break;
        case U'j': history_move_down(state); break;
        case U'r': return effect::Refresh{};
        case U's':
        case U'S': state.sort.apply_key(key); break;
        default: break;
    }
    return effect::None{};
}

}  // namespace kelvane
