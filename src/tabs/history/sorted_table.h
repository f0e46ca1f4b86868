// Pieces shared by the History and Cluster tabs: a one-line bar above a
// sortable table, the table's look, and the selection moves and clicks.
#pragma once
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/buffer.h"
#include "tui/widgets.h"

namespace kelvane::sorted_table {

// Texts byte by byte (a prefix comes first).
std::weak_ordering bytes_order(std::string_view a, std::string_view b);

// Numbers read by leading_u64 from both texts when both have one (so 123_4
// equals 123_10), else the texts byte by byte.
std::weak_ordering leading_number_or_bytes(std::string_view a, std::string_view b);

// Job ids by job_id_order when both start with a number (123_4 before
// 123_10, an array's pending remainder after its tasks), else byte by byte.
std::weak_ordering job_id_or_bytes(std::string_view a, std::string_view b);

// Floats compared with NaN equal to everything.
std::weak_ordering float_order(double a, double b);

// "a sorts before b" for a comparison result and a direction: descending
// reverses less and greater, equal stays equal.
inline bool before(std::weak_ordering r, bool ascending) {
    return ascending ? r < 0 : r > 0;
}

// The indices 0 to n - 1: fetch order.
std::vector<size_t> fetch_order(size_t n);

// Stable sort of row indices by keys worked out once per row (keys[i]
// belongs to row i) and compared by `compare`, which gives a weak ordering.
// Rows already in order (Slurm lists by job id) cost one pass.
template <class Key, class Compare>
void stable_sort_by_keys(std::vector<size_t>& order, const std::vector<Key>& keys, bool ascending,
                         Compare compare) {
    const auto less = [&](size_t a, size_t b) { return before(compare(keys[a], keys[b]), ascending); };
    if (std::is_sorted(order.begin(), order.end(), less)) return;
    std::stable_sort(order.begin(), order.end(), less);
}

// One column of a table: its header text, the sort column it answers to
// (-1: not sortable) and its width.
struct Column {
    const char* header;
    int sort;
    tui::ColumnWidth width;
};

// Down: first row when nothing is highlighted, then one row further, never
// past the last; nothing on an empty table.
void move_down(tui::TableState& table, size_t rows);
// Up: one row back, not below 0; 0 when nothing is highlighted (the number
// of rows is not consulted).
void move_up(tui::TableState& table);

// Left press at screen row `row` on a table drawn over `area` (its header
// on the area's first row): a row below the header picks the row at
// offset + its place under the header, when that row exists.
void click_table_row(tui::TableState& table, tui::Rect area, uint16_t row, size_t rows);

// A table over `area` with the shared look: header in accent and bold,
// the header of column `sorted` followed by "+" (ascending) or "-"
// (descending), panel background, highlighted row in text on surface-high,
// no border, no highlight symbol. The selection is corrected (cleared on an
// empty table, pulled back to the last row) before the widget keeps it
// visible. `cells` gives the cells of display row i.
void render_table(tui::Buffer& buf, tui::Rect area, tui::TableState& table, const std::vector<Column>& columns,
                  int sorted, bool ascending, size_t rows,
                  const std::function<std::vector<tui::Line>(size_t)>& cells);

// One line on a surface background across the whole area's width.
void render_bar(tui::Buffer& buf, tui::Rect area, std::vector<tui::Span> spans);

// The bar's row and the table's area below it.
struct BarAndTable {
    tui::Rect bar;
    tui::Rect table;
};
BarAndTable split_bar_and_table(tui::Rect area);

}  // namespace kelvane::sorted_table
