// Rectangles, cells and the cell buffer that every widget draws into.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/style.h"

namespace kelvane::tui {

// A screen rectangle in cells. Sums saturate at 65535: x + width and
// y + height never pass it.
struct Rect {
    uint16_t x = 0, y = 0, width = 0, height = 0;

    constexpr Rect() = default;
    constexpr Rect(uint16_t x_, uint16_t y_, uint16_t w, uint16_t h);  // clamps w/h so sums fit

    uint32_t area() const { return uint32_t(width) * height; }
    bool empty() const { return width == 0 || height == 0; }
    uint16_t left() const { return x; }
    uint16_t top() const { return y; }
    uint16_t right() const;   // x + width, saturated
    uint16_t bottom() const;  // y + height, saturated
    bool contains(uint16_t col, uint16_t row) const;
    Rect intersection(const Rect& other) const;              // empty rect at (max x, max y) when disjoint
    Rect inner(uint16_t margin_h, uint16_t margin_v) const;  // shrunk on every side, never negative
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

constexpr Rect::Rect(uint16_t x_, uint16_t y_, uint16_t w, uint16_t h)
    : x(x_),
      y(y_),
      width(uint16_t(uint32_t(x_) + w > 65535u ? 65535u - x_ : w)),
      height(uint16_t(uint32_t(y_) + h > 65535u ? 65535u - y_ : h)) {}

// One terminal cell: a grapheme cluster (UTF-8, never a control character)
// and its style. The cell after a wide grapheme holds `skip` = true and is
// not written to the terminal.
struct Cell {
    std::string symbol = " ";
    Color fg = Color::reset();
    Color bg = Color::reset();
    uint16_t modifier = 0;
    bool skip = false;

    void set_style(const Style& s);
    Style style() const;
    void reset();
    friend bool operator==(const Cell&, const Cell&) = default;
};

// A run of text with one style.
struct Span {
    std::string content;
    Style style;
    Span() = default;
    Span(std::string c, Style s = {}) : content(std::move(c)), style(s) {}
    Span(const char* c, Style s = {}) : content(c), style(s) {}
    size_t width() const;  // display width in cells
};

enum class Alignment { Left, Center, Right };

// A line of spans, with an optional line-wide style (patched under each span)
// and an alignment used by widgets that draw lines.
struct Line {
    std::vector<Span> spans;
    Style style;
    Alignment alignment = Alignment::Left;
    Line() = default;
    Line(std::string s, Style st = {}) { spans.emplace_back(std::move(s), st); }
    Line(const char* s, Style st = {}) { spans.emplace_back(s, st); }
    Line(std::vector<Span> sp) : spans(std::move(sp)) {}
    size_t width() const;
};

// A grid of cells covering `area`. Writes outside the area are clipped.
class Buffer {
public:
    Buffer() = default;
    explicit Buffer(Rect area);  // blank cells
    const Rect& area() const { return area_; }
    Cell& at(uint16_t x, uint16_t y);  // absolute coordinates inside area()
    const Cell& at(uint16_t x, uint16_t y) const;
    // at() outside the area gives a scratch cell that is never drawn.
    const std::vector<Cell>& content() const { return cells_; }

    void reset();  // every cell blank with default style
    // Every cell of `area` (clipped) blank with default style; a wide
    // grapheme cut in half by the area's edge is blanked too.
    void clear_area(Rect area);
    void resize(Rect area);                         // new area, blank cells
    void set_style(Rect area, const Style& style);  // patch the style of every cell in area

    // Write text at (x, y), at most `max_width` cells wide, clipped to the
    // buffer. Text is sanitised (text::terminal_safe): every C0/C1 control
    // character, DEL and bidirectional formatting character becomes U+FFFD
    // (one cell) and never reaches a cell raw, invalid UTF-8 becomes U+FFFD; a wide grapheme takes two cells and is never split at the
    // clip edge; zero-width marks join the previous grapheme (one at the very
    // start of the text, with nothing to join, is dropped). Returns the
    // (x, y) just after the last written cell.
    std::pair<uint16_t, uint16_t> set_stringn(uint16_t x, uint16_t y, std::string_view text, size_t max_width,
                                              const Style& style);
    std::pair<uint16_t, uint16_t> set_string(uint16_t x, uint16_t y, std::string_view text, const Style& style);
    // Spans one after another, each patched over line.style.
    std::pair<uint16_t, uint16_t> set_line(uint16_t x, uint16_t y, const Line& line, uint16_t max_width);

    // Rows as plain text (one string per row, skip cells omitted): for tests.
    std::vector<std::string> rows_text() const;
    std::string to_debug_string() const;

private:
    size_t index_of(uint16_t x, uint16_t y) const;
    // Blanks the other half of a wide grapheme that a write at (x, y) cuts.
    void break_wide_at(uint16_t x, uint16_t y);
    // set_stringn; `clipped` tells whether text was left out for lack of room.
    std::pair<uint16_t, uint16_t> write_text(uint16_t x, uint16_t y, std::string_view text, size_t max_width,
                                             const Style& style, bool& clipped);
    Rect area_;
    std::vector<Cell> cells_;
    Cell scratch_;
};

}  // namespace kelvane::tui
