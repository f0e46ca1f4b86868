// The Jobs tab drawn into a fixed-size buffer.
#include <gtest/gtest.h>

#include "fake_backend.h"
#include "tabs/common/state_colour.h"
#include "tabs/monitor/monitor.h"
#include "tui_test_util.h"

namespace kelvane {
namespace {

using test::cell_at;
using test::find_text;
using test::trimmed_rows;
using testing::job;

tui::Buffer draw(MonitorState& s, uint16_t width, uint16_t height) {
    // draw_jobs_tab takes the state by mutable reference, since drawing clamps the selection and
    // scroll offset that the tests read back.
    return test::draw_area(width, height, [&](tui::Frame& frame, tui::Rect area) { draw_jobs_tab(s, frame, area); });
}

// Stored out of display order. Only the first job sets a node count, and the expected rows show
// the others as 1.
MonitorState three_jobs() {
    MonitorState s = new_monitor_state();
    Job a = job("1042", "train-resnet", "gpu", "RUNNING", "01:02:03");
    a.node_count = "2";
    Job b = job("987", "preprocess-a-very-long-name", "batch", "PENDING", "");
    b.state_reason = "Resources";
    Job c = job("1042_7", "sweep", "gpu", "FAILED", "00:00:09");
    s.job_list = {a, b, c};
    return s;
}

TEST(JobsScreen, TableColumnsMarksAndSortMark) {
    MonitorState s = three_jobs();
    // A job in selected_ids gets a '*' in column 0, separate from the highlighted row.
    s.selected_ids = {"1042"};
    // Widths: 10 + 10 + 14 + 10 + 3 exact and six blank columns leave 27 of
    // 80 to Name (at least 16) and Reason (at least 8): 18 and 9.
    const tui::Buffer buf = draw(s, 80, 5);
    // ID ascending puts "987" before "1042", so ids compare numerically and not as strings, and
    // "1042_7" follows "1042".
    EXPECT_EQ(trimmed_rows(buf), (std::vector<std::string>{
                                     "  ID+      Name               Partition  State          Time       N   Reason",
                                     "  987      preprocess-a-very- batch      PENDING                   1   Resources",
                                     "* 1042     train-resnet       gpu        RUNNING        01:02:03   2",
                                     "  1042_7   sweep              gpu        FAILED         00:00:09   1",
                                     "",
                                 }));
    // Header in accent, bold; cells in their roles; the table on panel background.
    EXPECT_EQ(cell_at(buf, 2, 0).fg, Palette::ACCENT);
    EXPECT_TRUE(cell_at(buf, 2, 0).modifier & tui::MOD_BOLD);
    EXPECT_EQ(cell_at(buf, 2, 1).fg, Palette::TEXT);
    // Column 30 is Partition, 41 is State in its job_state_colour, 56 is Time and 71 is Reason in
    // muted.
    EXPECT_EQ(cell_at(buf, 30, 1).fg, Palette::SUBTEXT);
    EXPECT_EQ(cell_at(buf, 41, 1).fg, job_state_colour("PENDING"));
    EXPECT_EQ(cell_at(buf, 41, 2).fg, job_state_colour("RUNNING"));
    EXPECT_NE(job_state_colour("PENDING"), job_state_colour("RUNNING"));
    EXPECT_EQ(cell_at(buf, 56, 2).fg, Palette::SUBTEXT);
    EXPECT_EQ(cell_at(buf, 71, 1).fg, Palette::MUTED);
    EXPECT_EQ(cell_at(buf, 79, 4).bg, Palette::PANEL_BG);
}

// An id longer than the ten columns widens the ID column instead of being
// cut, up to 24 columns.
TEST(JobsScreen, LongIdsWidenTheIdColumn) {
    struct Case {
        const char* id;
        std::string header, row;
    };
    // The 13-character array id widens the ID column, taking the space from Name and Reason, so
    // the reason is cut to "JobArrayTas". The 30-character id is cut at the cap, and Reason
    // shrinks to "JobAr".
    const std::vector<Case> cases = {
        {"1042_[3-20%2]", "  ID+           Name                Partition  State          Time       N   Reason",
         "  1042_[3-20%2] sweep               gpu        PENDING                   1   JobArrayTas"},
        {"12345678", "  ID+      Name                   Partition  State          Time       N   Reason",
         "  12345678 sweep                  gpu        PENDING                   1   JobArrayTaskL"},
        {"1042_[1,3,5,7,9,11,13,15-20%2]",
         "  ID+                    Name             Partition  State          Time       N   Reaso",
         "  1042_[1,3,5,7,9,11,13, sweep            gpu        PENDING                   1   JobAr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        MonitorState s = new_monitor_state();
        Job j = job(c.id, "sweep", "gpu", "PENDING", "");
        j.state_reason = "JobArrayTaskLimit";
        s.job_list = {j};
        const auto rows = trimmed_rows(draw(s, 88, 2));
        EXPECT_EQ(rows[0], c.header);
        EXPECT_EQ(rows[1], c.row);
    }
}

TEST(JobsScreen, SortMarkFollowsColumnAndDirection) {
    struct Case {
        uint8_t column;
        bool ascending;
        const char* header;
    };
    // Column 9 is past the last column, yet the mark lands on Time. Each header must hold exactly
    // one '+' or '-', matching the direction.
    const std::vector<Case> cases = {{0, false, "  ID-"}, {1, true, "Name+"},  {2, false, "Partition-"},
                                     {3, true, "State+"}, {4, false, "Time-"}, {9, true, "Time+"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        MonitorState s = three_jobs();
        s.sort.column = JobColumn(c.column);
        s.sort.ascending = c.ascending;
        const tui::Buffer buf = draw(s, 80, 4);
        const std::string header = trimmed_rows(buf)[0];
        EXPECT_NE(header.find(c.header), std::string::npos) << header;
        EXPECT_EQ(header.find('+') == std::string::npos ? 0 : 1, c.ascending ? 1 : 0);
        EXPECT_EQ(header.find('-') == std::string::npos ? 0 : 1, c.ascending ? 0 : 1);
    }
}

TEST(JobsScreen, HighlightBeyondTheEndMovesToTheLastRow) {
    MonitorState s = three_jobs();
    // Index 9 of three rows is clamped to 2. The highlighted third row is screen row 3, below the
    // header, and its state cell uses TEXT instead of the state colour.
    s.table.selected = 9;
    const tui::Buffer buf = draw(s, 80, 5);
    EXPECT_EQ(s.table.selected, 2u);
    EXPECT_EQ(cell_at(buf, 0, 3).bg, Palette::SURFACE_HIGH);
    EXPECT_EQ(cell_at(buf, 41, 3).fg, Palette::TEXT);
    EXPECT_EQ(cell_at(buf, 0, 2).bg, Palette::PANEL_BG);
}

TEST(JobsScreen, ScrollKeepsTheHighlightedRowVisible) {
    MonitorState s = new_monitor_state();
    for (int i = 1; i <= 20; ++i) s.job_list.push_back(job(std::to_string(i), "j"));
    s.table.selected = 15;
    // Selection 15 with five visible rows gives offset 11, so rows 11 to 15 show and job "16" is
    // on the last screen row.
    const tui::Buffer buf = draw(s, 80, 6);  // header + 5 rows
    auto rows = trimmed_rows(buf);
    EXPECT_EQ(rows[5].substr(0, 4), "  16");
    EXPECT_EQ(s.table.offset, 11u);
    // Screen row 1 is the first table row below the header, so the click selects offset 11 plus 0.
    // The rectangle passed need not match the drawn size.
    monitor_click(s, tui::Rect(0, 0, 100, 24), 1);
    EXPECT_EQ(s.table.selected, 11u);
}

TEST(JobsScreen, EmptyMessagesAndSearchLine) {
    struct Case {
        const char* name;
        bool jobs;
        std::string query;
        bool typing;
        std::vector<std::string> rows;
        tui::Color line_fg, line_bg;
        // Defaults to false so that only the case that sets it marks the last read as failed
        // through freshness.failed().
        bool read_failed = false;
    };
    // In a 34 by 10 area, the messages are centred. A failed read shows "No jobs read yet" in
    // place of "No active jobs". A query matching nothing puts the search line on row 0 and the
    // message lower. While typing, the line ends in a cursor glyph and uses accent on surface;
    // after Enter, it is muted on the panel background. The colour fields stay empty when there is
    // no query, since they are checked only then.
    const std::vector<Case> cases = {
        {"no jobs", false, "", false, {"", "", "", "          No active jobs", "", "", "", "", "", ""}, {}, {}},
        {"Slurm never answered",
         false,
         "",
         false,
         {"", "", "", "         No jobs read yet", "", "", "", "", "", ""},
         {},
         {},
         true},
        {"nothing matches while typing",
         true,
         "zzz",
         true,
         {"  / zzz\u258f", "", "", "", "    No jobs match your search", "", "", "", "", ""},
         Palette::ACCENT,
         Palette::SURFACE},
        {"kept filter after Enter",
         true,
         "zzz",
         false,
         {"  / zzz", "", "", "", "    No jobs match your search", "", "", "", "", ""},
         Palette::MUTED,
         Palette::PANEL_BG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorState s = c.jobs ? three_jobs() : new_monitor_state();
        s.search_query = c.query;
        s.search_active = c.typing;
        if (c.read_failed) s.freshness.failed();
        const tui::Buffer buf = draw(s, 34, 10);
        EXPECT_EQ(trimmed_rows(buf), c.rows);
        if (!c.query.empty()) {
            EXPECT_EQ(cell_at(buf, 2, 0).fg, c.line_fg);
            EXPECT_EQ(cell_at(buf, 33, 0).bg, c.line_bg);
        }
        auto pos = find_text(buf, "No ");
        ASSERT_TRUE(pos);
        EXPECT_EQ(cell_at(buf, pos->first, pos->second).fg, Palette::MUTED);
    }
}

TEST(JobsScreen, SearchLineAboveTheFilteredTable) {
    MonitorState s = three_jobs();
    // "gpu" appears only in the partition of 1042 and 1042_7, so those two remain, and the header
    // drops to row 1 under the search line.
    s.search_query = "gpu";
    const tui::Buffer buf = draw(s, 80, 5);
    auto rows = trimmed_rows(buf);
    EXPECT_EQ(rows[0], "  / gpu");
    EXPECT_EQ(rows[1].substr(0, 5), "  ID+");
    EXPECT_EQ(rows[2].substr(0, 6), "  1042");
    EXPECT_EQ(rows[3].substr(0, 8), "  1042_7");
    EXPECT_EQ(rows[4], "");
}

TEST(JobsScreen, InspectorTakesTheLowerSixtyPercent) {
    MonitorState s = three_jobs();
    s.job_inspector = new_inspector_state(false);
    s.job_inspector->inspected_id = "1042";
    // Of 20 rows, the table keeps the top 8: the header, three jobs and four blank rows. The
    // inspector starts at row 8 with no detail, hence "N/A" and UNKNOWN, and its section bar is
    // two rows lower.
    const tui::Buffer buf = draw(s, 80, 20);
    auto rows = trimmed_rows(buf);
    EXPECT_EQ(rows[0].substr(0, 5), "  ID+");
    EXPECT_EQ(rows[7], "");  // the table's last row of its 8
    EXPECT_EQ(rows[8], "  N/A  UNKNOWN   #1042");
    EXPECT_EQ(rows[10], "  Overview  |  Logs  |  Metrics");
}

}  // namespace
}  // namespace kelvane
