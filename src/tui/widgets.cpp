// Block, paragraph, table, sparkline and clear.
#include "tui/widgets.h"

#include <algorithm>

#include "text/text.h"

namespace kelvane::tui {

namespace {

// Draws one line inside a one-row rectangle with an alignment; a line wider
// than the row starts at its left edge and is cut.
void draw_aligned(Buffer& buf, Rect row, const Line& line, Alignment alignment) {
    if (row.empty()) return;
    const size_t w = line.width();
    uint16_t offset = 0;
    if (w < row.width) {
        if (alignment == Alignment::Center) offset = uint16_t((row.width - w) / 2);
        if (alignment == Alignment::Right) offset = uint16_t(row.width - w);
    }
    buf.set_line(uint16_t(row.x + offset), row.y, line, uint16_t(row.width - offset));
}

// Renders an optional block and returns the area left for the content.
Rect render_block(const std::optional<Block>& block, Rect area, Buffer& buf) {
    if (!block) return area;
    block->render(area, buf);
    return block->inner(area);
}

struct BorderSet {
    const char *horizontal, *vertical, *top_left, *top_right, *bottom_left, *bottom_right;
};
constexpr BorderSet PLAIN{"─", "│", "┌", "┐", "└", "┘"};
constexpr BorderSet ROUNDED{"─", "│", "╭", "╮", "╰", "╯"};

// One grapheme of a line being wrapped, with the span it came from.
struct Piece {
    std::string_view bytes;
    uint16_t width;
    size_t span;
    bool blank;
};

// Turns a run of pieces back into a line with the spans' styles.
Line pieces_to_line(const Line& source, const std::vector<Piece>& pieces) {
    Line out;
    out.spans.clear();
    out.style = source.style;
    out.alignment = source.alignment;
    size_t last_span = SIZE_MAX;
    for (const Piece& p : pieces) {
        if (p.span == last_span) {
            out.spans.back().content.append(p.bytes);
        } else {
            out.spans.emplace_back(std::string(p.bytes), source.spans[p.span].style);
            last_span = p.span;
        }
    }
    return out;
}

bool is_blank_grapheme(std::string_view g) {
    size_t pos = 0;
    char32_t c = text::next_code_point(g, pos);
    return pos == g.size() && text::is_white_space(c);
}

// Greedy word wrap of one line into rows of at most `width` cells. The
// line's own leading blanks stay on its first row (unless `trim`); the
// blanks where a row breaks are dropped; a word longer than a row is cut
// by graphemes.
std::vector<Line> wrap_line(const Line& line, uint16_t width, bool trim) {
    std::vector<Piece> pieces;
    for (size_t s = 0; s < line.spans.size(); ++s) {
        text::GraphemeCursor cur(line.spans[s].content);
        text::Grapheme g;
        while (cur.next(g)) pieces.push_back({g.bytes, uint16_t(g.width), s, is_blank_grapheme(g.bytes)});
    }
    std::vector<Line> rows;
    std::vector<Piece> row;
    size_t row_width = 0;
    bool has_word = false;  // the row holds more than blanks
    auto finish_row = [&] {
        while (!row.empty() && row.back().blank) row.pop_back();
        rows.push_back(pieces_to_line(line, row));
        row.clear();
        row_width = 0;
        has_word = false;
    };
    auto append = [&](const Piece& p) {
        row.push_back(p);
        row_width += p.width;
    };
    bool line_start = true;
    for (size_t i = 0; i < pieces.size();) {
        const bool blank = pieces[i].blank;
        size_t j = i, run_width = 0;
        while (j < pieces.size() && pieces[j].blank == blank) run_width += pieces[j++].width;
        if (blank) {
            // Indentation (kept unless trimming) or the blanks between two
            // words of a row; blanks that would start a continuation row or
            // pass the edge are dropped.
            if (line_start ? !trim : has_word)
                for (size_t k = i; k < j && row_width + pieces[k].width <= width; ++k) append(pieces[k]);
        } else {
            if (has_word && row_width + run_width > width) finish_row();
            for (size_t k = i; k < j; ++k) {
                if (!row.empty() && row_width + pieces[k].width > width) finish_row();
                append(pieces[k]);
            }
            has_word = true;
        }
        line_start = false;
        i = j;
    }
    if (!row.empty() || rows.empty()) rows.push_back(pieces_to_line(line, row));
    return rows;
}

}  // namespace

// ------------------------------------------------------------------ Block

Rect Block::inner(Rect area) const {
    const bool top_row =
        (borders & BORDER_TOP) || std::any_of(titles.begin(), titles.end(), [](const Title& t) { return !t.bottom; });
    const bool bottom_row =
        (borders & BORDER_BOTTOM) || std::any_of(titles.begin(), titles.end(), [](const Title& t) { return t.bottom; });
    uint32_t left = ((borders & BORDER_LEFT) ? 1u : 0u) + padding_left;
    uint32_t right = ((borders & BORDER_RIGHT) ? 1u : 0u) + padding_right;
    uint32_t top = (top_row ? 1u : 0u) + padding_top;
    uint32_t bottom = (bottom_row ? 1u : 0u) + padding_bottom;
    left = std::min<uint32_t>(left, area.width);
    right = std::min<uint32_t>(right, area.width - left);
    top = std::min<uint32_t>(top, area.height);
    bottom = std::min<uint32_t>(bottom, area.height - top);
    return Rect(uint16_t(area.x + left), uint16_t(area.y + top), uint16_t(area.width - left - right),
                uint16_t(area.height - top - bottom));
}

void Block::render(Rect area, Buffer& buf) const {
    area = area.intersection(buf.area());
    if (area.empty()) return;
    buf.set_style(area, style);
    const BorderSet& set = border_type == BorderType::Rounded ? ROUNDED : PLAIN;
    const uint16_t x1 = area.x, y1 = area.y;
    const auto x2 = uint16_t(area.right() - 1), y2 = uint16_t(area.bottom() - 1);
    auto put = [&](uint16_t x, uint16_t y, const char* s) { buf.set_stringn(x, y, s, 1, border_style); };
    if (borders & BORDER_TOP)
        for (uint16_t x = x1; x <= x2; ++x) put(x, y1, set.horizontal);
    if (borders & BORDER_BOTTOM)
        for (uint16_t x = x1; x <= x2; ++x) put(x, y2, set.horizontal);
    if (borders & BORDER_LEFT)
        for (uint16_t y = y1; y <= y2; ++y) put(x1, y, set.vertical);
    if (borders & BORDER_RIGHT)
        for (uint16_t y = y1; y <= y2; ++y) put(x2, y, set.vertical);
    if ((borders & BORDER_TOP) && (borders & BORDER_LEFT)) put(x1, y1, set.top_left);
    if ((borders & BORDER_TOP) && (borders & BORDER_RIGHT)) put(x2, y1, set.top_right);
    if ((borders & BORDER_BOTTOM) && (borders & BORDER_LEFT)) put(x1, y2, set.bottom_left);
    if ((borders & BORDER_BOTTOM) && (borders & BORDER_RIGHT)) put(x2, y2, set.bottom_right);

    // Titles between the corners; titles of one edge and alignment follow
    // one another, one blank apart.
    const uint16_t left = (borders & BORDER_LEFT) ? 1 : 0;
    const uint16_t right = (borders & BORDER_RIGHT) ? 1 : 0;
    if (area.width <= left + right) return;
    for (bool bottom : {false, true}) {
        for (Alignment al : {Alignment::Left, Alignment::Center, Alignment::Right}) {
            Line joined;
            joined.spans.clear();
            for (const Title& t : titles) {
                if (t.bottom != bottom || t.line.alignment != al) continue;
                if (!joined.spans.empty()) joined.spans.emplace_back(" ");
                for (const Span& s : t.line.spans) joined.spans.emplace_back(s.content, t.line.style.patch(s.style));
            }
            if (joined.spans.empty()) continue;
            Rect row(uint16_t(area.x + left), bottom ? y2 : y1, uint16_t(area.width - left - right), 1);
            draw_aligned(buf, row, joined, al);
        }
    }
}

// -------------------------------------------------------------- Paragraph

size_t Paragraph::line_count(uint16_t width) const {
    if (!wrap) return lines.size();
    size_t n = 0;
    for (const Line& l : lines) n += wrap_line(l, width, trim).size();
    return n;
}

void Paragraph::render(Rect area, Buffer& buf) const {
    area = render_block(block, area.intersection(buf.area()), buf);
    if (area.empty()) return;
    buf.set_style(area, style);
    size_t skip = scroll_y;
    uint16_t y = area.y;
    auto draw = [&](const Line& l) {
        if (skip > 0) {
            --skip;
            return true;
        }
        if (y >= area.bottom()) return false;
        draw_aligned(buf, Rect(area.x, y++, area.width, 1), l,
                     l.alignment != Alignment::Left ? l.alignment : alignment);
        return true;
    };
    for (const Line& l : lines) {
        if (!wrap) {
            if (!draw(l)) return;
            continue;
        }
        for (const Line& row : wrap_line(l, area.width, trim))
            if (!draw(row)) return;
    }
}

// ------------------------------------------------------------------ Table

void Table::set_rows(std::vector<Row> rows) {
    owned_ = std::make_shared<std::vector<Row>>(std::move(rows));
    row_count = owned_->size();
    row_at = [rows_ptr = owned_](size_t i) { return (*rows_ptr)[i]; };
}

std::vector<std::pair<uint16_t, uint16_t>> Table::column_layout(uint16_t width) const {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    const size_t n = widths.size();
    if (n == 0) return out;
    const uint32_t start = std::min<uint32_t>(uint32_t(text::display_width(highlight_symbol)), width);
    const uint32_t avail = width - start;
    uint64_t fixed = uint64_t(column_spacing) * (n - 1);
    size_t stretchy = 0;
    for (const auto& w : widths) {
        fixed += w.width;
        if (w.kind == ColumnWidth::Kind::AtLeast) ++stretchy;
    }
    const uint64_t spare = fixed < avail ? avail - fixed : 0;
    uint32_t x = start;
    size_t seen_stretchy = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t w = widths[i].width;
        if (widths[i].kind == ColumnWidth::Kind::AtLeast) {
            w += spare / stretchy + (seen_stretchy < spare % stretchy ? 1 : 0);
            ++seen_stretchy;
        }
        const uint32_t cx = std::min<uint32_t>(x, width);
        const auto cw = uint16_t(std::min<uint64_t>(w, width - cx));
        out.emplace_back(uint16_t(cx), cw);
        x = uint32_t(std::min<uint64_t>(uint64_t(cx) + cw + column_spacing, width));
    }
    return out;
}

