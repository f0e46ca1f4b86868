// Widgets: block, paragraph, table, sparkline, clear. Each renders into a
// Buffer inside a given area; nothing is drawn outside that area.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tui/buffer.h"
#include "tui/layout.h"

namespace kelvane::tui {

enum Borders : uint8_t {
    BORDER_NONE = 0,
    BORDER_TOP = 1,
    BORDER_RIGHT = 2,
    BORDER_BOTTOM = 4,
    BORDER_LEFT = 8,
    BORDER_ALL = 15,
};

enum class BorderType { Plain, Rounded };

// A box: optional borders (plain ─│┌┐└┘ or rounded ╭╮╰╯), titles drawn on
// the top or bottom border, and a style filling the whole area. Titles sit
// between the corners, cut at the right corner; titles of one edge with the
// same alignment follow one another one blank apart. A title patches its
// style over the border's, so a title without colours takes the border's.
// Without a border on its edge a title still takes that row from inner().
struct Block {
    uint8_t borders = BORDER_NONE;
    BorderType border_type = BorderType::Plain;
    Style border_style;
    Style style;  // fills the whole area (background) before anything else
    struct Title {
        Line line;
        bool bottom = false;  // drawn on the bottom border instead of the top
    };
    std::vector<Title> titles;  // left-aligned unless the line says otherwise
    uint16_t padding_left = 0, padding_right = 0, padding_top = 0, padding_bottom = 0;

    // The area left inside the borders and padding.
    Rect inner(Rect area) const;
    void render(Rect area, Buffer& buf) const;
};

// Styled lines, optionally wrapped at word boundaries, aligned per line,
// with a vertical scroll offset (in rows after wrapping). Wrapping is greedy:
// a line's leading spaces stay on its first row, the blanks where a row
// breaks are dropped, and a word longer than a row is cut by graphemes.
struct Paragraph {
    std::vector<Line> lines;
    Style style;  // patched under every line; also fills the area
    std::optional<Block> block;
    bool wrap = false;
    bool trim = false;                      // when wrapping: also drop the leading spaces of each line
    Alignment alignment = Alignment::Left;  // default for lines that keep Left
    uint16_t scroll_y = 0;

    void render(Rect area, Buffer& buf) const;
    // Rows the text takes at this width (after wrapping).
    size_t line_count(uint16_t width) const;
};

// Column widths of a table.
struct ColumnWidth {
    enum class Kind { Exact, AtLeast } kind = Kind::Exact;
    uint16_t width = 0;
    static ColumnWidth exactly(uint16_t w) { return {Kind::Exact, w}; }
    static ColumnWidth at_least(uint16_t w) { return {Kind::AtLeast, w}; }
};

struct Row {
    std::vector<Line> cells;
    Style style;
    uint16_t height = 1;
};

// Selection of a table: the highlighted index (into the rows as drawn) and
// the index of the first row shown.
struct TableState {
    std::optional<size_t> selected;
    size_t offset = 0;
};

// A table with a header row, columns separated by `column_spacing` blanks.
// Exact columns get their width; AtLeast columns get their minimum and
// share what is left equally (remainder to the leftmost); when the width is
// too small, columns are cut from the right. Rows are pulled through
// `row_at` so only the rows on screen are built. Rendering with a state
// corrects it: a selection beyond the last row moves to the last row, the
// offset keeps the selected row visible (scrolling as little as needed) and
// never passes the last row; with no rows nothing is selected and the
// offset is 0. The highlight style covers the whole row, gaps included.
struct Table {
    std::optional<Row> header;
    uint16_t header_bottom_margin = 0;
    std::vector<ColumnWidth> widths;
    uint16_t column_spacing = 1;
    size_t row_count = 0;
    std::function<Row(size_t)> row_at;
    Style style;                   // fills the area
    Style highlight_style;         // patched over the selected row
    std::string highlight_symbol;  // drawn before the selected row ("" = none, no column reserved)
    std::optional<Block> block;

    void set_rows(std::vector<Row> rows);  // convenience: owns the rows
    // Column x offsets and widths for a table body of this width.
    std::vector<std::pair<uint16_t, uint16_t>> column_layout(uint16_t width) const;
    void render(Rect area, Buffer& buf, TableState& state) const;
    void render(Rect area, Buffer& buf) const;

private:
    std::shared_ptr<std::vector<Row>> owned_;
};

// Bars of eight block levels (▁▂▃▄▅▆▇█) from left to right, one column per
// value (the first area.width values), scaled so the largest value shown
// (or `max` when set; larger values are cut to it) is a full column of
// `area.height` rows; a bar is value * height * 8 / max eighths of a row,
// rounded down. All-zero data draws nothing.
struct Sparkline {
    std::vector<uint64_t> data;
    std::optional<uint64_t> max;
    Style style;
    std::optional<Block> block;
    void render(Rect area, Buffer& buf) const;
};

// Blanks the area (every cell reset), for popups drawn over other content.
struct Clear {
    void render(Rect area, Buffer& buf) const;
};

}  // namespace kelvane::tui
