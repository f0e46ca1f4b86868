/*
 * Tests the rectangle arithmetic and the cell buffer that text and styles are drawn into. The Rect
 * cases check that sums saturate at the top of the 16-bit range and that intersections and insets
 * never grow a rectangle. The Buffer cases write strings and lines at a position and read back row
 * text, returned end columns and per-cell styles. They check that control and direction-changing
 * characters become U+FFFD, that writes are clipped to the area and to a maximum width, and that a
 * wide grapheme is never left half-drawn.
 */
#include <gtest/gtest.h>

#include "text/text.h"
#include "tui/buffer.h"
#include "tui_test_util.h"

namespace kelvane::tui {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// right() and bottom() saturate at 65535, and the width or height is cut so the edge stays inside.
// For example, x 65530 with width 10 keeps a width of 5, since 65530 + 5 = 65535. A y of 65535
// leaves no room, so the height becomes 0.
TEST(Rect, SumsSaturateAndEdgesStayInside) {
    struct Case {
        const char* name;
        Rect r;
        uint16_t right, bottom;
        uint16_t width, height;
    };
    const Case cases[] = {
        {"plain", Rect(2, 3, 10, 4), 12, 7, 10, 4},
        {"width cut at the end of the range", Rect(65530, 0, 10, 1), 65535, 1, 5, 1},
        {"height cut", Rect(0, 65535, 3, 9), 3, 65535, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.r.right(), c.right);
        EXPECT_EQ(c.r.bottom(), c.bottom);
        EXPECT_EQ(c.r.width, c.width);
        EXPECT_EQ(c.r.height, c.height);
    }
}

// Disjoint rectangles intersect to an empty rect placed at the far rectangle's origin. An inset
// larger than the rect clamps its size to zero: Rect(1,1,3,1).inner(2,1) moves the origin to
// (3,2), and width 3-4 and height 1-2 both clamp to 0.
TEST(Rect, IntersectionAndInner) {
    struct Case {
        const char* name;
        Rect got, want;
    };
    const Case cases[] = {
        {"overlap", Rect(0, 0, 10, 10).intersection(Rect(5, 6, 10, 10)), Rect(5, 6, 5, 4)},
        {"disjoint is empty at the far corner", Rect(0, 0, 3, 3).intersection(Rect(5, 6, 2, 2)), Rect(5, 6, 0, 0)},
        {"contained", Rect(0, 0, 10, 10).intersection(Rect(2, 2, 3, 3)), Rect(2, 2, 3, 3)},
        {"inner by one", Rect(1, 1, 10, 5).inner(1, 1), Rect(2, 2, 8, 3)},
        {"inner larger than the rect", Rect(1, 1, 3, 1).inner(2, 1), Rect(3, 2, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(Buffer, SetStringSanitisesAndClips) {
    struct Case {
        const char* name;
        std::string text;
        size_t max_width;
        // The buffer is always 6 cells wide, so the expected row is padded with spaces to 6 cells.
        std::string row;  // the 6-cell row afterwards
        // This is the column just past the last written cell, which equals the number of cells
        // used, because every write starts at column 0.
        uint16_t end_x;   // returned column
    };
    const Case cases[] = {
        {"plain text clipped by the buffer", "hello world", 100, "hello ", 6},
        {"clipped by max_width", "hello", 3, "hel   ", 3},
        {"tab and escape become U+FFFD", "a\tb\x1b[", 100, "a" + R + "b" + R + "[ ", 5},
        {"carriage return and line feed are one cell each", "a\r\nb", 100, "a" + R + R + "b  ", 4},
        {"C1 control and DEL",
         "\xC2\x9B"
         "x\x7F",
         100, R + "x" + R + "   ", 3},
        {"invalid bytes, one per maximal subpart", "\xFF\xE2\x82z", 100, R + R + "z   ", 3},
        {"wide graphemes take two cells", "中文", 100, "中文  ", 4},
        {"a wide grapheme is not split at the edge", "abcde中", 100, "abcde ", 5},
        {"wide grapheme cut by max_width", "a中", 2, "a     ", 1},
        {"combining mark joins its base", "e\xCC\x81x", 100, "e\xCC\x81x    ", 2},
        {"leading mark has nothing to join",
         "\xCC\x81"
         "ab",
         100, "ab    ", 2},
        {"emoji with variation selector 16", "\xE2\x9D\xA4\xEF\xB8\x8Fz", 100, "\xE2\x9D\xA4\xEF\xB8\x8Fz   ", 3},
        {"flag pair", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7!", 100, "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7!   ", 3},
        {"empty text", "", 100, "      ", 0},
        // A right-to-left override would show "abc" + RLO + "txt.exe" as "abcexe.txt".
        {"bidirectional override",
         "ab\xE2\x80\xAE"
         "cd",
         100, "ab" + R + "cd ", 5},
        {"embedding and pop",
         "\xE2\x80\xAA"
         "a\xE2\x80\xAC",
         100, R + "a" + R + "   ", 3},
        {"isolates",
         "\xE2\x81\xA6"
         "a\xE2\x81\xA9",
         100, R + "a" + R + "   ", 3},
        {"marks after a letter",
         "a\xE2\x80\x8F"
         "b\xD8\x9C",
         100, "a" + R + "b" + R + "  ", 4},
    };
    // In "abcde中", the wide grapheme would need cells 5 and 6 but only cell 5 exists, so it is
    // left out and the end column is 5. In "a中" with max_width 2, only one cell remains after 'a',
    // so the end column is 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buf(Rect(0, 0, 6, 1));
        auto [x, y] = buf.set_stringn(0, 0, c.text, c.max_width, Style{});
        EXPECT_ROWS(buf, {c.row});
        EXPECT_EQ(x, c.end_x);
        EXPECT_EQ(y, 0);
        // Whatever the case, no cell may keep a raw C0 control byte, DEL or the override sequence,
        // even when the row text already matched.
        for (const auto& cell : buf.content()) {
            for (unsigned char b : cell.symbol) EXPECT_FALSE(b < 0x20 || b == 0x7F) << "raw control in a cell";
            EXPECT_EQ(cell.symbol.find("\xE2\x80\xAE"), std::string::npos) << "raw override in a cell";
        }
    }
}

TEST(Buffer, WritesOutsideTheAreaAreClipped) {
    // The area starts at (5,3), so every coordinate below is absolute, not relative to the area.
    Buffer buf(Rect(5, 3, 4, 2));
    struct Case {
        const char* name;
        uint16_t x, y;
    };
    const Case cases[] = {{"left of area", 4, 3}, {"right of area", 9, 3}, {"above", 5, 2}, {"below", 5, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [x, y] = buf.set_string(c.x, c.y, "xx", Style{});
        // A write that starts outside the area draws nothing and returns its start position
        // unchanged.
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
    // Column 7 is the third cell of row 1, and the area ends before column 9, so only "ab" fits.
    buf.set_string(7, 4, "abc", Style{});  // absolute coordinates, cut at the right edge
    EXPECT_ROWS(buf, {"    ", "  ab"});

    // A default-constructed buffer has no cells; drawing, styling and clearing on it do nothing.
    // at() still yields a blank cell for any coordinate.
    Buffer empty;
    empty.set_string(0, 0, "x", Style{});
    empty.set_style(Rect(0, 0, 10, 10), fg(Color::rgb(1, 2, 3)));
    empty.clear_area(Rect(0, 0, 3, 3));
    EXPECT_TRUE(empty.rows_text().empty());
    EXPECT_EQ(empty.at(3, 3).symbol, " ");
}

TEST(Buffer, OverwritingHalfAWideGraphemeBlanksTheOtherHalf) {
    struct Case {
        const char* name;
        uint16_t x;
        std::string text;
        std::string row;
    };
    const Case cases[] = {
        {"over the second half", 1, "x", " x中"},
        {"over the first half", 2, "y", "中y "},
        {"wide over two halves", 1, "文", " 文 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buf(Rect(0, 0, 4, 1));
        // "中中" fills all four cells: wide symbols at 0 and 2, and skip cells at 1 and 3.
        buf.set_string(0, 0, "中中", Style{});
        buf.set_string(c.x, 0, c.text, Style{});
        EXPECT_ROWS(buf, {c.row});
        // Each skip cell must directly follow a symbol of display width 2, so no continuation cell
        // is left without its first half.
        for (uint16_t x = 0; x < 4; ++x) {
            const Cell& cell = buf.at(x, 0);
            if (cell.skip) {
                EXPECT_EQ(text::display_width(buf.at(uint16_t(x - 1), 0).symbol), 2u) << "orphan at " << x;
            }
        }
    }
}

TEST(Buffer, ClearAreaBlanksCutWideGraphemes) {
    Buffer buf(Rect(0, 0, 6, 1));
    buf.set_string(0, 0, "中中中", fg(Color::rgb(9, 9, 9)));
    // Clearing cells 1 and 2 touches the halves of the graphemes at 0-1 and 2-3, so cells 0
    // through 3 are blanked, and only the grapheme at 4-5 stays.
    buf.clear_area(Rect(1, 0, 2, 1));  // cuts the first and second wide graphemes
    EXPECT_ROWS(buf, {"    中"});
    // The cleared cell equals a default Cell, so its style is reset as well as its symbol.
    EXPECT_EQ(buf.at(1, 0), Cell{});
    EXPECT_FALSE(buf.at(3, 0).skip);
}

TEST(Buffer, StylesPatchCells) {
    const Color red = Color::rgb(255, 0, 0), blue = Color::rgb(0, 0, 255), grey = Color::rgb(9, 9, 9);
    Buffer buf(Rect(0, 0, 8, 1));
    buf.set_style(Rect(0, 0, 8, 1), bg(grey).bold());
    Line line({Span("ab", fg(red)), Span("cd", Style{}.remove(MOD_BOLD))});
    line.style = fg(blue).add(MOD_ITALIC);
    // With max_width 3 starting at column 1, only "abc" is drawn, and the returned column is 1 + 3
    // = 4.
    auto [x, y] = buf.set_line(1, 0, line, 3);
    EXPECT_EQ(x, 4);
    EXPECT_ROWS(buf, {" abc    "});

    // A span's colour overrides the line's, and both are laid over the area style already in the
    // cell. Cell 4 was not written, so it keeps only the area style.
    test::expect_cell_styles(buf, {
                                      {0, 0, Color::reset(), grey, MOD_BOLD},    // only the area style
                                      {1, 0, red, grey, MOD_BOLD | MOD_ITALIC},  // span colour over the line's
                                      {3, 0, blue, grey, MOD_ITALIC},            // span removes bold
                                      {4, 0, Color::reset(), grey, MOD_BOLD},    // beyond max_width
                                  });
}

TEST(Buffer, LineStopsAfterAWideGraphemeDidNotFit) {
    Buffer buf(Rect(0, 0, 4, 1));
    // "ab" uses 2 of the 3 cells, and 中 needs 2 more, so the line stops there; "z" is not drawn
    // even though one cell would hold it.
    buf.set_line(0, 0, Line({Span("ab"), Span("中"), Span("z")}), 3);
    EXPECT_ROWS(buf, {"ab  "});
}

}  // namespace
}  // namespace kelvane::tui