namespace {

uint16_t row_height(const Row& r) { return std::max<uint16_t>(r.height, 1); }

void draw_row(Buffer& buf, const Row& row, Rect rect, const std::vector<std::pair<uint16_t, uint16_t>>& cols) {
    buf.set_style(rect, row.style);
    for (size_t c = 0; c < cols.size() && c < row.cells.size(); ++c) {
        auto [cx, cw] = cols[c];
        if (cw == 0) continue;
        const Line& cell = row.cells[c];
        draw_aligned(buf, Rect(uint16_t(rect.x + cx), rect.y, cw, 1), cell, cell.alignment);
    }
}

}  // namespace

void Table::render(Rect area, Buffer& buf, TableState& state) const {
    area = render_block(block, area.intersection(buf.area()), buf);
    const size_t n = row_at ? row_count : 0;
    buf.set_style(area, style);
    const auto cols = column_layout(area.width);

    uint32_t y = area.y;
    if (header && !area.empty()) {
        const uint16_t h = uint16_t(std::min<uint32_t>(row_height(*header), area.bottom() - y));
        draw_row(buf, *header, Rect(area.x, uint16_t(y), area.width, h), cols);
        y = std::min<uint32_t>(y + row_height(*header) + header_bottom_margin, area.bottom());
    }
    const Rect body(area.x, uint16_t(y), area.width, uint16_t(area.bottom() - y));

    // Correct the state: selection within the rows, offset showing it.
    if (n == 0) {
        state.selected.reset();
        state.offset = 0;
        return;
    }
    if (state.selected && *state.selected >= n) state.selected = n - 1;
    state.offset = std::min(state.offset, n - 1);
    if (state.selected) {
        const size_t sel = *state.selected;
        if (sel < state.offset || body.height == 0) {
            state.offset = sel;
        } else {
            // The smallest first row that still shows the selected row whole.
            size_t first = sel;
            uint32_t used = row_height(row_at(sel));
            while (first > state.offset) {
                uint32_t h = row_height(row_at(first - 1));
                if (used + h > body.height) break;
                used += h;
                --first;
            }
            state.offset = first;
        }
    }
    // No blank lines below while rows above are hidden (after the body grew
    // taller, or rows went away): the offset comes back as far as the rows
    // from it to the last still fit. The selected row stays in view.
    // Rows are at least one line high, so only a view near the end can
    // have room left.
    if (n - state.offset < body.height) {
        uint32_t used = 0;
        for (size_t i = state.offset; i < n && used < body.height; ++i) used += row_height(row_at(i));
        while (state.offset > 0 && used < body.height) {
            const uint32_t h = row_height(row_at(state.offset - 1));
            if (used + h > body.height) break;
            used += h;
            --state.offset;
        }
    }

    const std::string_view symbol = highlight_symbol;
    uint32_t ry = body.y;
    for (size_t i = state.offset; i < n && ry < body.bottom(); ++i) {
        Row r = row_at(i);
        const uint16_t h = row_height(r);
        const Rect rect(area.x, uint16_t(ry), area.width, uint16_t(std::min<uint32_t>(h, body.bottom() - ry)));
        draw_row(buf, r, rect, cols);
        if (state.selected && *state.selected == i) {
            if (!symbol.empty()) buf.set_stringn(rect.x, rect.y, symbol, rect.width, r.style);
            buf.set_style(rect, highlight_style);
        }
        ry += h;
    }
}

