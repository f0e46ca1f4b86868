// The sortable table the Jobs, History and Cluster tabs share: the sort
// state (an enum column and a direction) with its keys, the key-extracting
// sorts and comparisons, the display order kept until the rows or the
// order change, and the table's look with the sorted column's header mark.
#pragma once
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tui/buffer.h"
#include "tui/input.h"
#include "tui/widgets.h"
#include "values/values.h"

namespace kelvane {

// What a key asks of a sort: `s` the next column, `S` (Shift+s as most
// terminals send it) or `s` with Shift the other direction.
enum class SortKey : uint8_t { None, NextColumn, Flip };
SortKey sort_key(const tui::KeyEvent& key);

// The column and direction of a table. `Column` is an enum whose columns
// run from 0 to sort_column_count(Column{}) - 1 (a function found next to
// the enum); a value past the last acts as the last.
template <class Column>
struct SortOrder {
    static constexpr uint8_t COUNT = sort_column_count(Column{});

    Column column{};
    bool ascending = true;

    // The column as a number, a value past the last read as the last.
    uint8_t index() const { return std::min<uint8_t>(static_cast<uint8_t>(column), COUNT - 1); }
    Column effective() const { return static_cast<Column>(index()); }
    void next_column() { column = static_cast<Column>((index() + 1) % COUNT); }
    void flip() { ascending = !ascending; }
    // Applies `s`/`S`; whether the key was one of them.
    bool apply_key(const tui::KeyEvent& key) {
        switch (sort_key(key)) {
            case SortKey::NextColumn: next_column(); return true;
            case SortKey::Flip: flip(); return true;
            default: return false;
        }
    }
    bool operator==(const SortOrder&) const = default;
};

// The rows of a table, in fetch order, with a generation that every change
// bumps: what is worked out from the rows (sort keys, the display order)
// remembers the generation it belongs to. Assigning a list, set and
// push_back are the only ways to change them; reading is as from a vector.
template <class Row>
class TableRows {
public:
    TableRows() = default;
    TableRows(std::vector<Row> rows) : rows_(std::move(rows)) {}
    TableRows(std::initializer_list<Row> rows) : rows_(rows) {}
    TableRows& operator=(std::vector<Row> rows) {
        set(std::move(rows));
        return *this;
    }
    TableRows& operator=(std::initializer_list<Row> rows) {
        set(std::vector<Row>(rows));
        return *this;
    }
    void set(std::vector<Row> rows) {
        rows_ = std::move(rows);
        ++generation_;
    }
    void push_back(Row row) {
        rows_.push_back(std::move(row));
        ++generation_;
    }

    uint64_t generation() const { return generation_; }
    const std::vector<Row>& all() const { return rows_; }
    operator const std::vector<Row>&() const { return rows_; }  // read as the vector it is
    size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const Row& operator[](size_t i) const { return rows_[i]; }
    const Row& front() const { return rows_.front(); }
    const Row& back() const { return rows_.back(); }
    const Row* data() const { return rows_.data(); }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }

    friend bool operator==(const TableRows& a, const TableRows& b) { return a.rows_ == b.rows_; }
    friend bool operator==(const TableRows& a, const std::vector<Row>& b) { return a.rows_ == b; }

private:
    std::vector<Row> rows_;
    uint64_t generation_ = 0;
};

namespace sortable_table {

// The display order worked out for one generation of some rows and a sort:
// frames and keys between changes reuse it.
template <class Column>
class OrderCache {
public:
    // The order for `rows` under `sort`, from `compute` when the rows, the
    // sort or nothing kept asks for it.
    template <class Row, class Compute>
    const std::vector<size_t>& get(const TableRows<Row>& rows, const SortOrder<Column>& sort, Compute compute) {
        if (!order_ || generation_ != rows.generation() || sort_ != sort) {
            order_ = compute();
            generation_ = rows.generation();
            sort_ = sort;
        }
        return *order_;
    }
    // Drops the order (its inputs other than rows and sort changed).
    void reset() { order_.reset(); }

private:
    uint64_t generation_ = 0;
    SortOrder<Column> sort_;
    std::optional<std::vector<size_t>> order_;
};

// Texts byte by byte (a prefix comes first).
std::weak_ordering bytes_order(std::string_view a, std::string_view b);

// Floats compared with NaN equal to everything.
std::weak_ordering float_order(double a, double b);

// A text and its leading number (leading_u64). Two keys compare by their
// numbers when both have one (so 123_4 equals 123_10), else by their texts
// byte by byte.
struct NumberKey {
    std::optional<uint64_t> number;
    std::string_view text;
};
NumberKey number_key(std::string_view text);
std::weak_ordering number_key_order(const NumberKey& a, const NumberKey& b);

// A job id and its job_id_order. Two keys compare by that order when both
// ids start with a number (123_4 before 123_10, an array's pending
// remainder after its tasks), else by their texts byte by byte.
struct JobIdKey {
    std::optional<JobIdOrder> order;
    std::string_view text;
};
JobIdKey job_id_key(std::string_view text);
std::weak_ordering job_id_key_order(const JobIdKey& a, const JobIdKey& b);

// "a sorts before b" for a comparison result and a direction: descending
// reverses less and greater, equal stays equal.
inline bool before(std::weak_ordering r, bool ascending) { return ascending ? r < 0 : r > 0; }

// The indices 0 to n - 1: fetch order.
std::vector<size_t> fetch_order(size_t n);

// The display order of `rows`: fetch order stably sorted by the key `make`
// extracts from each row (once per row), compared by `compare`, which gives
// a weak ordering. Rows
// already in order (Slurm lists jobs by id, the tables' first sort) are
// found in one pass that keeps no key.
template <class Row, class Make, class Compare>
std::vector<size_t> order_by_key(const std::vector<Row>& rows, bool ascending, Make make, Compare compare) {
    auto order = fetch_order(rows.size());
    if (order.size() < 2) return order;
    auto previous = make(rows.front());
    size_t in_order = 1;
    for (; in_order < rows.size(); ++in_order) {
        auto key = make(rows[in_order]);
        if (before(compare(key, previous), ascending)) break;
        previous = std::move(key);
    }
    if (in_order == rows.size()) return order;
    std::vector<decltype(make(rows.front()))> keys;
    keys.reserve(rows.size());
    for (const auto& r : rows) keys.push_back(make(r));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return before(compare(keys[a], keys[b]), ascending); });
    return order;
}
template <class Row, class Make, class Compare>
std::vector<size_t> order_by_key(const TableRows<Row>& rows, bool ascending, Make make, Compare compare) {
    return order_by_key(rows.all(), ascending, make, compare);
}

