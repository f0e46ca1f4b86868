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
    const auto& order = history_visible_rows(state);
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
    if (auto rows = backend.job_history(std::nullopt, since)) {
        state.rows = std::move(*rows);
        state.order.order.reset();  // also when the new rows took the old storage
    }
}

bool history_row_cmp(const HistoryState& state, bool ascending, size_t a, size_t b) {
    return sorted_table::before(column_order(state.sort_column, state.rows[a], state.rows[b]), ascending);
}

namespace {

// An Exit text as the order compares it: its leading number, read once.
struct NumberKey {
    std::optional<uint64_t> number;
    std::string_view text;
};

std::weak_ordering number_key_order(const NumberKey& a, const NumberKey& b) {
    if (a.number && b.number) return *a.number <=> *b.number;
    return bytes_order(a.text, b.text);
}

// A JobID as the order compares it: array, then task, read once.
struct JobIdKey {
    std::optional<JobIdOrder> order;
    std::string_view text;
};

std::weak_ordering job_id_key_order(const JobIdKey& a, const JobIdKey& b) {
    if (a.order && b.order) return *a.order <=> *b.order;
    return bytes_order(a.text, b.text);
}

// Keys worked out once per row instead of once per comparison.
template <class Key, class Make, class Compare>
void sort_rows(std::vector<size_t>& order, const std::vector<HistoryRow>& rows, bool ascending, Make make,
               Compare compare) {
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (const auto& r : rows) keys.push_back(make(r));
    sorted_table::stable_sort_by_keys(order, keys, ascending, compare);
}

std::vector<size_t> display_order(const HistoryState& state) {
    auto order = sorted_table::fetch_order(state.rows.size());
    if (order.size() < 2) return order;
    const bool asc = state.sort_ascending;
    const auto& rows = state.rows;
    switch (state.sort_column) {
        case 1:
            sort_rows<std::string>(order, rows, asc, [](const HistoryRow& r) { return text::to_lower(r.job_name); },
                                   bytes_order);
            break;
        case 2:
            sort_rows<std::string_view>(order, rows, asc, [](const HistoryRow& r) { return std::string_view(r.partition); },
                                        bytes_order);
            break;
        case 3:
            sort_rows<std::string_view>(order, rows, asc, [](const HistoryRow& r) { return std::string_view(r.state); },
                                        bytes_order);
            break;
        case 4:
            sort_rows<double>(order, rows, asc, [](const HistoryRow& r) { return duration_secs(r.elapsed); },
                              sorted_table::float_order);
            break;
        case 0:
            sort_rows<JobIdKey>(order, rows, asc,
                                [](const HistoryRow& r) { return JobIdKey{job_id_order(r.job_id), r.job_id}; },
                                job_id_key_order);
            break;
        default:
            sort_rows<NumberKey>(order, rows, asc,
                                 [](const HistoryRow& r) { return NumberKey{leading_u64(r.exit_code), r.exit_code}; },
                                 number_key_order);
            break;
    }
    return order;
}

}  // namespace

const std::vector<size_t>& history_visible_rows(const HistoryState& state) {
    HistoryOrder& cache = state.order;
    if (!cache.order || cache.rows != state.rows.data() || cache.size != state.rows.size() ||
        cache.column != state.sort_column || cache.ascending != state.sort_ascending) {
        cache.order = display_order(state);
        cache.rows = state.rows.data();
        cache.size = state.rows.size();
        cache.column = state.sort_column;
        cache.ascending = state.sort_ascending;
    }
    return *cache.order;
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
    const auto& order = history_visible_rows(state);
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
