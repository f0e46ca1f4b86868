/*
 * Holds the pieces shared by the sortable tabs. It maps the s key to a sort action and builds
 * comparison keys that order numbers and job ids numerically, falling back to bytes. It sorts row
 * indices by rank with a counting sort, moves the selection and handles clicks. It draws a table
 * with a sort-marked header under a one-line bar. Rows are addressed by index; render_table clamps
 * the selection before drawing and fetches cells lazily through a callback.
 */
#include "tabs/common/sortable_table.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "tui/layout.h"
#include "tui/theme.h"
#include "values/values.h"

namespace kelvane {

SortKey sort_key(const tui::KeyEvent& key) {
    if (key.code != tui::KeyCode::Char) return SortKey::None;
    if (key.ch == U'S') return SortKey::Flip;  // Shift+s as most terminals send it
    if (key.ch != U's') return SortKey::None;
    // A lowercase s that arrives with the Shift modifier also flips; a plain s moves on to the
    // next column.
    return key.has(tui::KMOD_SHIFT) ? SortKey::Flip : SortKey::NextColumn;
}

namespace sortable_table {

std::weak_ordering bytes_order(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

NumberKey number_key(std::string_view text) { return {leading_u64(text), text}; }

std::weak_ordering number_key_order(const NumberKey& a, const NumberKey& b) {
    // Numbers compare numerically only when leading_u64 yields a value for both texts; otherwise
    // the whole texts compare bytewise.
    if (a.number && b.number) return *a.number <=> *b.number;
    return bytes_order(a.text, b.text);
}

JobIdKey job_id_key(std::string_view text) { return {job_id_order(text), text}; }

std::weak_ordering job_id_key_order(const JobIdKey& a, const JobIdKey& b) {
    if (a.order && b.order) return *a.order <=> *b.order;
    return bytes_order(a.text, b.text);
}

std::weak_ordering float_order(double a, double b) {
    if (a < b) return std::weak_ordering::less;
    if (a > b) return std::weak_ordering::greater;
    // NaN is neither less nor greater than anything, so it counts as equivalent to every value.
    return std::weak_ordering::equivalent;  // equal, or either is NaN
}

std::vector<size_t> fetch_order(size_t n) {
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    return order;
}

// Counting sort on rank: start[k+1] counts the rows with key k, prefix sums turn the counts into
// first positions, and rows are placed in input order, so ties keep their order; descending uses
// top - rank. E.g. ranks 2,0,2 on rows 0,1,2 give counts 0,1,0,2, starts 0,1,1,3, and the order
// 1,0,2.
void order_by_rank(std::vector<size_t>& rows, const std::vector<uint32_t>& rank, bool ascending) {
    uint32_t top = 0;
    for (size_t i : rows) top = std::max(top, rank[i]);
    const auto key = [&](size_t i) { return ascending ? rank[i] : top - rank[i]; };
    std::vector<size_t> start(size_t(top) + 2, 0);
    for (size_t i : rows) ++start[key(i) + 1];
    for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    std::vector<size_t> sorted(rows.size());
    for (size_t i : rows) sorted[start[key(i)]++] = i;
    rows = std::move(sorted);
}

std::string header_text(std::string_view header, bool sorted, bool ascending) {
    std::string text(header);
    if (sorted) text += ascending ? "+" : "-";
    return text;
}

void move_down(tui::TableState& table, size_t rows) {
    if (rows == 0) return;
    // With nothing selected, the first move selects row 0; otherwise it stops at the last row.
    table.selected = table.selected ? std::min(rows - 1, *table.selected + 1) : 0;
}

void move_up(tui::TableState& table) {
    // Moving up from no selection or from row 0 selects row 0.
    table.selected = table.selected && *table.selected > 0 ? *table.selected - 1 : 0;
}

void click_table_row(tui::TableState& table, tui::Rect area, uint16_t row, size_t rows) {
    // area.y is the header line, so a click on it or above it is ignored.
    if (row <= area.y) return;
    size_t index = table.offset + (row - area.y - 1u);
    if (index < rows) table.selected = index;
}

void render_table(tui::Buffer& buf, tui::Rect area, tui::TableState& table, const std::vector<Column>& columns,
                  int sorted, bool ascending, size_t rows, const std::function<std::vector<tui::Line>(size_t)>& cells) {
    // The selection is clamped because the row count may be smaller than at the last draw; an
    // empty table drops both the selection and the scroll.
    if (rows == 0) {
        table.selected.reset();
        table.offset = 0;
    } else if (table.selected && *table.selected >= rows) {
        table.selected = rows - 1;
    }
    tui::Table t;
    tui::Row header;
    for (const auto& c : columns) {
        // A column with a negative sort index is not sortable and never gets the + or - mark.
        header.cells.emplace_back(header_text(c.header, c.sort >= 0 && c.sort == sorted, ascending));
        t.widths.push_back(c.width);
    }
    header.style = tui::fg(Palette::ACCENT).bold();
    t.header = std::move(header);
    t.row_count = rows;
    // The lambda holds cells by reference, so it is only valid during this render call.
    t.row_at = [&cells](size_t i) {
        tui::Row r;
        r.cells = cells(i);
        return r;
    };
    t.style = tui::bg(Palette::PANEL_BG);
    t.highlight_style = tui::fg(Palette::TEXT).bg_(Palette::SURFACE_HIGH);
    t.render(area, buf, table);
}

void render_bar(tui::Buffer& buf, tui::Rect area, std::vector<tui::Span> spans) {
    tui::Paragraph p;
    p.lines.emplace_back(std::move(spans));
    p.style = tui::bg(Palette::SURFACE);
    p.render(area, buf);
}

BarAndTable split_bar_and_table(tui::Rect area) {
    // The bar takes one line at the top; the table gets whatever remains.
    auto parts = tui::split(area, tui::Direction::Vertical, {tui::Constraint::length(1), tui::Constraint::min(0)});
    return {parts[0], parts[1]};
}

}  // namespace sortable_table
}  // namespace kelvane