// The rank-key path, for tables whose frames sort often and whose keys are
// dear to compare (the Jobs table): each row's dense rank in a column's
// ascending order (0 for the least key, equal keys sharing one) is worked
// out once per rows, and a sort then compares integers only.

// Ranks from (key, row) pairs under `less`, a strict weak order: the pairs
// are sorted side by side, in one compact array; rank[row] is written for
// every pair.
template <class K, class Less>
void ranks_by_key(std::vector<std::pair<K, uint32_t>> entries, Less less, std::vector<uint32_t>& rank) {
    const auto by_key = [&](const auto& a, const auto& b) { return less(a.first, b.first); };
    // Rows often come in the column's order already (Slurm lists by id).
    if (!std::is_sorted(entries.begin(), entries.end(), by_key)) std::sort(entries.begin(), entries.end(), by_key);
    rank.assign(entries.size(), 0);
    uint32_t r = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && less(entries[i - 1].first, entries[i].first)) ++r;
        rank[entries[i].second] = r;
    }
}

// Ranks of the texts text_of(0) to text_of(n - 1) in byte order, worked out
// on their distinct values: a column such as a state holds few of them.
template <class Get>
void ranks_of_texts(size_t n, Get text_of, std::vector<uint32_t>& rank) {
    std::unordered_map<std::string_view, uint32_t> distinct;
    std::vector<uint32_t> value(n);
    for (uint32_t i = 0; i < n; ++i)
        value[i] = distinct.try_emplace(text_of(i), uint32_t(distinct.size())).first->second;
    std::vector<std::pair<std::string_view, uint32_t>> entries(distinct.begin(), distinct.end());
    std::vector<uint32_t> distinct_rank;
    ranks_by_key(std::move(entries), std::less<std::string_view>(), distinct_rank);
    rank.resize(n);
    for (uint32_t i = 0; i < n; ++i) rank[i] = distinct_rank[value[i]];
}

// `rows` (indices into the ranked rows) stably sorted by their ranks in the
// direction asked: a counting sort, in linear time.
void order_by_rank(std::vector<size_t>& rows, const std::vector<uint32_t>& rank, bool ascending);

// A header text with the sort mark of a sorted column: "+" ascending,
// "-" descending.
std::string header_text(std::string_view header, bool sorted, bool ascending);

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
// the header of column `sorted` marked by header_text, panel background,
// highlighted row in text on surface-high, no border, no highlight symbol.
// The selection is corrected (cleared on an empty table, pulled back to
// the last row) before the widget keeps it visible. `cells` gives the
// cells of display row i.
void render_table(tui::Buffer& buf, tui::Rect area, tui::TableState& table, const std::vector<Column>& columns,
                  int sorted, bool ascending, size_t rows, const std::function<std::vector<tui::Line>(size_t)>& cells);

// render_table with the column and direction of `sort`.
template <class C>
void render_table(tui::Buffer& buf, tui::Rect area, tui::TableState& table, const std::vector<Column>& columns,
                  const SortOrder<C>& sort, size_t rows, const std::function<std::vector<tui::Line>(size_t)>& cells) {
    render_table(buf, area, table, columns, sort.index(), sort.ascending, rows, cells);
}

// One line on a surface background across the whole area's width.
void render_bar(tui::Buffer& buf, tui::Rect area, std::vector<tui::Span> spans);

// The bar's row and the table's area below it.
struct BarAndTable {
    tui::Rect bar;
    tui::Rect table;
};
BarAndTable split_bar_and_table(tui::Rect area);

}  // namespace sortable_table
}  // namespace kelvane
