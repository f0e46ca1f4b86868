// The multi-line text editor widget.
#include "tui/text_area.h"

#include <algorithm>
#include <string>

#include "text/text.h"

namespace kelvane::tui {

namespace {

// Tab stops every four columns: a tab at column 5 spans 3 cells and ends at column 8.
constexpr size_t TAB_WIDTH = 4;

// Byte offset where grapheme `col` of the line begins (the line's length
// when col is at or past its end).
size_t byte_at(std::string_view line, size_t col) {
    // Steps over col graphemes or stops at the line's end; position is then the byte offset. For
    // example, col 2 in "aé b" gives 3, because é takes two bytes.
    text::GraphemeCursor cur(line);
    text::Grapheme g;
    for (size_t n = 0; n < col && cur.next(g); ++n) {
    }
    return cur.position();
}

size_t grapheme_count(std::string_view s) {
    text::GraphemeCursor cur(s);
    text::Grapheme g;
    size_t n = 0;
    while (cur.next(g)) ++n;
    return n;
}

// Only the grapheme's first code point is checked, so a space carrying combining marks counts as
// blank.
bool is_blank(const text::Grapheme& g) {
    size_t pos = 0;
    return text::is_white_space(text::next_code_point(g.bytes, pos));
}

// Walks the graphemes of a line with their display column and width (a tab
// reaches the next tab stop; a zero-width grapheme still takes one cell so
// the cursor can sit on it). fn(grapheme, x, width) returns false to stop.
template <class Fn>
void walk_cells(std::string_view line, Fn&& fn) {
    text::GraphemeCursor cur(line);
    text::Grapheme g;
    size_t x = 0;
    while (cur.next(g)) {
        // A tab's width depends on x, so a line must be walked from its start: a tab at x 5 gets 4
        // - 5 % 4 = 3.
        const size_t w = g.bytes == "\t" ? TAB_WIDTH - x % TAB_WIDTH : size_t(std::max(g.width, 1));
        if (!fn(g, x, w)) return;
        x += w;
    }
}

// Gives the display column where grapheme col begins. At or past the end it gives the line's full
// width, the x left after the last cell. For example, "\tab" with col 1 gives 4.
size_t display_column(std::string_view line, size_t col) {
    size_t x = 0, n = 0;
    walk_cells(line, [&](const text::Grapheme&, size_t gx, size_t w) {
        if (n == col) {
            x = gx;
            return false;
        }
        ++n;
        x = gx + w;
        return true;
    });
    return x;
}

std::string utf8_of(char32_t c) {
    std::string s;
    text::append_utf8(s, c);
    return s;
}

// C0 controls, DEL and the C1 range.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

// Splits on '\n' only and yields one more line than there are line feeds. "a\nb\n" gives "a", "b"
// and an empty line, and an empty text gives one empty line, so lines_ is never empty.
std::vector<std::string> split_lf(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) break;
        lines.emplace_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace

// One empty line, because every method indexes lines_[row_] and uses lines_.size() - 1.
TextArea::TextArea() : lines_{std::string()} {}

TextArea::TextArea(std::string_view text) : lines_(split_lf(text)) {}

TextArea::TextArea(std::vector<std::string> lines) : lines_(std::move(lines)) {
    if (lines_.empty()) lines_.emplace_back();
}

std::string TextArea::text() const { return text::join(lines_, "\n"); }

// Columns such as col_ count graphemes, not bytes or display cells.
size_t TextArea::line_length(size_t row) const { return grapheme_count(lines_[row]); }

void TextArea::move_cursor_to(size_t row, size_t col) {
    row_ = std::min(row, lines_.size() - 1);
    col_ = std::min(col, line_length(row_));
}

void TextArea::move_to_end() {
    row_ = lines_.size() - 1;
    col_ = line_length(row_);
}

// Positions here are byte offsets, and from must not come after to. For example, from {0,1} to
// {2,2} over "abc", "de", "fgh" gives "bc\nde\nfg".
std::string TextArea::text_between(Position from, Position to) const {
    if (from.row == to.row) return lines_[from.row].substr(from.byte, to.byte - from.byte);
    std::string out = lines_[from.row].substr(from.byte);
    for (size_t r = from.row + 1; r < to.row; ++r) out.append("\n").append(lines_[r]);
    return out.append("\n").append(std::string_view(lines_[to.row]).substr(0, to.byte));
}

TextArea::Position TextArea::splice(Position from, Position to, std::string_view text) {
    // The tail is copied before the erase, which can remove its line.
    std::string after = lines_[to.row].substr(to.byte);
    lines_.erase(lines_.begin() + std::ptrdiff_t(from.row + 1), lines_.begin() + std::ptrdiff_t(to.row + 1));
    std::string& first = lines_[from.row];
    first.erase(from.byte);
    std::vector<std::string> parts = split_lf(text);
    first += parts.front();
    // Taken before the tail is appended, so end marks the join between the inserted text and the
    // old tail.
    Position end{from.row, first.size()};
    if (parts.size() > 1) {
        end = {from.row + parts.size() - 1, parts.back().size()};
        lines_.insert(lines_.begin() + std::ptrdiff_t(from.row + 1), std::make_move_iterator(parts.begin() + 1),
                      std::make_move_iterator(parts.end()));
    }
    lines_[end.row] += after;
    return end;
}

// Only removed text counts toward UNDO_BYTES; inserted text is not stored, because undo splices
// over its range by position.
void TextArea::remember(Edit edit) {
    if (edit.removed.size() > UNDO_BYTES) {
        // Too large to keep: the edits before it cannot be undone either.
        undo_.clear();
        undo_bytes_ = 0;
        return;
    }
    undo_bytes_ += edit.removed.size();
    undo_.push_back(std::move(edit));
    // Drops the oldest edits until both limits hold; the oldest go first because each edit's
    // positions assume every later one was undone before it.
    while (undo_.size() > UNDO_LIMIT || undo_bytes_ > UNDO_BYTES) {
        undo_bytes_ -= undo_.front().removed.size();
        undo_.pop_front();
    }
}

TextArea::Position TextArea::replace(Position from, Position to, std::string_view text) {
    // The cursor from before the edit is stored so that undo can put it back.
    Edit edit{from, text_between(from, to), {}, {row_, col_}};
    edit.inserted_end = splice(from, to, text);
    const Position end = edit.inserted_end;
    remember(std::move(edit));
    return end;
}

bool TextArea::undo() {
    if (undo_.empty()) return false;
    Edit e = std::move(undo_.back());
    undo_.pop_back();
    undo_bytes_ -= e.removed.size();
    // Splicing the removed text over the inserted range restores the text. Edits are undone newest
    // first, so the stored positions still fit. No redo entry is kept.
    splice(e.at, e.inserted_end, e.removed);
    row_ = e.cursor.first;
    col_ = e.cursor.second;
    return true;
}

void TextArea::set_cursor_at_byte(size_t row, size_t byte) {
    row_ = row;
    col_ = grapheme_count(std::string_view(lines_[row]).substr(0, byte));
}

bool TextArea::insert_at_cursor(std::string_view text) {
    // An empty insert records no undo entry and reports no change.
    if (text.empty()) return false;
    const Position at{row_, byte_at(lines_[row_], col_)};
    const Position end = replace(at, at, text);
    set_cursor_at_byte(end.row, end.byte);
    return true;
}

bool TextArea::insert_str(std::string_view text) {
    // Line ends are normalised before the split on '\n', and invalid UTF-8 goes through
    // lossy_utf8, so the grapheme walks get valid text.
    std::string clean = text::normalise_line_ends(text);
    if (!text::is_valid_utf8(clean)) clean = text::lossy_utf8(clean);
    return insert_at_cursor(clean);
}

bool TextArea::join_with_next(size_t row) {
    if (row + 1 >= lines_.size()) return false;
    // The row's byte length is where the next line's text lands, so removing the range up to the
    // next line's start deletes just the line feed.
    const size_t joint = lines_[row].size();
    replace({row, joint}, {row + 1, 0}, "");
    set_cursor_at_byte(row, joint);
    return true;
}

bool TextArea::erase_bytes(size_t from, size_t to) {
    // An empty range changes nothing and records no undo entry.
    if (from >= to) return false;
    replace({row_, from}, {row_, to}, "");
    set_cursor_at_byte(row_, from);
    return true;
}

bool TextArea::delete_before() {
    // At a line's start, backspace joins the line onto the previous one; on the first line it does
    // nothing.
    if (col_ == 0) return row_ > 0 && join_with_next(row_ - 1);
    const std::string& line = lines_[row_];
    // Erases exactly one grapheme, so a base letter goes together with its combining marks.
    return erase_bytes(byte_at(line, col_ - 1), byte_at(line, col_));
}

bool TextArea::delete_at() {
    const std::string& line = lines_[row_];
    if (col_ >= line_length(row_)) return join_with_next(row_);
    return erase_bytes(byte_at(line, col_), byte_at(line, col_ + 1));
}

bool TextArea::delete_word_before() {
    if (col_ == 0) return row_ > 0 && join_with_next(row_ - 1);
    const std::string& line = lines_[row_];
    const size_t end = byte_at(line, col_);
    const std::vector<text::Grapheme> gs = text::graphemes(std::string_view(line).substr(0, end));
    size_t i = gs.size();
    while (i > 0 && is_blank(gs[i - 1])) --i;
    while (i > 0 && !is_blank(gs[i - 1])) --i;
    // The graphemes view the line's own bytes, so pointer difference gives the byte offset.
    const size_t start = i < gs.size() ? size_t(gs[i].bytes.data() - line.data()) : end;
    return erase_bytes(start, end);
}

bool TextArea::kill_to_end() {
    const std::string& line = lines_[row_];
    // At the line's end, the following line feed is removed instead.
    if (col_ >= line_length(row_)) return join_with_next(row_);
    return erase_bytes(byte_at(line, col_), line.size());
}

void TextArea::move_vertically(long delta) {
    const long last = long(lines_.size()) - 1;
    // Done in signed arithmetic, so moving up from row 0 clamps to 0 instead of wrapping.
    row_ = size_t(std::clamp(long(row_) + delta, 0L, last));
    col_ = std::min(col_, line_length(row_));
}

bool TextArea::input(const KeyEvent& key) {
    // The return value is true only when the text changed; cursor moves return false.
    if (key.kind == KeyEventKind::Release) return false;
    const bool ctrl = key.has(KMOD_CONTROL);
    const bool alt = key.has(KMOD_ALT);
    // The page size comes from the last render's height, at least 1 so that paging moves before
    // the first render.
    const long page = long(std::max<uint16_t>(page_height_, 1));
    switch (key.code) {
        case KeyCode::Char:
            if (ctrl) {
                switch (key.ch) {
                    case U'a': col_ = 0; return false;
                    case U'e': col_ = line_length(row_); return false;
                    case U'k': return kill_to_end();
                    case U'w': return delete_word_before();
                    case U'u': return undo();
                    default: return false;
                }
            }
            // Alt and Super combinations and control characters are not inserted.
            if (alt || key.has(KMOD_SUPER) || is_control(key.ch)) return false;
            return insert_at_cursor(utf8_of(key.ch));
        case KeyCode::Tab: return insert_at_cursor("\t");
        case KeyCode::Enter: return insert_at_cursor("\n");
        case KeyCode::Backspace: return (ctrl || alt) ? delete_word_before() : delete_before();
        case KeyCode::Delete: return delete_at();
        case KeyCode::Left:
            if (col_ > 0) {
                --col_;
            } else if (row_ > 0) {
                --row_;
                col_ = line_length(row_);
            }
            return false;
        case KeyCode::Right:
            if (col_ < line_length(row_)) {
                ++col_;
            } else if (row_ + 1 < lines_.size()) {
                ++row_;
                col_ = 0;
            }
            return false;
        case KeyCode::Up: move_vertically(-1); return false;
        case KeyCode::Down: move_vertically(1); return false;
        case KeyCode::PageUp: move_vertically(-page); return false;
        case KeyCode::PageDown: move_vertically(page); return false;
        case KeyCode::Home:
            if (ctrl) row_ = 0;
            col_ = 0;
            return false;
        case KeyCode::End:
            if (ctrl) row_ = lines_.size() - 1;
            col_ = line_length(row_);
            return false;
        default: return false;
    }
}

void TextArea::scroll_view(int lines, uint16_t view_height) {
    // Negated in 64 bits, so the most negative int gives its magnitude without overflow.
    const size_t step = size_t(lines < 0 ? -int64_t(lines) : int64_t(lines));
    if (lines < 0) view_top_ = view_top_ > step ? view_top_ - step : 0;
    else view_top_ = view_top_ > SIZE_MAX - step ? SIZE_MAX : view_top_ + step;
    const size_t height = std::max<uint16_t>(view_height, 1);
    // The first and last visible rows, clamped to the text. For example, view_top_ 10, height 5
    // and 100 lines give rows 10 to 14; the cursor is moved into them so that render keeps the
    // scroll.
    const size_t first = std::min<size_t>(view_top_, lines_.size() - 1);
    const size_t last = std::min<size_t>(view_top_ + std::min(height - 1, SIZE_MAX - view_top_), lines_.size() - 1);
    if (row_ < first) {
        move_cursor_to(first, col_);
    } else if (row_ > last) {
        move_cursor_to(last, col_);
    }
}

void TextArea::render(Rect area, Buffer& buf) {
    if (block) {
        block->render(area, buf);
        area = block->inner(area);
    }
    if (area.empty()) return;
    // Stored for PageUp and PageDown in input.
    page_height_ = area.height;
    buf.set_style(area, style);

    // Keep the cursor's row in view.
    if (row_ < view_top_) {
        view_top_ = row_;
    } else if (row_ - view_top_ >= area.height) {
        view_top_ = row_ - area.height + 1;
    }

    size_t gutter = 0;
    int digits = 0;
    if (line_numbers) {
        // The gutter holds the digits of the line count plus one space: 120 lines give 3 digits
        // and width 4, clamped to the area width.
        for (size_t n = lines_.size(); n > 0; n /= 10) ++digits;
        gutter = size_t(digits) + 1;
    }
    const uint16_t gutter_w = uint16_t(std::min<size_t>(gutter, area.width));
    const uint16_t text_x = uint16_t(area.x + gutter_w);
    const uint16_t text_w = uint16_t(area.width - gutter_w);

    // Keep the cursor's column in view.
    const size_t cursor_x = display_column(lines_[row_], col_);
    // h_offset_ scrolls in display columns: cursor_x 30, text_w 20 and offset 0 give offset 11, so
    // the cursor sits in the last column.
    if (cursor_x < h_offset_) {
        h_offset_ = cursor_x;
    } else if (text_w > 0 && cursor_x >= h_offset_ + text_w) {
        h_offset_ = cursor_x - text_w + 1;
    }

    for (uint16_t i = 0; i < area.height; ++i) {
        // Written as a subtraction so that view_top_ + i cannot overflow.
        if (view_top_ >= lines_.size() || i >= lines_.size() - view_top_) break;
        const size_t li = view_top_ + i;
        const uint16_t y = uint16_t(area.y + i);
        if (line_numbers) {
            const std::string n = std::to_string(li + 1);
            const std::string label = std::string(size_t(digits) - n.size(), ' ') + n + ' ';
            buf.set_stringn(area.x, y, label, gutter_w, line_number_style);
        }
        walk_cells(lines_[li], [&](const text::Grapheme& g, size_t x, size_t w) {
            if (x >= h_offset_ + text_w) return false;
            // Only graphemes wholly inside the visible columns are drawn; tabs and a wide grapheme
            // cut by an edge leave styled blanks.
            if (x >= h_offset_ && x + w <= h_offset_ + text_w && g.bytes != "\t") {
                buf.set_stringn(uint16_t(text_x + (x - h_offset_)), y, g.bytes, w, style);
            }
            return true;
        });
        // Styles the cursor's line, then its cell; the column adjustment above keeps cursor_x -
        // h_offset_ below text_w.
        if (li == row_ && text_w > 0) {
            buf.set_style(Rect(text_x, y, text_w, 1), cursor_line_style);
            buf.set_style(Rect(uint16_t(text_x + (cursor_x - h_offset_)), y, 1, 1), cursor_style);
        }
    }
}

}  // namespace kelvane::tui
