/*
 * Tests TextArea, a multi-line editor that holds lines split at line feeds, a cursor as (row,
 * column) and a view top. input applies one key and returns whether the text changed, and
 * insert_str pastes a string as one edit. undo steps back through recorded edits and is bounded
 * both by count and by the bytes those edits keep. render draws the visible rows into a Buffer,
 * following the cursor. Columns count graphemes, not bytes or cells: a combining mark leaves the
 * column alone and a wide character is one step.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tui/text_area.h"
#include "tui_test_util.h"

namespace kelvane::tui {
namespace {

using Cursor = std::pair<size_t, size_t>;

// Key helpers: ch is a typed character with optional modifiers, key a named key, and ctrl a
// character with Control held.
KeyEvent ch(char32_t c, uint8_t mods = KMOD_NONE) { return KeyEvent::chr(c, mods); }
KeyEvent key(KeyCode c, uint8_t mods = KMOD_NONE) { return KeyEvent::key(c, mods); }
KeyEvent ctrl(char32_t c) { return KeyEvent::chr(c, KMOD_CONTROL); }

// One plain key event per code point, for typing a whole string.
std::vector<KeyEvent> typed(std::u32string_view s) {
    std::vector<KeyEvent> keys;
    for (const char32_t c : s) keys.push_back(ch(c));
    return keys;
}

TEST(TextArea, TextIsSplitAtLineFeedsOnly) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // Only \n separates lines, so \r stays in its line and a trailing \n gives an empty last line.
    // text() rebuilds the input exactly.
    const std::vector<Case> cases = {
        {"", {""}}, {"a", {"a"}}, {"a\n", {"a", ""}}, {"a\r\nb", {"a\r", "b"}}, {"\n\n", {"", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TextArea area(c.text);
        EXPECT_EQ(area.lines(), c.lines);
        EXPECT_EQ(area.text(), c.text);
        EXPECT_EQ(area.cursor(), Cursor(0, 0));
    }
    // An empty line list still yields one empty line.
    EXPECT_EQ(TextArea(std::vector<std::string>{}).lines(), std::vector<std::string>{""});
}

TEST(TextArea, KeysEditAndMove) {
    struct Case {
        const char* name;
        std::string text;
        Cursor start;
        std::vector<KeyEvent> keys;
        std::string want_text;
        Cursor want_cursor;
        bool last_changed;  // what the last key reported
    };
    // Only changed text counts, so moves and refused keys report false. Undo puts the cursor back
    // where it was before the undone edit, not where it was when undo was pressed. Word deletes
    // skip blanks first, so "foo bar  " at 9 loses "bar  ", and punctuation goes with the word.
    // Inside a word only the part left of the cursor goes, so "foo bar" at 5 becomes "foo ar".
    const std::vector<Case> cases = {
        // Typing.
        {"type into empty", "", {0, 0}, typed(U"ab"), "ab", {0, 2}, true},
        {"type in the middle", "ad", {0, 1}, typed(U"bc"), "abcd", {0, 3}, true},
        {"shifted letter is typed", "", {0, 0}, {ch('S', KMOD_SHIFT)}, "S", {0, 1}, true},
        {"ctrl letter is not typed", "x", {0, 1}, {ctrl('x')}, "x", {0, 1}, false},
        {"alt letter is not typed", "x", {0, 1}, {ch('f', KMOD_ALT)}, "x", {0, 1}, false},
        {"control character is not typed", "x", {0, 1}, {ch(0x1b)}, "x", {0, 1}, false},
        {"tab inserts a tab", "ab", {0, 1}, {key(KeyCode::Tab)}, "a\tb", {0, 2}, true},
        {"wide characters", "", {0, 0}, typed(U"日本"), "日本", {0, 2}, true},
        {"combining mark joins its letter", "e", {0, 1}, {ch(0x301)}, "e\u0301", {0, 1}, true},
        // Enter.
        {"enter splits", "abcd", {0, 2}, {key(KeyCode::Enter)}, "ab\ncd", {1, 0}, true},
        {"enter at end adds a line", "ab", {0, 2}, {key(KeyCode::Enter)}, "ab\n", {1, 0}, true},
        // Backspace and Delete.
        {"backspace", "abc", {0, 2}, {key(KeyCode::Backspace)}, "ac", {0, 1}, true},
        {"backspace removes a whole grapheme", "e\u0301x", {0, 1}, {key(KeyCode::Backspace)}, "x", {0, 0}, true},
        {"backspace at line start joins", "ab\ncd", {1, 0}, {key(KeyCode::Backspace)}, "abcd", {0, 2}, true},
        {"backspace at text start", "ab", {0, 0}, {key(KeyCode::Backspace)}, "ab", {0, 0}, false},
        {"alt backspace deletes a word", "one two", {0, 7}, {key(KeyCode::Backspace, KMOD_ALT)}, "one ", {0, 4}, true},
        {"delete", "abc", {0, 1}, {key(KeyCode::Delete)}, "ac", {0, 1}, true},
        {"delete at line end joins", "ab\ncd", {0, 2}, {key(KeyCode::Delete)}, "abcd", {0, 2}, true},
        {"delete at text end", "ab", {0, 2}, {key(KeyCode::Delete)}, "ab", {0, 2}, false},
        // Moves.
        {"left crosses to the previous line end", "ab\ncd", {1, 0}, {key(KeyCode::Left)}, "ab\ncd", {0, 2}, false},
        {"left at text start stays", "ab", {0, 0}, {key(KeyCode::Left)}, "ab", {0, 0}, false},
        {"right crosses to the next line", "ab\ncd", {0, 2}, {key(KeyCode::Right)}, "ab\ncd", {1, 0}, false},
        {"right at text end stays", "ab", {0, 2}, {key(KeyCode::Right)}, "ab", {0, 2}, false},
        {"right steps over a wide char", "日本", {0, 0}, {key(KeyCode::Right)}, "日本", {0, 1}, false},
        {"down clamps the column", "abcdef\nab", {0, 5}, {key(KeyCode::Down)}, "abcdef\nab", {1, 2}, false},
        {"up clamps the column", "ab\nabcdef", {1, 5}, {key(KeyCode::Up)}, "ab\nabcdef", {0, 2}, false},
        {"up on the first line stays", "abc", {0, 1}, {key(KeyCode::Up)}, "abc", {0, 1}, false},
        {"down on the last line stays", "abc", {0, 1}, {key(KeyCode::Down)}, "abc", {0, 1}, false},
        {"home", "abc", {0, 2}, {key(KeyCode::Home)}, "abc", {0, 0}, false},
        {"end", "abc", {0, 1}, {key(KeyCode::End)}, "abc", {0, 3}, false},
        {"ctrl-a", "abc", {0, 2}, {ctrl('a')}, "abc", {0, 0}, false},
        {"ctrl-e", "abc", {0, 1}, {ctrl('e')}, "abc", {0, 3}, false},
        {"ctrl-end goes to the text end", "a\nbc", {0, 0}, {key(KeyCode::End, KMOD_CONTROL)}, "a\nbc", {1, 2}, false},
        // Ctrl+K.
        {"kill to end of line", "hello world", {0, 5}, {ctrl('k')}, "hello", {0, 5}, true},
        {"kill at line end joins the next", "ab\ncd", {0, 2}, {ctrl('k')}, "abcd", {0, 2}, true},
        {"kill at text end", "ab", {0, 2}, {ctrl('k')}, "ab", {0, 2}, false},
        // Ctrl+W.
        {"delete word skips blanks first", "foo bar  ", {0, 9}, {ctrl('w')}, "foo ", {0, 4}, true},
        {"delete word takes punctuation with it", "x foo.bar", {0, 9}, {ctrl('w')}, "x ", {0, 2}, true},
        {"delete word inside a word", "foo bar", {0, 5}, {ctrl('w')}, "foo ar", {0, 4}, true},
        {"delete word at line start joins", "ab\ncd", {1, 0}, {ctrl('w')}, "abcd", {0, 2}, true},
        {"delete word at text start", "ab", {0, 0}, {ctrl('w')}, "ab", {0, 0}, false},
        // Ctrl+U.
        {"undo one typed char", "", {0, 0}, {ch('a'), ch('b'), ctrl('u')}, "a", {0, 1}, true},
        {"undo restores text and cursor",
         "abc",
         {0, 1},
         {key(KeyCode::Delete), key(KeyCode::End), ctrl('u')},
         "abc",
         {0, 1},
         true},
        {"undo a join", "ab\ncd", {1, 0}, {key(KeyCode::Backspace), ctrl('u')}, "ab\ncd", {1, 0}, true},
        {"undo with nothing to undo", "ab", {0, 1}, {ctrl('u')}, "ab", {0, 1}, false},
        {"moves are no undo steps", "ab", {0, 0}, {ch('x'), key(KeyCode::Right), ctrl('u')}, "ab", {0, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextArea area(c.text);
        area.move_cursor_to(c.start.first, c.start.second);
        bool changed = false;
        // changed keeps only the last key's result.
        for (const auto& k : c.keys) changed = area.input(k);
        EXPECT_EQ(area.text(), c.want_text);
        EXPECT_EQ(area.cursor(), c.want_cursor);
        EXPECT_EQ(changed, c.last_changed);
    }
}

TEST(TextArea, UndoKeepsTheLastFiftyEdits) {
    TextArea area;
    std::string all;
    // Sixty typed characters, each its own undo step. Only the newest UNDO_LIMIT can be taken
    // back, which leaves the first 60 - UNDO_LIMIT characters.
    for (int i = 0; i < 60; ++i) {
        const char c = char('a' + i % 26);
        all += c;
        area.input(ch(char32_t(c)));
    }
    for (size_t i = 0; i < TextArea::UNDO_LIMIT; ++i) ASSERT_TRUE(area.undo());
    EXPECT_FALSE(area.undo());
    EXPECT_EQ(area.text(), all.substr(0, 60 - TextArea::UNDO_LIMIT));
}

// Undo takes back each edit in turn, whatever its kind: after every undo
// the text and the cursor are what they were before that edit.
TEST(TextArea, UndoRestoresEveryEarlierStateInTurn) {
    const std::vector<KeyEvent> keys = {
        ch('a'),
        ch('Z'),
        key(KeyCode::Enter),
        key(KeyCode::Backspace),
        key(KeyCode::Delete),
        ctrl('k'),
        ctrl('w'),
        key(KeyCode::Tab),
        key(KeyCode::Left),
        key(KeyCode::Right),
        key(KeyCode::Up),
        key(KeyCode::Down),
        key(KeyCode::Home),
        key(KeyCode::End),
        ch(U'\u00e9'),
    };
    // A fixed seed makes every round's sequence repeatable. next(n) drops the low 8 bits of this
    // 32-bit linear congruential state, whose lowest bits repeat with short periods, before taking
    // it modulo n.
    uint32_t seed = 7;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TextArea area(std::string("one two\n\nthree  four\nfive"));
        struct State {
            std::string text;
            Cursor cursor;
        };
        std::vector<State> before;  // the state before each edit that changed the text
        for (int step = 0; step < 30; ++step) {
            const State now{area.text(), area.cursor()};
            bool changed = false;
            // About one step in six pastes, either multi-line text with a CRLF or a short phrase;
            // the rest press a random key from the list.
            if (next(6) == 0) changed = area.insert_str(next(2) ? "pasted\r\ntext\nhere" : "x y");
            else changed = area.input(keys[next(uint32_t(keys.size()))]);
            // Moves and refused keys record no state, matching the rule that only text changes are
            // undo steps.
            if (changed) before.push_back(now);
        }
        // Undoing in reverse order must reproduce each recorded text and cursor until the history
        // runs out. A round has at most 30 edits, so all of them must be kept.
        for (size_t i = before.size(); i-- > 0;) {
            ASSERT_TRUE(area.undo()) << "undo " << before.size() - i;
            EXPECT_EQ(area.text(), before[i].text);
            EXPECT_EQ(area.cursor(), before[i].cursor);
        }
        EXPECT_FALSE(area.undo());
    }
}

// Undo keeps the edits, not copies of the text: typing into a large text
// keeps every step; what removed edits hold is bounded, the oldest going
// first, and an edit too large to keep forgets the history before it.
TEST(TextArea, UndoIsBoundedByTheTextItKeeps) {
    // Each copy is just over half of UNDO_BYTES, so removing two of them exceeds the bound.
    const std::string big(TextArea::UNDO_BYTES / 2 + 1, 'b');
    {
        TextArea area(big + "\n" + big);
        // Ten characters typed into a text larger than the bound are all undoable, so an edit
        // keeps only what it changed, not a copy of the text.
        for (int i = 0; i < 10; ++i) area.input(ch('x'));
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(area.undo());
        EXPECT_EQ(area.text(), big + "\n" + big);
    }
    {
        // Two kills of half the bound each: only the newer can be undone.
        TextArea area(big + "\n" + big);
        area.input(ctrl('k'));
        area.input(key(KeyCode::Down));
        area.input(ctrl('k'));
        EXPECT_EQ(area.text(), "\n");
        EXPECT_TRUE(area.undo());
        EXPECT_EQ(area.text(), "\n" + big);
        EXPECT_FALSE(area.undo());
    }
    {
        // One kill above the bound: nothing before it or of it is kept.
        TextArea area(std::string(TextArea::UNDO_BYTES + 1, 'b'));
        area.input(ch('x'));
        area.input(key(KeyCode::Home));
        // The kill removes UNDO_BYTES + 2 bytes, more than the bound, so neither it nor the
        // earlier x can be undone. The later y starts a fresh history.
        area.input(ctrl('k'));
        EXPECT_EQ(area.text(), "");
        EXPECT_FALSE(area.undo());
        area.input(ch('y'));
        EXPECT_TRUE(area.undo());
        EXPECT_EQ(area.text(), "");
    }
}

TEST(TextArea, InsertedTextIsOneUndoStep) {
    struct Case {
        const char* name;
        std::string text;
        Cursor start;
        std::string pasted;
        std::string want_text;
        Cursor want_cursor;
        bool changed;
    };
    // Pasted \r\n and lone \r both become \n, and the cursor ends after the pasted text. An
    // invalid byte becomes U+FFFD, which is three bytes but one column. An empty paste changes
    // nothing and leaves nothing to undo.
    const std::vector<Case> cases = {
        {"single line", "ab", {0, 1}, "XY", "aXYb", {0, 3}, true},
        {"line ends normalised", "ab", {0, 1}, "X\r\nY\rZ", "aX\nY\nZb", {2, 1}, true},
        {"trailing line feed", "ab", {0, 2}, "x\n", "abx\n", {1, 0}, true},
        {"invalid utf-8 replaced", "", {0, 0}, "a\xff", "a\xef\xbf\xbd", {0, 2}, true},
        {"nothing", "ab", {0, 1}, "", "ab", {0, 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextArea area(c.text);
        area.move_cursor_to(c.start.first, c.start.second);
        EXPECT_EQ(area.insert_str(c.pasted), c.changed);
        EXPECT_EQ(area.text(), c.want_text);
        EXPECT_EQ(area.cursor(), c.want_cursor);
        // One undo takes back the whole paste, restoring text and cursor.
        EXPECT_EQ(area.undo(), c.changed);
        EXPECT_EQ(area.text(), c.text);
        EXPECT_EQ(area.cursor(), c.start);
    }
}

// Lines "0" to "n-1", one per line, with no trailing line feed.
std::string numbered_lines(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        if (i) text += '\n';
        text += std::to_string(i);
    }
    return text;
}

TEST(TextArea, ScrollingStopsAtTheTopAndPullsTheCursorIntoView) {
    struct Case {
        const char* name;
        size_t view_top;
        size_t cursor_row;
        int lines;
        size_t want_view_top;
        size_t want_row;
    };
    // Ten lines, a view four lines high.
    const std::vector<Case> cases = {
        {"down past the cursor", 0, 0, 3, 3, 3},       {"up past the cursor", 6, 9, -2, 4, 7},
        {"cursor still in view", 2, 3, -1, 1, 3},      {"saturates at 0", 2, 3, -100, 0, 3},
        {"no 16-bit limit", 65000, 9, 1000, 66000, 9}, {"beyond the text keeps the last line", 0, 2, 20, 20, 9},
    };
    // With a four-row view, scrolling down 3 from top 0 pulls the cursor to the new top row, 3.
    // Scrolling up from 6 to 4 shows rows 4 to 7, so the cursor at 9 moves to 7. The view top is
    // not clamped to the text length, while the cursor stays on the last line, 9.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextArea area(numbered_lines(10));
        area.move_cursor_to(c.cursor_row, 0);
        area.set_view_top(c.view_top);
        area.scroll_view(c.lines, 4);
        EXPECT_EQ(area.view_top(), c.want_view_top);
        EXPECT_EQ(area.cursor().first, c.want_row);
    }
}

// The view reaches every line of a long text: the cursor and what is typed
// past line 65,536 are shown.
TEST(TextArea, ViewFollowsTheCursorPastSixtyFiveThousandLines) {
    TextArea area(numbered_lines(70000));
    area.move_cursor_to(69999, 5);
    area.input(ch('x'));
    Buffer buf(Rect(0, 0, 8, 3));
    area.render(buf.area(), buf);
    // A three-row render keeps cursor row 69999 at the bottom, so the top is 69997, a value beyond
    // 16 bits.
    EXPECT_EQ(area.view_top(), 69997u);
    EXPECT_ROWS(buf, {"69997   ", "69998   ", "69999x  "});
    area.scroll_view(-1, 3);
    EXPECT_EQ(area.view_top(), 69996u);
    // Scrolling up to 69996 leaves row 69999 below the view, so the cursor is pulled to the last
    // visible row, 69998.
    EXPECT_EQ(area.cursor().first, 69998u);
}

TEST(TextArea, PageKeysMoveByTheRenderedHeight) {
    TextArea area(numbered_lines(20));
    Buffer buf(Rect(0, 0, 10, 5));
    // A five-row render; the page keys then move by that height.
    area.render(buf.area(), buf);
    area.input(key(KeyCode::PageDown));
    EXPECT_EQ(area.cursor().first, 5u);
    area.input(key(KeyCode::PageDown));
    area.input(key(KeyCode::PageDown));
    area.input(key(KeyCode::PageDown));
    // Pages go 0, 5, 10, 15, then stop at the last line, 19. PageUp from there gives 14.
    EXPECT_EQ(area.cursor().first, 19u);
    area.input(key(KeyCode::PageUp));
    EXPECT_EQ(area.cursor().first, 14u);
}

const Color RED = Color::rgb(255, 0, 0);
const Color BLUE = Color::rgb(0, 0, 255);
const Color GREY = Color::rgb(90, 90, 90);

TEST(TextArea, RenderShowsTheCursorRowWithNumbersAndStyles) {
    TextArea area(std::string("alpha\nbeta\ngamma\ndelta"));
    area.line_numbers = true;
    area.line_number_style = fg(GREY);
    area.cursor_style = bg(RED);
    area.cursor_line_style = Style{}.add(MOD_UNDERLINED);
    area.move_cursor_to(3, 2);  // below a three-row view: the view follows
    Buffer buf(Rect(0, 0, 9, 3));
    area.render(buf.area(), buf);
    EXPECT_ROWS(buf, {"2 beta   ", "3 gamma  ", "4 delta  "});
    EXPECT_EQ(area.view_top(), 1);
    using test::cell_at;
    EXPECT_EQ(cell_at(buf, 0, 2).fg, GREY);
    EXPECT_EQ(cell_at(buf, 4, 2).bg, RED);  // "l" of delta
    EXPECT_NE(cell_at(buf, 3, 2).bg, RED);
    // The cursor-line style covers the text and the blank cells after it, up to cell 8.
    EXPECT_TRUE(cell_at(buf, 2, 2).modifier & MOD_UNDERLINED);
    EXPECT_TRUE(cell_at(buf, 8, 2).modifier & MOD_UNDERLINED);
    EXPECT_FALSE(cell_at(buf, 0, 2).modifier & MOD_UNDERLINED);  // the number is not patched
    EXPECT_FALSE(cell_at(buf, 2, 1).modifier & MOD_UNDERLINED);
}

TEST(TextArea, RenderPicture) {
    struct Case {
        const char* name;
        std::string text;
        Cursor cursor;
        bool numbers;
        uint16_t width, height;
        std::vector<std::string> rows;
        uint16_t cursor_x;  // where the cursor cell is drawn
    };
    const std::vector<Case> cases = {
        {"numbers as wide as the largest", numbered_lines(12), {9, 0}, true, 6, 3, {" 8 7  ", " 9 8  ", "10 9  "}, 3},
        {"tab shown as spaces", "a\tb", {0, 2}, false, 8, 1, {"a   b   "}, 4},
        {"control characters replaced", "a\x1b[2Jb", {0, 0}, false, 8, 1, {"a\xef\xbf\xbd[2Jb  "}, 0},
        {"long line follows the cursor", "abcdefghij", {0, 10}, false, 4, 1, {"hij "}, 3},
        {"cursor after the last char", "ab", {0, 2}, false, 4, 1, {"ab  "}, 2},
        {"wide chars", "日本語", {0, 1}, false, 6, 1, {"日本語"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextArea area(c.text);
        area.line_numbers = c.numbers;
        area.cursor_style = bg(RED);
        area.move_cursor_to(c.cursor.first, c.cursor.second);
        Buffer buf(Rect(0, 0, c.width, c.height));
        area.render(buf.area(), buf);
        EXPECT_ROWS(buf, c.rows);
        // Screen row of the cursor; exactly one cell of it must carry the cursor background.
        const uint16_t cursor_y = uint16_t(c.cursor.first - area.view_top());
        for (uint16_t x = 0; x < c.width; ++x) {
            EXPECT_EQ(test::cell_at(buf, x, cursor_y).bg == RED, x == c.cursor_x) << "column " << x;
        }
    }
}

TEST(TextArea, RenderInsideABlockAndOffsetArea) {
    TextArea area(std::string("one\ntwo"));
    area.style = fg(BLUE);
    Block b;
    b.borders = BORDER_ALL;
    area.block = b;
    // The buffer starts at (2,1) like the area. buf.at takes absolute positions, so (3,2) is the o
    // of "one" inside the border.
    Buffer buf(Rect(2, 1, 7, 4));
    area.render(Rect(2, 1, 7, 4), buf);
    EXPECT_ROWS(buf, {"┌─────┐", "│one  │", "│two  │", "└─────┘"});
    EXPECT_EQ(buf.at(3, 2).fg, BLUE);
}

}  // namespace
}  // namespace kelvane::tui
