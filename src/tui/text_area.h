// A multi-line text editor widget: lines, cursor, undo of the last 50 edits
// (kept as the edits, not copies of the text, within UNDO_BYTES of removed
// text), view scrolling, emacs-style keys, optional line numbers and styles.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/buffer.h"
#include "tui/input.h"
#include "tui/widgets.h"

namespace kelvane::tui {

class TextArea {
public:
    static constexpr size_t UNDO_LIMIT = 50;
    // The most text that the kept edits may have removed: older edits are
    // forgotten to stay below it, and an edit that removes more than this
    // alone forgets the whole history (it cannot be undone).
    static constexpr size_t UNDO_BYTES = size_t(8) << 20;

    TextArea();  // one empty line
    // The lines of a text: split at every line feed only (a carriage return
    // stays in its line, a final line feed gives a final empty line, "" gives
    // one empty line). Cursor at (0, 0), view at the top, no undo history.
    explicit TextArea(std::string_view text);
    explicit TextArea(std::vector<std::string> lines);

    const std::vector<std::string>& lines() const { return lines_; }
    std::string text() const;  // lines joined with "\n"

    // Cursor as (row, column counted in graphemes).
    std::pair<size_t, size_t> cursor() const { return {row_, col_}; }
    void move_cursor_to(size_t row, size_t col);  // clamped
    void move_to_end();                           // end of the last line

    // Handles one key. Returns true when the text changed. Keys:
    // printable chars insert (Tab inserts a tab; control characters and
    // keys with Ctrl, Alt or Super are never typed); Enter splits the line;
    // Backspace/Delete (joining lines at the edges); arrows (Left/Right cross
    // line ends, Up/Down clamp the column), Home/End (with Ctrl: start/end of
    // the text), PageUp/PageDown (by the height of the last render);
    // Ctrl+A/Ctrl+E start/end of line; Ctrl+K kill to end of line (joins the
    // next line at the end); Ctrl+W, Alt+Backspace or Ctrl+Backspace delete
    // the word before the cursor (white space, then non-blank characters; at
    // the start of a line it joins the line above); Ctrl+U undo (up to 50
    // edits, one per edit, within UNDO_BYTES). Other keys change nothing.
    bool input(const KeyEvent& key);
    // Inserts text at the cursor (line feeds split lines; "\r\n" and a lone
    // "\r" count as one line feed; invalid UTF-8 becomes U+FFFD); one undo
    // step. Returns true when anything was inserted.
    bool insert_str(std::string_view text);
    bool undo();

    // View: the first line shown, any line of the text. The view follows
    // the cursor when drawing (it keeps the cursor's row visible);
    // scroll_view moves it by lines (negative up), stopping at 0, and then
    // moves the cursor into the view when it falls outside.
    size_t view_top() const { return view_top_; }
    void scroll_view(int lines, uint16_t view_height);
    void set_view_top(size_t top) { view_top_ = top; }

    // Look.
    Style style;  // text
    Style cursor_style = Style{}.add(MOD_REVERSED);
    Style cursor_line_style;  // patched over the cursor's row ({} = no change)
    bool line_numbers = false;
    Style line_number_style;
    std::optional<Block> block;

    // Draws the visible lines (with line numbers when on: right-aligned to
    // the width of the largest number, then a space), the cursor cell and
    // the cursor line (its text part). A tab is shown as spaces up to the
    // next multiple of four columns. Adjusts the view, vertically and
    // horizontally, so the cursor stays visible, hence non-const (a view the
    // caller set stays while the cursor is in it).
    void render(Rect area, Buffer& buf);

private:
    // A place in the text: a line and a byte offset in it.
    struct Position {
        size_t row = 0, byte = 0;
    };
    // One edit, as undo needs it: at `at`, `removed` was taken out and text
    // ending at `inserted_end` was put in; the cursor was at `cursor`.
    struct Edit {
        Position at;
        std::string removed;  // lines joined with "\n"
        Position inserted_end;
        std::pair<size_t, size_t> cursor;
    };

    size_t line_length(size_t row) const;  // in graphemes
    void set_cursor_at_byte(size_t row, size_t byte);
    // Replaces the text from `from` to `to` by `text` (line feeds split
    // lines), keeping the edit for undo; returns where the new text ends.
    Position replace(Position from, Position to, std::string_view text);
    // The same without an undo record.
    Position splice(Position from, Position to, std::string_view text);
    std::string text_between(Position from, Position to) const;
    void remember(Edit edit);
    // Edits: each is one undo step and returns whether the text changed.
    bool insert_at_cursor(std::string_view text);
    bool join_with_next(size_t row);
    bool erase_bytes(size_t from, size_t to);  // on the cursor's row
    bool delete_before();
    bool delete_at();
    bool delete_word_before();
    bool kill_to_end();
    void move_vertically(long delta);

    std::vector<std::string> lines_;
    size_t row_ = 0, col_ = 0;  // col_ in graphemes
    size_t view_top_ = 0;
    uint16_t page_height_ = 0;  // text rows at the last render (PageUp/PageDown)
    size_t h_offset_ = 0;       // first display column shown
    std::deque<Edit> undo_;
    size_t undo_bytes_ = 0;  // removed text held by undo_
};

}  // namespace kelvane::tui
