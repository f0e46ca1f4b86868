/*
 * Checks the terminal UI widgets by rendering each one into a fresh Buffer and comparing its text
 * rows or per-cell styles with expected values. Most tests are tables of cases run under
 * SCOPED_TRACE, so a failure names its case. Small helpers build blocks, aligned lines and tables
 * whose rows come from a callback. One table variant records every row index it is asked for, so a
 * test can show that only visible rows are built. The last test shows that every widget leaves the
 * buffer untouched for empty or outside areas.
 */
#include <gtest/gtest.h>

#include "tui/widgets.h"
#include "tui_test_util.h"

namespace kelvane::tui {
namespace {

using test::cell_at;

// Three distinct colours, so a style check can tell border, title, fill and highlight apart; GREY
// serves as the background fill and differs from Color::reset().
const Color RED = Color::rgb(255, 0, 0), BLUE = Color::rgb(0, 0, 255), GREY = Color::rgb(40, 40, 40);

// Each title pairs a Line with a flag; in the rounded case below, the title flagged true is drawn
// on the bottom border.
Block make_block(uint8_t borders, BorderType type = BorderType::Plain, std::vector<Block::Title> titles = {}) {
    Block b;
    b.borders = borders;
    b.border_type = type;
    b.titles = std::move(titles);
    return b;
}

// The Line constructor takes only text, so the alignment is set afterwards.
Line aligned(std::string s, Alignment a) {
    Line l(std::move(s));
    l.alignment = a;
    return l;
}

TEST(Block, BordersAndTitles) {
    struct Case {
        const char* name;
        Block block;
        uint16_t w, h;
        std::vector<std::string> rows;
    };
    Block plain = make_block(BORDER_ALL, BorderType::Plain, {{Line(" T "), false}});
    Block rounded = make_block(BORDER_ALL, BorderType::Rounded,
                               {{aligned("abc", Alignment::Center), false}, {aligned("x", Alignment::Right), true}});
    Block cut = make_block(BORDER_ALL, BorderType::Plain, {{Line("abcdef"), false}});
    Block top_only = make_block(BORDER_TOP, BorderType::Plain, {{Line("ab"), false}});
    Block two_left = make_block(BORDER_ALL, BorderType::Plain, {{Line("a"), false}, {Line("b"), false}});
    // Worked widths: at 7 columns the plain block has 5 inner cells, so " T " fills 3 of them and
    // 2 dashes remain. At 9 the centred "abc" leaves 2 dashes on each side. At 5 only 3 cells lie
    // between the corners, so "abcdef" shows as "abc". With no side borders the title starts at
    // column 0. At width 2 there is no room for any title.
    const Case cases[] = {
        {"plain with a left title", plain, 7, 3, {"┌ T ──┐", "│     │", "└─────┘"}},
        {"rounded, centred and bottom-right titles", rounded, 9, 3, {"╭──abc──╮", "│       │", "╰──────x╯"}},
        {"title cut between the corners", cut, 5, 2, {"┌abc┐", "└───┘"}},
        {"top border only", top_only, 5, 2, {"ab───", "     "}},
        {"two titles one blank apart", two_left, 6, 2, {"┌a b─┐", "└────┘"}},
        {"corners only", plain, 2, 2, {"┌┐", "└┘"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buf(Rect(0, 0, c.w, c.h));
        c.block.render(buf.area(), buf);
        EXPECT_ROWS(buf, c.rows);
    }
}

// Each border takes one cell from its side and padding comes on top. For example, padding_left 2
// and padding_top 1 on a 10x5 rect give x = 1+2 = 3, y = 1+1 = 2, width 10-2-2 = 6 and height
// 5-2-1 = 2. A 1x1 rect shrinks to zero size at (1,1) instead of wrapping below zero.
TEST(Block, InnerArea) {
    Block all = make_block(BORDER_ALL);
    Block padded = make_block(BORDER_ALL);
    padded.padding_left = 2;
    padded.padding_top = 1;
    Block titled_no_border;
    titled_no_border.titles.push_back({Line("t"), false});
    struct Case {
        const char* name;
        Rect got, want;
    };
    const Case cases[] = {
        {"all borders", all.inner(Rect(2, 3, 10, 5)), Rect(3, 4, 8, 3)},
        {"padding", padded.inner(Rect(0, 0, 10, 5)), Rect(3, 2, 6, 2)},
        {"a title without border takes its row", titled_no_border.inner(Rect(0, 0, 4, 4)), Rect(0, 1, 4, 3)},
        {"too small", all.inner(Rect(0, 0, 1, 1)), Rect(1, 1, 0, 0)},
        {"empty", all.inner(Rect(5, 5, 0, 0)), Rect(5, 5, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

// The fill style sits under everything, so the border and title styles only replace the fields
// they set.
TEST(Block, StylesFillAndBorder) {
    Block b = make_block(BORDER_ALL, BorderType::Rounded, {{Line(" T ", fg(BLUE).bold()), false}});
    b.border_style = fg(RED);
    b.style = bg(GREY);
    Buffer buf(Rect(0, 0, 6, 3));
    b.render(buf.area(), buf);
    test::expect_cell_styles(buf, {
                                      {0, 0, RED, GREY, 0},             // corner: border style over the fill
                                      {2, 0, BLUE, GREY, MOD_BOLD},     // title keeps its own style
                                      {2, 1, Color::reset(), GREY, 0},  // inside: fill only
                                  });
}

TEST(Paragraph, WrapAlignAndScroll) {
    struct Case {
        const char* name;
        std::vector<Line> lines;
        bool wrap, trim;
        Alignment alignment;
        uint16_t scroll;
        uint16_t w, h;
        std::vector<std::string> rows;
    };
    // Worked wraps: "one two" is 7 cells, which does not fit in 6, so "one two three" becomes
    // three rows, and scroll_y 2 starts at "three", skipping wrapped rows rather than source
    // lines. Each CJK glyph takes 2 cells, so a row of 5 holds two glyphs and leaves its last cell
    // blank instead of splitting one. A Line's own alignment overrides the paragraph's, as "cd"
    // shows.
    const Case cases[] = {
        {"words wrap",
         {Line("the quick brown fox")},
         true,
         false,
         Alignment::Left,
         0,
         10,
         3,
         {"the quick ", "brown fox ", "          "}},
        {"leading spaces are kept",
         {Line("  indented text here")},
         true,
         false,
         Alignment::Left,
         0,
         10,
         2,
         {"  indented", "text here "}},
        {"trim drops them", {Line("  x y")}, true, true, Alignment::Left, 0, 6, 1, {"x y   "}},
        {"long word is cut",
         {Line("abcdefghijkl")},
         true,
         false,
         Alignment::Left,
         0,
         5,
         3,
         {"abcde", "fghij", "kl   "}},
        {"blanks at the break vanish", {Line("aaa   bbb")}, true, false, Alignment::Left, 0, 4, 2, {"aaa ", "bbb "}},
        {"wide graphemes wrap whole",
         {Line("中文中文中")},
         true,
         false,
         Alignment::Left,
         0,
         5,
         3,
         {"中文 ", "中文 ", "中   "}},
        {"no wrap cuts", {Line("the quick brown")}, false, false, Alignment::Left, 0, 6, 1, {"the qu"}},
        {"centre and right",
         {Line("ab"), aligned("cd", Alignment::Right)},
         false,
         false,
         Alignment::Center,
         0,
         6,
         2,
         {"  ab  ", "    cd"}},
        {"scroll skips wrapped rows",
         {Line("one two three"), Line("four")},
         true,
         false,
         Alignment::Left,
         2,
         6,
         2,
         {"three ", "four  "}},
        {"empty line is a blank row", {Line(""), Line("x")}, true, false, Alignment::Left, 0, 3, 2, {"   ", "x  "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Paragraph p;
        p.lines = c.lines;
        p.wrap = c.wrap;
        p.trim = c.trim;
        p.alignment = c.alignment;
        p.scroll_y = c.scroll;
        Buffer buf(Rect(0, 0, c.w, c.h));
        p.render(buf.area(), buf);
        EXPECT_ROWS(buf, c.rows);
    }
}

// Without wrap the width is ignored. With width 10 the first line wraps into "the quick" and
// "brown fox", and the empty line adds a third row.
TEST(Paragraph, LineCountFollowsWrapping) {
    Paragraph p;
    p.lines = {Line("the quick brown fox"), Line("")};
    EXPECT_EQ(p.line_count(10), 2u);  // without wrapping: one row per line
    p.wrap = true;
    EXPECT_EQ(p.line_count(10), 3u);
    EXPECT_EQ(p.line_count(3), 7u);  // the, qui, ck, bro, wn, fox, and the empty line
}

// Styles stack span over line over paragraph: cell 0 takes the span's RED and the line's BLUE
// background. Cell 1 has no span colour, so it falls back to the paragraph's BLUE. Cell 2 lies
// past the two-character line, so it shows only the paragraph's GREY.
TEST(Paragraph, StylesLayerLineOverParagraph) {
    Paragraph p;
    Line l({Span("a", fg(RED)), Span("b")});
    l.style = bg(BLUE);
    p.lines = {l};
    p.style = bg(GREY).fg_(BLUE);
    Buffer buf(Rect(0, 0, 3, 1));
    p.render(buf.area(), buf);
    EXPECT_EQ(cell_at(buf, 0, 0).fg, RED);
    EXPECT_EQ(cell_at(buf, 0, 0).bg, BLUE);
    EXPECT_EQ(cell_at(buf, 1, 0).fg, BLUE);
    EXPECT_EQ(cell_at(buf, 2, 0).bg, GREY);
}

// The exact columns sum to 47 and the minimums of the at-least columns to 24; with six one-cell
// gaps that is 77, the width of the "exact fit" case.
std::vector<ColumnWidth> job_columns() {
    return {ColumnWidth::exactly(10), ColumnWidth::at_least(16), ColumnWidth::exactly(10), ColumnWidth::exactly(14),
            ColumnWidth::exactly(10), ColumnWidth::exactly(3),   ColumnWidth::at_least(8)};
}

TEST(Table, ColumnLayout) {
    using Cols = std::vector<std::pair<uint16_t, uint16_t>>;
    struct Case {
        const char* name;
        std::vector<ColumnWidth> widths;
        std::string symbol;
        uint16_t width;
        Cols cols;
    };
    // Pairs are (x, width). At 100 the spare is 23: the first at-least column gets 12 (16 to 28)
    // and the last gets 11 (8 to 19). At 30, the first two columns and a gap use 27, the gap
    // before the third column brings x to 28, and that column gets the last 2 cells, leaving
    // zero-width columns at x 30. The ">> " symbol shifts every column right by its 3 cells.
    const Case cases[] = {
        {"at-least columns share the spare, remainder leftmost",
         job_columns(),
         "",
         100,
         {{0, 10}, {11, 28}, {40, 10}, {51, 14}, {66, 10}, {77, 3}, {81, 19}}},
        {"exact fit", job_columns(), "", 77, {{0, 10}, {11, 16}, {28, 10}, {39, 14}, {54, 10}, {65, 3}, {69, 8}}},
        {"too narrow: cut from the end",
         job_columns(),
         "",
         30,
         {{0, 10}, {11, 16}, {28, 2}, {30, 0}, {30, 0}, {30, 0}, {30, 0}}},
        {"highlight symbol reserves its width",
         {ColumnWidth::exactly(3), ColumnWidth::at_least(2)},
         ">> ",
         10,
         {{3, 3}, {7, 3}}},
        {"zero width", {ColumnWidth::exactly(3)}, "", 0, {{0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table t;
        t.widths = c.widths;
        t.highlight_symbol = c.symbol;
        EXPECT_EQ(t.column_layout(c.width), c.cols);
    }
}

// The header is a fixed row, and row_at builds row i on demand. When `built` is given, every
// requested index is appended to it.
Table numbered_table(size_t n, std::vector<size_t>* built = nullptr) {
    Table t;
    t.widths = {ColumnWidth::exactly(4), ColumnWidth::at_least(2)};
    t.header = Row{{Line("ID"), Line("V")}, {}, 1};
    t.row_count = n;
    t.row_at = [built](size_t i) {
        if (built) built->push_back(i);
        return Row{{Line(std::to_string(i)), Line("v" + std::to_string(i))}, {}, 1};
    };
    return t;
}

TEST(Table, RenderingCorrectsTheSelection) {
    struct Case {
        const char* name;
        size_t rows;
        uint16_t body_height;
        std::optional<size_t> selected;
        size_t offset;
        std::optional<size_t> want_selected;
        size_t want_offset;
    };
    // Worked corrections for 10 rows in a 3-row body: selecting 9 puts it last in view, so the
    // offset becomes 10-3 = 7. Selection 15 clamps to 9. An offset of 20 or 8 with no selection is
    // pulled back to 7. With 8 rows and 6 visible, the offset becomes 8-6 = 2. With no body rows,
    // the offset follows the selection.
    const Case cases[] = {
        {"selection below the view scrolls down", 10, 3, 9, 0, 9, 7},
        {"selection beyond the last row moves to it", 10, 3, 15, 0, 9, 7},
        {"selection above the view scrolls up", 10, 3, 2, 5, 2, 2},
        {"visible selection keeps the offset", 10, 3, 4, 3, 4, 3},
        {"no rows: no selection, offset 0", 0, 3, 3, 4, std::nullopt, 0},
        // The view never leaves blank lines below while rows above are hidden.
        {"offset beyond the rows without selection", 10, 3, std::nullopt, 20, std::nullopt, 7},
        {"offset near the end pulled back to fill the view", 10, 3, std::nullopt, 8, std::nullopt, 7},
        {"a taller view shows more rows above the selection", 8, 6, 7, 5, 7, 2},
        {"all rows fit: offset 0", 8, 10, 7, 5, 7, 0},
        {"a full view keeps its offset", 10, 3, 5, 4, 5, 4},
        {"no room for rows", 10, 0, 6, 0, 6, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table t = numbered_table(c.rows);
        TableState st{c.selected, c.offset};
        // One extra row for the header.
        Buffer buf(Rect(0, 0, 8, uint16_t(c.body_height + 1)));
        t.render(buf.area(), buf, st);
        EXPECT_EQ(st.selected, c.want_selected);
        EXPECT_EQ(st.offset, c.want_offset);
    }
}

// The 4-row buffer holds the header plus three body rows starting at offset 5000, so any index
// outside 5000–5002 in `built` would mean rows were built that are never drawn.
TEST(Table, BuildsOnlyVisibleRowsAndHighlights) {
    std::vector<size_t> built;
    Table t = numbered_table(10000, &built);
    t.style = bg(GREY);
    t.highlight_style = fg(BLUE).bg_(RED);
    t.header->style = fg(RED).bold();
    TableState st{5001, 5000};
    Buffer buf(Rect(0, 0, 10, 4));
    t.render(buf.area(), buf, st);
    EXPECT_ROWS(buf, {"ID   V    ", "5000 v5000", "5001 v5001", "5002 v5002"});
    for (size_t i : built) EXPECT_TRUE(i >= 5000 && i <= 5002) << "built row " << i;

    // Column 4 of row 2 is the one-cell gap after the 4-wide ID column, and column 9 is the right
    // edge.
    test::expect_cell_styles(buf, {
                                      {0, 0, RED, GREY, MOD_BOLD},      // header style
                                      {0, 1, Color::reset(), GREY, 0},  // plain row
                                      {4, 2, BLUE, RED, 0},             // highlight covers the gap between columns
                                      {9, 2, BLUE, RED, 0},
                                  });
}

// The rows are owned through set_rows instead of a callback. Only the selected row shows "> ", and
// the other row is indented by the symbol's width.
TEST(Table, HighlightSymbolAndOwnedRows) {
    Table t;
    t.widths = {ColumnWidth::at_least(1)};
    t.highlight_symbol = "> ";
    t.set_rows({Row{{Line("a")}, {}, 1}, Row{{Line("b")}, {}, 1}});
    TableState st{1, 0};
    Buffer buf(Rect(0, 0, 4, 2));
    t.render(buf.area(), buf, st);
    EXPECT_ROWS(buf, {"  a ", "> b "});
}

TEST(Sparkline, LevelsScaleToTheLargestValueShown) {
    struct Case {
        const char* name;
        std::vector<uint64_t> data;
        std::optional<uint64_t> max;
        uint16_t w, h;
        std::vector<std::string> rows;
    };
    // Each cell holds eight levels, so a bar spans value / max × 8 × height eighths. For {8,4,1}
    // at height 2 there are 16 eighths: 8 fills both rows, 4 fills the bottom row, and 1 gives 2
    // eighths, drawn as ▂. With max 10, 5 gives 4 eighths (▄). In the overflow case, 3.99 eighths
    // draws level 3, so partial levels round down.
    const Case cases[] = {
        {"eight levels", {0, 1, 2, 3, 4, 5, 6, 7, 8}, std::nullopt, 9, 1, {" ▁▂▃▄▅▆▇█"}},
        {"bars grow from the bottom", {8, 4, 1}, std::nullopt, 3, 2, {"█  ", "██▂"}},
        {"scaled to the largest", {100, 50}, std::nullopt, 2, 1, {"█▄"}},
        {"explicit maximum", {5}, 10, 2, 1, {"▄ "}},
        {"all zero draws nothing", {0, 0, 0}, std::nullopt, 3, 2, {"   ", "   "}},
        {"only as many values as columns", {1, 1, 1, 1}, std::nullopt, 2, 1, {"██"}},
        {"huge values do not overflow", {UINT64_MAX, UINT64_MAX / 2}, std::nullopt, 2, 1, {"█▃"}},  // 3.99 eighths
        {"no data", {}, std::nullopt, 2, 1, {"  "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sparkline s;
        s.data = c.data;
        s.max = c.max;
        Buffer buf(Rect(0, 0, c.w, c.h));
        s.render(buf.area(), buf);
        EXPECT_ROWS(buf, c.rows);
    }
}

// The cleared cells compare equal to a default Cell, so style is reset too, and the cells around
// them keep their text.
TEST(Clear, ResetsCellsAndStyles) {
    Buffer buf(Rect(0, 0, 5, 2));
    buf.set_string(0, 0, "abcde", fg(RED));
    buf.set_string(0, 1, "fghij", fg(RED));
    Clear{}.render(Rect(1, 0, 3, 1), buf);
    EXPECT_ROWS(buf, {"a   e", "fghij"});
    EXPECT_EQ(cell_at(buf, 2, 0), Cell{});
    Clear{}.render(Rect(50, 50, 3, 3), buf);  // outside: nothing happens
    EXPECT_ROWS(buf, {"a   e", "fghij"});
}

// The three areas are empty, fully outside, and zero-width at the last column. Every widget is
// drawn into each of them, and the buffer must stay blank.
TEST(Widgets, ZeroSizedAndOutsideAreasDrawNothing) {
    Buffer buf(Rect(0, 0, 4, 2));
    const Rect areas[] = {Rect(0, 0, 0, 0), Rect(10, 10, 5, 5), Rect(3, 1, 0, 1)};
    for (const Rect& a : areas) {
        make_block(BORDER_ALL).render(a, buf);
        Paragraph p;
        p.lines = {Line("text")};
        p.wrap = true;
        p.render(a, buf);
        Table t = numbered_table(3);
        TableState st{2, 0};
        t.render(a, buf, st);
        Sparkline s;
        s.data = {1, 2};
        s.render(a, buf);
    }
    EXPECT_ROWS(buf, {"    ", "    "});
}

}  // namespace
}  // namespace kelvane::tui
