#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tabs/history/history.h"
#include "tabs/monitor/monitor.h"
#include "tui/buffer.h"
#include "tui/terminal.h"
#include "unit/views_history_fake_backend.h"
#include "values.h"

namespace kelvane {
namespace {

using testing::history_row;

std::vector<std::string> picture(const tui::Buffer& buf) {
    auto rows = buf.rows_text();
    for (auto& r : rows) r.erase(r.find_last_not_of(' ') + 1);
    return rows;
}

std::string joined(const std::vector<std::string>& rows) {
    std::string s;
    for (const auto& r : rows) s += "|" + r + "\n";
    return s;
}

tui::Buffer draw(HistoryState& s, uint16_t width, uint16_t height) {
    tui::Buffer buf(tui::Rect(0, 0, width, height));
    tui::Frame frame(buf);
    draw_history(s, frame, buf.area());
    return buf;
}

HistoryState sample_state() {
    HistoryState s = new_history_state(2);
    HistoryRow a = history_row("99900", "train-resnet", "01:02:03", "0:0", "COMPLETED", "gpu");
    a.total_cpu = "01:23:45";
    a.max_rss = "2048K";
    HistoryRow b = history_row("100", "preprocess", "00:00:10", "1:0", "FAILED", "batch");
    b.total_cpu = "00:00:01";
    b.max_rss = "512K";
    HistoryRow c = history_row("100_1", "a-very-long-job-name-here", "", "", "CANCELLED", "");
    s.rows = {a, b, c};
    return s;
}

TEST(HistoryScreen, WindowLineAndSortedTable) {
    HistoryState s = sample_state();
    s.table.selected = 0;
    const tui::Buffer buf = draw(s, 100, 6);
    const std::vector<std::string> want = {
        "  Window:  1 day    3 days   [7 days]   14 days    30 days    3 jobs",
        "  JobID+     Name              Partition    State        Elapsed      TotalCPU     MaxRSS     Exit",
        "  100        preprocess        batch        FAILED       00:00:10     00:00:01     512K       1:0",
        "  100_1      a-very-long-job-n              CANCELLED",
        "  99900      train-resnet      gpu          COMPLETED    01:02:03     01:23:45     2048K      0:0",
        "",
    };
    EXPECT_EQ(picture(buf), want) << joined(picture(buf));

    // Window line: surface across the whole width; the current window in
    // accent and bold, the others muted; "Window:" in subtext.
    for (uint16_t x : {0, 40, 99}) EXPECT_EQ(buf.at(x, 0).bg, Palette::SURFACE) << x;
    EXPECT_EQ(buf.at(2, 0).fg, Palette::SUBTEXT);
    const auto& current = buf.at(30, 0);  // the "7" of [7 days]
    EXPECT_EQ(current.symbol, "7");
    EXPECT_EQ(current.fg, Palette::ACCENT);
    EXPECT_TRUE(current.modifier & tui::MOD_BOLD);
    const auto& other = buf.at(11, 0);  // the "1" of 1 day
    EXPECT_EQ(other.symbol, "1");
    EXPECT_EQ(other.fg, Palette::MUTED);
    EXPECT_FALSE(other.modifier & tui::MOD_BOLD);
    EXPECT_EQ(buf.at(62, 0).symbol, "3");  // the count
    EXPECT_EQ(buf.at(62, 0).fg, Palette::MUTED);

    // Header in accent and bold; cells coloured by column; panel background.
    EXPECT_EQ(buf.at(2, 1).fg, Palette::ACCENT);
    EXPECT_TRUE(buf.at(94, 1).modifier & tui::MOD_BOLD);
    struct Cell {
        uint16_t x, y;
        tui::Color fg;
    };
    const Cell cells[] = {
        {2, 4, Palette::TEXT},      {13, 4, Palette::TEXT},     {31, 4, Palette::SUBTEXT},
        {44, 4, Palette::TEAL},     {44, 3, Palette::MAUVE},    {57, 4, Palette::SUBTEXT},
        {70, 4, Palette::SUBTEXT},  {83, 4, Palette::SUBTEXT},  {94, 4, Palette::MUTED},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(buf.at(c.x, c.y).fg, c.fg);
        EXPECT_EQ(buf.at(c.x, c.y).bg, Palette::PANEL_BG);
    }
    EXPECT_EQ(buf.at(50, 5).bg, Palette::PANEL_BG);
    // The highlighted row (first display row): text on surface-high across
    // it, the state cell included.
    for (uint16_t x : {0, 20, 44, 99}) {
        EXPECT_EQ(buf.at(x, 2).bg, Palette::SURFACE_HIGH) << x;
        EXPECT_EQ(buf.at(x, 2).fg, Palette::TEXT) << x;
    }
}

TEST(HistoryScreen, SortMarkFollowsColumnAndDirection) {
    struct Case {
        uint8_t column;
        bool ascending;
        std::string header;
    };
    const Case cases[] = {
        {0, false, "  JobID-     Name              Partition    State        Elapsed      TotalCPU     MaxRSS     Exit"},
        {1, true, "  JobID      Name+             Partition    State        Elapsed      TotalCPU     MaxRSS     Exit"},
        {4, false, "  JobID      Name              Partition    State        Elapsed-     TotalCPU     MaxRSS     Exit"},
        {5, true, "  JobID      Name              Partition    State        Elapsed      TotalCPU     MaxRSS     Exit+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        HistoryState s = new_history_state(2);
        s.sort_column = c.column;
        s.sort_ascending = c.ascending;
        EXPECT_EQ(picture(draw(s, 100, 3))[1], c.header);
    }
}

TEST(HistoryScreen, EmptyListShowsHeaderAndZeroCount) {
    HistoryState s = new_history_state(0);
    s.table.selected = 4;
    s.table.offset = 3;
    const auto rows = picture(draw(s, 100, 4));
    EXPECT_EQ(rows[0], "  Window: [1 day]   3 days    7 days    14 days    30 days    0 jobs");
    EXPECT_EQ(rows[1].substr(0, 8), "  JobID+");
    EXPECT_EQ(rows[2], "");
    EXPECT_EQ(s.table.selected, std::nullopt);
    EXPECT_EQ(s.table.offset, 0u);
}

TEST(HistoryScreen, ShorterListPullsTheHighlightToTheLastRow) {
    testing::TabFakeBackend backend;
    MonitorState monitor = new_monitor_state();
    HistoryState s = new_history_state(4);
    for (int i = 0; i < 10; ++i) s.rows.push_back(history_row(std::to_string(i)));
    s.table.selected = 8;
    draw(s, 100, 6);  // four table rows: the offset follows the highlight down
    EXPECT_EQ(s.table.selected, 8u);
    EXPECT_EQ(s.table.offset, 5u);

    backend.history = {history_row("41"), history_row("42"), history_row("43")};
    history_handle_key(s, tui::KeyEvent::key(tui::KeyCode::Left), backend, monitor, false);
    EXPECT_EQ(s.table.selected, 8u);  // a refresh leaves the index alone
    const tui::Buffer buf = draw(s, 100, 6);
    EXPECT_EQ(s.table.selected, 2u);
    EXPECT_LE(s.table.offset, 2u);
    const size_t y = 2 + 2 - s.table.offset;  // screen row of the third row
    EXPECT_EQ(picture(buf)[y], "  43         job               batch        COMPLETED    00:01:00                             0:0");
    EXPECT_EQ(buf.at(0, uint16_t(y)).bg, Palette::SURFACE_HIGH);
}

}  // namespace
}  // namespace kelvane
