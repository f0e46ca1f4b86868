/*
 * Checks the History tab body by drawing it into fixed-size buffers and comparing the trimmed text
 * rows and the colours of chosen cells. Each test builds a HistoryState with new_history_state and
 * history_row rows, and sets its sort, selection or offset before drawing through the local draw
 * helper. Because draw_history takes the state by reference, several tests also read back
 * table.selected and table.offset afterwards, since drawing corrects them. One test goes through
 * history_handle_key and refresh_history with a FakeBackend to show that the selection is
 * corrected at draw time and not at refresh.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_backend.h"
#include "tabs/history/history.h"
#include "tabs/monitor/monitor.h"
#include "tui/buffer.h"
#include "tui/terminal.h"
#include "tui/theme.h"
#include "tui_test_util.h"

namespace kelvane {
namespace {

using testing::history_row;

using test::trimmed_rows;

// Renders draw_history over a whole width-by-height buffer at the origin. The state is passed by
// mutable reference so the tests can read back the selection and offset that the drawing
// corrected.
tui::Buffer draw(HistoryState& s, uint16_t width, uint16_t height) {
    return test::draw_area(width, height, [&](tui::Frame& frame, tui::Rect area) { draw_history(s, frame, area); });
}

HistoryState sample_state() {
    // The argument picks the marked window: 2 draws "[7 days]" here, and 0 and 4 are used for the
    // first and last windows elsewhere.
    HistoryState s = new_history_state(2);
    // The rows are stored out of the order the table draws them, so the expected rows below prove
    // the table sorts them by JobID ascending.
    HistoryRow a = history_row("99900", "train-resnet", "01:02:03", "0:0", "COMPLETED", "gpu");
    a.set_total_cpu("01:23:45");
    a.set_max_rss("2048K");
    HistoryRow b = history_row("100", "preprocess", "00:00:10", "1:0", "FAILED", "batch");
    b.set_total_cpu("00:00:01");
    b.set_max_rss("512K");
    // No elapsed time, exit code or partition is given, and total CPU and max RSS are left unset,
    // so those cells stay blank. The 25-character name is cut to the 17 characters of
    // "a-very-long-job-n".
    HistoryRow c = history_row("100_1", "a-very-long-job-name-here", "", "", "CANCELLED", "");
    s.rows = {a, b, c};
    return s;
}

TEST(HistoryScreen, WindowLineAndSortedTable) {
    HistoryState s = sample_state();
    // Index 0 highlights the first drawn row, "100", not the first stored row "99900", so the
    // selection indexes the sorted order.
    s.table.selected = 0;
    // Height 6 gives the window line, the header, three job rows and one blank row.
    const tui::Buffer buf = draw(s, 100, 6);
    const std::vector<std::string> want = {
        "  Window:  1 day    3 days   [7 days]   14 days    30 days    3 jobs",
        "  JobID+     Name              Partition    State        Elapsed      TotalCPU     MaxRSS     Exit",
        "  100        preprocess        batch        FAILED       00:00:10     00:00:01     512K       1:0",
        "  100_1      a-very-long-job-n              CANCELLED",
        "  99900      train-resnet      gpu          COMPLETED    01:02:03     01:23:45     2048K      0:0",
        "",
    };
    EXPECT_EQ(trimmed_rows(buf), want) << test::picture(buf);

    // Window line on surface: "Window:" in subtext, the current window in
    // accent and bold, the others and the count muted. Header in accent
    // and bold; cells coloured by column on the panel background; the
    // highlighted first row in text on surface-high, state cell included.
    EXPECT_EQ(buf.at(30, 0).symbol, "7");
    EXPECT_EQ(buf.at(11, 0).symbol, "1");
    EXPECT_EQ(buf.at(62, 0).symbol, "3");
    const auto P = Palette{};
    const uint16_t B = tui::MOD_BOLD;
    // Each entry is x, y, foreground, background and modifier. Column 44 carries the state colour
    // per row, MAUVE for CANCELLED and TEAL for COMPLETED, except on the highlighted row. Column
    // 99 and row 5 show that blank cells past the text keep the line's background.
    test::expect_cell_styles(buf, {
                                      {0, 0, P.SUBTEXT, P.SURFACE, 0},
                                      {2, 0, P.SUBTEXT, P.SURFACE, 0},
                                      {30, 0, P.ACCENT, P.SURFACE, B},
                                      {11, 0, P.MUTED, P.SURFACE, 0},
                                      {62, 0, P.MUTED, P.SURFACE, 0},
                                      {99, 0, tui::Color::reset(), P.SURFACE, 0},
                                      {2, 1, P.ACCENT, P.PANEL_BG, B},
                                      {94, 1, P.ACCENT, P.PANEL_BG, B},
                                      {2, 2, P.TEXT, P.SURFACE_HIGH, 0},
                                      {44, 2, P.TEXT, P.SURFACE_HIGH, 0},
                                      {99, 2, P.TEXT, P.SURFACE_HIGH, 0},
                                      {44, 3, P.MAUVE, P.PANEL_BG, 0},
                                      {2, 4, P.TEXT, P.PANEL_BG, 0},
                                      {13, 4, P.TEXT, P.PANEL_BG, 0},
                                      {31, 4, P.SUBTEXT, P.PANEL_BG, 0},
                                      {44, 4, P.TEAL, P.PANEL_BG, 0},
                                      {57, 4, P.SUBTEXT, P.PANEL_BG, 0},
                                      {70, 4, P.SUBTEXT, P.PANEL_BG, 0},
                                      {83, 4, P.SUBTEXT, P.PANEL_BG, 0},
                                      {94, 4, P.MUTED, P.PANEL_BG, 0},
                                      {50, 5, tui::Color::reset(), P.PANEL_BG, 0},
                                  });
}

// The sort mark is '+' for ascending or '-' for descending, appended to the sorted column's name
// inside that column's width. Value 4 marks Elapsed and 5 marks Exit, so HistoryColumn values do
// not follow the drawn column order.
TEST(HistoryScreen, SortMarkFollowsColumnAndDirection) {
    struct Case {
        uint8_t column;
        bool ascending;
        std::string header;
    };
    const Case cases[] = {
        {0, false,
         "  JobID-     Name              Partition    State        Elapsed      TotalCPU     MaxRSS     Exit"},
        {1, true, "  JobID      Name+             Partition    State        Elapsed      TotalCPU     MaxRSS     Exit"},
        {4, false,
         "  JobID      Name              Partition    State        Elapsed-     TotalCPU     MaxRSS     Exit"},
        {5, true,
         "  JobID      Name              Partition    State        Elapsed      TotalCPU     MaxRSS     Exit+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        HistoryState s = new_history_state(2);
        s.sort.column = HistoryColumn(c.column);
        s.sort.ascending = c.ascending;
        // With no rows and a height of 3, row 1 is the header.
        EXPECT_EQ(trimmed_rows(draw(s, 100, 3))[1], c.header);
    }
}

TEST(HistoryScreen, EmptyListShowsHeaderAndZeroCount) {
    HistoryState s = new_history_state(0);
    // An out-of-range selection and offset on an empty list must be reset by the drawing to no
    // selection and offset 0.
    s.table.selected = 4;
    s.table.offset = 3;
    const auto rows = trimmed_rows(draw(s, 100, 4));
    EXPECT_EQ(rows[0], "  Window: [1 day]   3 days    7 days    14 days    30 days    0 jobs");
    EXPECT_EQ(rows[1].substr(0, 8), "  JobID+");
    EXPECT_EQ(rows[2], "");
    EXPECT_EQ(s.table.selected, std::nullopt);
    EXPECT_EQ(s.table.offset, 0u);
}

TEST(HistoryScreen, ShorterListPullsTheHighlightToTheLastRow) {
    testing::FakeBackend backend;
    HistoryState s = new_history_state(4);
    for (int i = 0; i < 10; ++i) s.rows.push_back(history_row(std::to_string(i)));
    s.table.selected = 8;
    // 6 rows minus the window line and the header leave four table rows. Selection 8 forces offset
    // 5, so rows 5 to 8 show with the highlight last.
    draw(s, 100, 6);  // four table rows: the offset follows the highlight down
    EXPECT_EQ(s.table.selected, 8u);
    EXPECT_EQ(s.table.offset, 5u);

    backend.history = {history_row("41"), history_row("42"), history_row("43")};
    // The key handler only asks for a refresh through the returned effect; the rows change only in
    // refresh_history, which reads the three rows from backend.history.
    ASSERT_EQ(history_handle_key(s, tui::KeyEvent::key(tui::KeyCode::Left)), Effect(effect::Refresh{}));
    refresh_history(s, backend);
    EXPECT_EQ(s.table.selected, 8u);  // a refresh leaves the index alone
    const tui::Buffer buf = draw(s, 100, 6);
    // Drawing clamps the stale index 8 to the last of the three rows.
    EXPECT_EQ(s.table.selected, 2u);
    EXPECT_LE(s.table.offset, 2u);
    // Two lines sit above the table, so row index 2 appears at screen row 2 + 2 - offset.
    const size_t y = 2 + 2 - s.table.offset;  // screen row of the third row
    EXPECT_EQ(trimmed_rows(buf)[y],
              "  43         job               batch        COMPLETED    00:01:00                             0:0");
    EXPECT_EQ(buf.at(0, uint16_t(y)).bg, Palette::SURFACE_HIGH);
}

// Even when the area leaves no room for a single table row, drawing still clamps selection 9 to 2.
// Widths of 0 and 1 clip everything, and 12 columns cut the window line after "1".
TEST(HistoryScreen, TinyAreasClipAndStillCorrectTheSelection) {
    struct Case {
        uint16_t width, height;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {0, 0, {}},
        {1, 1, {""}},  // the window line's first cell is a blank
        {12, 2, {"  Window:  1", "  JobID+"}},
        {120, 1, {"  Window:  1 day    3 days   [7 days]   14 days    30 days    3 jobs"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        HistoryState s = sample_state();
        s.table.selected = 9;
        const tui::Buffer buf = draw(s, c.width, c.height);
        EXPECT_EQ(trimmed_rows(buf), c.want) << test::picture(buf);
        EXPECT_EQ(s.table.selected, 2u);
    }
}

}  // namespace
}  // namespace kelvane
