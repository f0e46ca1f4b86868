#include "tabs/history/history.h"

#include <algorithm>
#include <string>

#include "tabs/history/sorted_table.h"
#include "text.h"
#include "values.h"

namespace kelvane {

namespace {

constexpr size_t LAST_WINDOW = HISTORY_WINDOWS.size() - 1;

using sorted_table::bytes_order;

std::weak_ordering column_order(uint8_t column, const HistoryRow& a, const HistoryRow& b) {
    switch (column) {
        case 0: return sorted_table::job_id_or_bytes(a.job_id, b.job_id);
        case 1: return bytes_order(text::to_lower(a.job_name), text::to_lower(b.job_name));
        case 2: return bytes_order(a.partition, b.partition);
        case 3: return bytes_order(a.state, b.state);
        case 4: return sorted_table::float_order(duration_secs(a.elapsed), duration_secs(b.elapsed));
        default: return sorted_table::leading_number_or_bytes(a.exit_code, b.exit_code);
    }
}

void set_window(HistoryState& state, size_t index) {
    state.window_index = index;
    state.window_days = HISTORY_WINDOWS[index].days;
}

// Enter: the job of the highlighted display row, for the Jobs tab's
// inspector.
Effect open_highlighted(const HistoryState& state) {
    if (!state.table.selected) return effect::None{};
    const auto order = history_visible_rows(state);
    if (*state.table.selected >= order.size()) return effect::None{};
    return effect::Inspect{state.rows[order[*state.table.selected]].job_id};
}

}  // namespace

HistoryState new_history_state(size_t window_index) {
    HistoryState state;
    set_window(state, std::min(window_index, LAST_WINDOW));
    return state;
}

void refresh_history(HistoryState& state, const SlurmBackend& backend) {
    std::string since = "now-" + std::to_string(state.window_days) + "days";
    // A failed query keeps the rows of the last good one.
    if (auto rows = backend.job_history(std::nullopt, since)) state.rows = std::move(*rows);
}

bool history_row_cmp(const HistoryState& state, bool ascending, size_t a, size_t b) {
    return sorted_table::before(column_order(state.sort_column, state.rows[a], state.rows[b]), ascending);
}

std::vector<size_t> history_visible_rows(const HistoryState& state) {
    auto order = sorted_table::fetch_order(state.rows.size());
    if (order.size() < 2) return order;
    const bool asc = state.sort_ascending;
    // Name and Elapsed keys cost a case mapping or a parse: work them out
    // once per row instead of once per comparison.
    if (state.sort_column == 1) {
        std::vector<std::string> keys;
        keys.reserve(state.rows.size());
        for (const auto& r : state.rows) keys.push_back(text::to_lower(r.job_name));
        sorted_table::stable_sort_by_keys(order, keys, asc, bytes_order);
    } else if (state.sort_column == 4) {
        std::vector<double> keys;
        keys.reserve(state.rows.size());
        for (const auto& r : state.rows) keys.push_back(duration_secs(r.elapsed));
        sorted_table::stable_sort_by_keys(order, keys, asc, sorted_table::float_order);
    } else {
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return history_row_cmp(state, asc, a, b); });
    }
    return order;
}

void history_move_down(HistoryState& state) { sorted_table::move_down(state.table, state.rows.size()); }

void history_move_up(HistoryState& state) { sorted_table::move_up(state.table); }

Effect history_click(HistoryState& state, tui::Rect area, uint16_t row) {
    sorted_table::click_table_row(state.table, sorted_table::split_bar_and_table(area).table, row, state.rows.size());
    return effect::None{};
}

void draw_history(HistoryState& state, tui::Frame& frame, tui::Rect area) {
    using tui::Span;
    auto parts = sorted_table::split_bar_and_table(area);

    std::vector<Span> bar;
    bar.emplace_back("  Window:", tui::fg(Palette::SUBTEXT));
    for (size_t i = 0; i < HISTORY_WINDOWS.size(); ++i) {
        std::string label(HISTORY_WINDOWS[i].label);
        if (i == state.window_index)
            bar.emplace_back(" [" + label + "] ", tui::fg(Palette::ACCENT).bold());
        else
            bar.emplace_back("  " + label + "  ", tui::fg(Palette::MUTED));
    }
    bar.emplace_back("  " + std::to_string(state.rows.size()) + " jobs", tui::fg(Palette::MUTED));
    sorted_table::render_bar(frame.buffer(), parts.bar, std::move(bar));

    using tui::ColumnWidth;
    static const std::vector<sorted_table::Column> columns = {
        {"  JobID", 0, ColumnWidth::exactly(12)},   {"Name", 1, ColumnWidth::at_least(12)},
        {"Partition", 2, ColumnWidth::exactly(12)}, {"State", 3, ColumnWidth::exactly(12)},
        {"Elapsed", 4, ColumnWidth::exactly(12)},   {"TotalCPU", -1, ColumnWidth::exactly(12)},
        {"MaxRSS", -1, ColumnWidth::exactly(10)},   {"Exit", 5, ColumnWidth::exactly(6)},
    };
    const auto order = history_visible_rows(state);
    auto cells = [&](size_t i) {
        const HistoryRow& r = state.rows[order[i]];
        auto sub = tui::fg(Palette::SUBTEXT);
        return std::vector<tui::Line>{
            tui::Line("  " + r.job_id, tui::fg(Palette::TEXT)),
            tui::Line(r.job_name, tui::fg(Palette::TEXT)),
            tui::Line(r.partition, sub),
            tui::Line(r.state, tui::fg(job_state_colour(r.state))),
            tui::Line(r.elapsed, sub),
            tui::Line(r.total_cpu, sub),
            tui::Line(r.max_rss, sub),
            tui::Line(r.exit_code, tui::fg(Palette::MUTED)),
        };
    };
    sorted_table::render_table(frame.buffer(), parts.table, state.table, columns,
                               std::min<int>(state.sort_column, HISTORY_SORT_COLUMNS - 1), state.sort_ascending,
                               order.size(), cells);
}

Effect history_handle_key(HistoryState& state, const tui::KeyEvent& key, const SlurmBackend& backend) {
    using tui::KeyCode;
    switch (key.code) {
        case KeyCode::Enter: return open_highlighted(state);
        case KeyCode::Left:
            if (state.window_index > 0) {
                set_window(state, state.window_index - 1);
                refresh_history(state, backend);
            }
            return effect::None{};
        case KeyCode::Right:
            if (state.window_index < LAST_WINDOW) {
                set_window(state, state.window_index + 1);
                refresh_history(state, backend);
            }
            return effect::None{};
        case KeyCode::Up: history_move_up(state); return effect::None{};
        case KeyCode::Down: history_move_down(state); return effect::None{};
        case KeyCode::Char: break;
        default: return effect::None{};
    }
    switch (key.ch) {
        case U'k': history_move_up(state); break;
        case U'j': history_move_down(state); break;
        case U'r': refresh_history(state, backend); break;
        case U's':
            if (key.has(tui::KMOD_SHIFT))
                state.sort_ascending = !state.sort_ascending;
            else
                state.sort_column = uint8_t((std::min<int>(state.sort_column, HISTORY_SORT_COLUMNS - 1) + 1) %
                                            HISTORY_SORT_COLUMNS);
            break;
        case U'S': state.sort_ascending = !state.sort_ascending; break;  // Shift+s as most terminals send it
        default: break;
    }
    return effect::None{};
}

}  // namespace kelvane
