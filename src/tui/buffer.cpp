// Rectangles, cells and the cell buffer.
#include "tui/buffer.h"

#include <algorithm>

#include "text/text.h"

namespace kelvane::tui {

namespace {

// Adds in 32 bits and clamps, so 65530 + 10 gives 65535 rather than wrapping to 4.
uint16_t saturated_sum(uint16_t a, uint16_t b) {
    return static_cast<uint16_t>(std::min<uint32_t>(uint32_t(a) + b, 65535u));
}

}  // namespace

// ------------------------------------------------------------------- Rect

uint16_t Rect::right() const { return saturated_sum(x, width); }
uint16_t Rect::bottom() const { return saturated_sum(y, height); }

// The range is half-open: a cell at right() or bottom() is outside, and a rect with zero width or
// height contains no cell.
bool Rect::contains(uint16_t col, uint16_t row) const {
    return col >= x && col < right() && row >= y && row < bottom();
}

Rect Rect::intersection(const Rect& other) const {
    uint16_t x1 = std::max(x, other.x), y1 = std::max(y, other.y);
    uint16_t x2 = std::min(right(), other.right()), y2 = std::min(bottom(), other.bottom());
    // Disjoint rects give a zero size. For example, (0,0,10,5) and (20,0,5,5) give x1 = 20 and x2
    // = 10, so the width is 0.
    return Rect(x1, y1, x2 > x1 ? uint16_t(x2 - x1) : 0, y2 > y1 ? uint16_t(y2 - y1) : 0);
}

Rect Rect::inner(uint16_t margin_h, uint16_t margin_v) const {
    // The margins are doubled in 32 bits so that 2 * margin cannot wrap. A margin too large for
    // the size gives 0; for example, width 5 with margin_h 3 gives w = 0.
    uint32_t w = width >= 2u * margin_h ? width - 2u * margin_h : 0;
    uint32_t h = height >= 2u * margin_v ? height - 2u * margin_v : 0;
    // The origin is capped at the right or bottom edge, so a collapsed rect stays on that edge
    // instead of moving outside it.
    uint16_t nx = std::min(saturated_sum(x, margin_h), right());
    uint16_t ny = std::min(saturated_sum(y, margin_v), bottom());
    return Rect(nx, ny, uint16_t(w), uint16_t(h));
}

// ------------------------------------------------------------------- Cell

void Cell::set_style(const Style& s) {
    if (s.fg) fg = *s.fg;
    if (s.bg) bg = *s.bg;
    // The added bits are applied first and the removed bits last, so a bit named in both
    // sub_modifier and add_modifier ends up cleared.
    modifier = uint16_t((modifier | s.add_modifier) & ~s.sub_modifier);
}

Style Cell::style() const {
    Style s;
    s.fg = fg;
    s.bg = bg;
    // The cell's modifiers come back as add_modifier only. Patching this style onto another cell
    // can set bits there but never clears any.
    s.add_modifier = modifier;
    return s;
}

void Cell::reset() {
    symbol.assign(1, ' ');
    fg = Color::reset();
    bg = Color::reset();
    modifier = 0;
    skip = false;
}

size_t Span::width() const { return text::display_width(content); }

size_t Line::width() const {
    size_t w = 0;
    for (const auto& s : spans) w += s.width();
    return w;
}

// ----------------------------------------------------------------- Buffer

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

size_t Buffer::index_of(uint16_t x, uint16_t y) const {
    // The caller must ensure that (x, y) lies inside area_; nothing here checks it.
    return size_t(y - area_.y) * area_.width + size_t(x - area_.x);
}

Cell& Buffer::at(uint16_t x, uint16_t y) {
    if (!area_.contains(x, y)) {
        // The scratch cell is blanked on each out-of-area access, so a write through it is never
        // seen by the next caller.
        scratch_.reset();
        return scratch_;
    }
    return cells_[index_of(x, y)];
}

const Cell& Buffer::at(uint16_t x, uint16_t y) const {
    if (!area_.contains(x, y)) return scratch_;
    return cells_[index_of(x, y)];
}

void Buffer::reset() {
    for (auto& c : cells_) c.reset();
}

void Buffer::resize(Rect area) {
    area_ = area;
    // The old content is dropped even when the new area overlaps the old one.
    cells_.assign(area.area(), Cell{});
}

void Buffer::set_style(Rect area, const Style& style) {
    Rect r = area_.intersection(area);
    for (uint16_t y = r.y; y < r.bottom(); ++y)
        for (uint16_t x = r.x; x < r.right(); ++x) cells_[index_of(x, y)].set_style(style);
}

void Buffer::break_wide_at(uint16_t x, uint16_t y) {
    Cell& c = cells_[index_of(x, y)];
    // (x, y) is the tail of a wide grapheme, so its head, which is about to lose its second half,
    // is blanked.
    if (c.skip && x > area_.x) {
        Cell& head = cells_[index_of(uint16_t(x - 1), y)];
        head.symbol.assign(1, ' ');
    }
    if (x + 1 < area_.right()) {
        Cell& next = cells_[index_of(uint16_t(x + 1), y)];
        // The next cell is the tail of a grapheme whose head is being overwritten. It becomes an
        // ordinary blank so that it is drawn again.
        if (next.skip) {
            next.symbol.assign(1, ' ');
            next.skip = false;
        }
    }
}

void Buffer::clear_area(Rect area) {
    Rect r = area_.intersection(area);
    if (r.empty()) return;
    for (uint16_t y = r.y; y < r.bottom(); ++y) {
        // Both edges are broken before the reset, so a wide grapheme half outside r does not keep
        // an orphaned half.
        break_wide_at(r.x, y);
        break_wide_at(uint16_t(r.right() - 1), y);
        for (uint16_t x = r.x; x < r.right(); ++x) cells_[index_of(x, y)].reset();
    }
}

std::pair<uint16_t, uint16_t> Buffer::write_text(uint16_t x, uint16_t y, std::string_view text, size_t max_width,
                                                 const Style& style, bool& clipped) {
    clipped = false;
    if (!area_.contains(x, y)) {
        clipped = !text.empty();
        return {x, y};
    }
    // Limiting by right() - x before adding keeps SIZE_MAX from set_string from overflowing. For
    // example, x = 5, right 20 and max_width 8 give end = 13.
    const size_t end = x + std::min<size_t>(max_width, size_t(area_.right() - x));
    size_t cx = x;
    Cell* last = nullptr;
    text::GraphemeCursor cursor(text);
    text::Grapheme g;
    while (cursor.next(g)) {
        if (g.width == 0) {
            // A zero-width grapheme joins the one written before it; with
            // none before it in this text there is nothing to join it to.
            if (last) last->symbol.append(g.bytes);
            continue;
        }
        const size_t w = size_t(g.width);
        // A wide grapheme at column 12 with end 13 would need column 13, so writing stops there
        // rather than drawing half of it.
        if (cx + w > end) {
            clipped = true;
            break;
        }
        const auto ux = uint16_t(cx);
        // Both target cells are broken first, so any wide grapheme that overlaps them loses its
        // other half cleanly.
        break_wide_at(ux, y);
        if (w == 2) break_wide_at(uint16_t(ux + 1), y);
        Cell& c = cells_[index_of(ux, y)];
        if (g.clean) c.symbol.assign(g.bytes);
        else c.symbol = text::terminal_safe(g.bytes);
        c.skip = false;
        c.set_style(style);
        if (w == 2) {
            Cell& tail = cells_[index_of(uint16_t(ux + 1), y)];
            tail.symbol.assign(1, ' ');
            tail.skip = true;
            tail.set_style(style);
        }
        // This pointer stays valid because cells_ is never resized while writing; zero-width
        // graphemes append to it.
        last = &c;
        cx += w;
    }
    return {uint16_t(cx), y};
}

std::pair<uint16_t, uint16_t> Buffer::set_stringn(uint16_t x, uint16_t y, std::string_view text, size_t max_width,
                                                  const Style& style) {
    bool clipped;
    return write_text(x, y, text, max_width, style, clipped);
}

std::pair<uint16_t, uint16_t> Buffer::set_string(uint16_t x, uint16_t y, std::string_view text, const Style& style) {
    return set_stringn(x, y, text, SIZE_MAX, style);
}

std::pair<uint16_t, uint16_t> Buffer::set_line(uint16_t x, uint16_t y, const Line& line, uint16_t max_width) {
    size_t remaining = max_width;
    for (const auto& span : line.spans) {
        if (remaining == 0) break;
        bool clipped;
        auto [nx, ny] = write_text(x, y, span.content, remaining, line.style.patch(span.style), clipped);
        // nx - x is the number of cells this span used, so remaining never goes below zero. The
        // span's style is patched over the line style, so the span wins where both set a value.
        remaining -= size_t(nx - x);
        x = nx;
        // A wide grapheme that did not fit ends the line: later spans must
        // not move into the cell it left.
        if (clipped) break;
    }
    return {x, y};
}

std::vector<std::string> Buffer::rows_text() const {
    std::vector<std::string> rows;
    rows.reserve(area_.height);
    for (uint16_t row = 0; row < area_.height; ++row) {
        std::string line;
        for (uint16_t col = 0; col < area_.width; ++col) {
            // Cells are indexed by row-relative position, without index_of. A wide grapheme
            // contributes its symbol once and its skip tail nothing.
            const Cell& c = cells_[size_t(row) * area_.width + col];
            if (!c.skip) line += c.symbol;
        }
        rows.push_back(std::move(line));
    }
    return rows;
}

std::string Buffer::to_debug_string() const {
    std::string out;
    for (const auto& row : rows_text()) {
        // Each row is quoted, so trailing blanks stay visible in test output.
        out += '"';
        out += row;
        out += "\"\n";
    }
    return out;
}

}  // namespace kelvane::tui