void Table::render(Rect area, Buffer& buf) const {
    TableState state;
    render(area, buf, state);
}

// -------------------------------------------------------------- Sparkline

void Sparkline::render(Rect area, Buffer& buf) const {
    static constexpr const char* LEVELS[9] = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
    area = render_block(block, area.intersection(buf.area()), buf);
    if (area.empty()) return;
    buf.set_style(area, style);
    const size_t shown = std::min<size_t>(data.size(), area.width);
    uint64_t top = 0;
    if (max) {
        top = *max;
    } else {
        for (size_t i = 0; i < shown; ++i) top = std::max(top, data[i]);
    }
    if (top == 0) return;
    const uint64_t eighths_full = uint64_t(area.height) * 8;
    for (size_t i = 0; i < shown; ++i) {
        // Bar height in eighths of a row, rounded down: value / top of the
        // full height. Computed as a long double only when the integer
        // product could overflow.
        const uint64_t v = std::min(data[i], top);
        uint64_t eighths;
        if (v <= UINT64_MAX / eighths_full) eighths = v * eighths_full / top;
        else
            eighths = static_cast<uint64_t>(static_cast<long double>(v) / static_cast<long double>(top) *
                                            static_cast<long double>(eighths_full));
        eighths = std::min(eighths, eighths_full);
        for (uint16_t row = 0; row < area.height; ++row) {
            const auto y = uint16_t(area.bottom() - 1 - row);
            const uint64_t level = eighths >= 8 ? 8 : eighths;
            eighths -= level;
            buf.set_stringn(uint16_t(area.x + i), y, LEVELS[level], 1, style);
        }
    }
}

// ------------------------------------------------------------------ Clear

void Clear::render(Rect area, Buffer& buf) const { buf.clear_area(area); }

}  // namespace kelvane::tui
