// The job inspector drawn into a fixed-size buffer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_backend.h"
#include "tabs/common/state_colour.h"
#include "tabs/inspector/inspector_view.h"
#include "tui_test_util.h"

namespace kelvane {
namespace {

using test::cell_at;
using test::find_text;
using test::trimmed_rows;
using testing::FakeBackend;

// draw_inspector takes the state as const, so the inspector tests check only pixels, never
// corrected state.
tui::Buffer draw(const InspectorState& in, uint16_t width, uint16_t height) {
    return test::draw_area(width, height, [&](tui::Frame& frame, tui::Rect area) { draw_inspector(in, frame, area); });
}

// Sets the inspected id and detail directly, as if a job had been opened, with no backend
// involved.
InspectorState open_on(const std::string& id, std::optional<Json> detail) {
    InspectorState in = new_inspector_state(false);
    in.inspected_id = id;
    in.detail = std::move(detail);
    return in;
}

// With no inspected id, only the hint is drawn, muted, on the first row.
TEST(InspectorScreen, NoJobShowsTheHint) {
    const tui::Buffer buf = draw(new_inspector_state(false), 60, 3);
    EXPECT_EQ(trimmed_rows(buf),
              (std::vector<std::string>{"  Select a job from Monitor and press Enter to inspect it.", "", ""}));
    EXPECT_EQ(cell_at(buf, 2, 0).fg, Palette::MUTED);
}

TEST(InspectorScreen, UnknownJobFallsBackToPlaceholders) {
    FakeBackend b;
    InspectorState in = new_inspector_state(false);
    // The fake backend holds no job 42, so every overview field except Job ID falls back to "N/A",
    // and the state badge reads UNKNOWN.
    inspector_open_job(in, "42", b);
    const tui::Buffer buf = draw(in, 40, 16);
    EXPECT_EQ(trimmed_rows(buf), (std::vector<std::string>{
                                     "  N/A  UNKNOWN   #42",
                                     "",
                                     "  Overview  |  Logs  |  Metrics",
                                     "  Job ID         42",
                                     "  Partition      N/A",
                                     "  User           N/A",
                                     "  State          N/A",
                                     "  Work Dir       N/A",
                                     "  Nodes          N/A",
                                     "  CPUs/Task      N/A",
                                     "  Memory         N/A",
                                     "  Time Limit     N/A",
                                     "  Run Time       N/A",
                                     "  stdout         N/A",
                                     "  stderr         N/A",
                                     "",
                                 }));
    // Name bold in text; the badge in panel background on the state's colour.
    EXPECT_EQ(cell_at(buf, 2, 0).fg, Palette::TEXT);
    EXPECT_TRUE(cell_at(buf, 2, 0).modifier & tui::MOD_BOLD);
    // Columns 6 to 14 are the badge: "UNKNOWN" at 7 to 13 padded by one coloured blank on each
    // side. Column 18 is the "4" of "#42".
    for (uint16_t x = 6; x <= 14; ++x) {
        EXPECT_EQ(cell_at(buf, x, 0).bg, job_state_colour("UNKNOWN"));
        EXPECT_EQ(cell_at(buf, x, 0).fg, Palette::PANEL_BG);
    }
    EXPECT_EQ(cell_at(buf, 18, 0).fg, Palette::MUTED);
    // The blank line under the name row keeps the panel background across all 40 columns.
    EXPECT_EQ(cell_at(buf, 39, 1).bg, Palette::PANEL_BG);
    // Labels in accent, values in text.
    EXPECT_EQ(cell_at(buf, 2, 3).fg, Palette::ACCENT);
    EXPECT_EQ(cell_at(buf, 18, 3).fg, Palette::TEXT);

    in.section = InspectorSection::Logs;
    // Height 6 leaves the name row, a blank row, the section bar, the status row and one line of
    // log view. With no stdout path, the path slot in the status row stays empty, and the message
    // starts at column 0.
    const tui::Buffer logs = draw(in, 40, 6);
    EXPECT_EQ(trimmed_rows(logs)[3], "  stdout    FOLLOW");
    EXPECT_EQ(trimmed_rows(logs)[4], "No log file path available");
}

TEST(InspectorScreen, OverviewOfARealJobObject) {
    // A running job as Slurm 24.11 describes it.
    const int64_t start = static_cast<int64_t>(std::time(nullptr)) - 3725;
    // Builds the set, infinite and number object in which this JSON carries its numbers; passing
    // false marks the value as unset.
    auto num = [](int64_t v, bool set = true) { return Json{{"set", set}, {"infinite", false}, {"number", v}}; };
    // end_time lies two hours after the start, yet the expected run time is counted from
    // start_time to now, not to end_time.
    InspectorState in = open_on("6", Json{
                                         {"name", "sleeper"},
                                         {"job_state", {"RUNNING"}},
                                         {"partition", "debug"},
                                         {"user_name", "root"},
                                         {"current_working_directory", "/tmp/jobs"},
                                         {"nodes", "localhost"},
                                         {"cpus_per_task", num(1)},
                                         {"memory_per_node", num(0, false)},
                                         {"memory_per_cpu", num(256)},
                                         {"cpus", num(6)},
                                         {"node_count", num(1)},
                                         {"time_limit", num(30)},
                                         {"start_time", num(start)},
                                         {"end_time", num(start + 7200)},
                                         {"standard_output", "/tmp/jobs/slurm-6.out"},
                                         {"standard_error", "/tmp/jobs/slurm-6.out"},
                                     });
    // Height 15 fits exactly the name row, the blank row, the section bar and the twelve overview
    // rows.
    const tui::Buffer buf = draw(in, 50, 15);
    auto rows = trimmed_rows(buf);
    EXPECT_EQ(rows[0], "  sleeper  RUNNING   #6");
    EXPECT_EQ(cell_at(buf, 12, 0).bg, job_state_colour("RUNNING"));
    const std::vector<std::string> overview(rows.begin() + 3, rows.end());
    ASSERT_EQ(overview.size(), 12u);
    EXPECT_EQ(overview[4], "  Work Dir       /tmp/jobs");
    EXPECT_EQ(overview[6], "  CPUs/Task      1");
    // memory_per_node is unset, so memory comes from memory_per_cpu: 256 MiB times 6 CPUs is 1536
    // MiB, shown as 1.5 GiB.
    EXPECT_EQ(overview[7], "  Memory         1.5 GiB");
    // time_limit 30 is read as minutes.
    EXPECT_EQ(overview[8], "  Time Limit     00:30:00");
    // The clock may tick between the start time and the drawing.
    EXPECT_TRUE(overview[9] == "  Run Time       01:02:05" || overview[9] == "  Run Time       01:02:06")
        << overview[9];
    EXPECT_EQ(overview[10], "  stdout         /tmp/jobs/slurm-6.out");
}

// Columns 2, 15 and 24 are the first letters of Overview, Logs and Metrics in the bar. Column 12
// is the first separator, and the bar's surface background runs to the last column.
TEST(InspectorScreen, SectionBarMarksTheShownSection) {
    struct Case {
        InspectorSection section;
        uint16_t accent_col;  // first column of the shown name
    };
    const std::vector<Case> cases = {
        {InspectorSection::Overview, 2}, {InspectorSection::Logs, 15}, {InspectorSection::Metrics, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accent_col);
        InspectorState in = open_on("1", Json::object());
        in.section = c.section;
        const tui::Buffer buf = draw(in, 40, 12);
        ASSERT_EQ(trimmed_rows(buf)[2], "  Overview  |  Logs  |  Metrics");
        for (uint16_t col : {2, 15, 24}) {
            const tui::Cell& cell = cell_at(buf, col, 2);
            const bool shown = col == c.accent_col;
            EXPECT_EQ(cell.fg, shown ? Palette::ACCENT : Palette::MUTED) << col;
            EXPECT_EQ(bool(cell.modifier & tui::MOD_BOLD), shown) << col;
        }
        EXPECT_EQ(cell_at(buf, 12, 2).fg, Palette::SEPARATOR);
        EXPECT_EQ(cell_at(buf, 39, 2).bg, Palette::SURFACE);
    }
}

TEST(InspectorScreen, LogViewShowsTheLinesUpToTheScrollLine) {
    struct Case {
        size_t scroll;
        size_t lines;
        bool follow;
        std::vector<std::string> view;  // 4 rows
        std::string status;
    };
    const std::vector<Case> cases = {
        {9, 10, true, {"l6", "l7", "l8", "l9"}, "  stdout  /logs/o.txt  FOLLOW"},
        {2, 10, false, {"l0", "l1", "l2", "l3"}, "  stdout  /logs/o.txt  PAUSED"},
        {5, 10, false, {"l2", "l3", "l4", "l5"}, "  stdout  /logs/o.txt  PAUSED"},
        {50, 10, false, {"l6", "l7", "l8", "l9"}, "  stdout  /logs/o.txt  PAUSED"},
        {0, 2, true, {"l0", "l1", "", ""}, "  stdout  /logs/o.txt  FOLLOW"},
        {0, 0, true, {"", "", "", ""}, "  stdout  /logs/o.txt  FOLLOW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.scroll) + " of " + std::to_string(c.lines));
        InspectorState in = open_on("1", Json{{"standard_output", "/logs/o.txt"}});
        in.section = InspectorSection::Logs;
        for (size_t i = 0; i < c.lines; ++i) in.log_lines.push_back('l' + std::to_string(i));
        in.log_scroll = c.scroll;
        in.follow = c.follow;
        const tui::Buffer buf = draw(in, 40, 8);  // 2 header + 1 bar + 1 status + 4 view
        auto rows = trimmed_rows(buf);
        EXPECT_EQ(rows[3], c.status);
        EXPECT_EQ(std::vector<std::string>(rows.begin() + 4, rows.end()), c.view);
        auto mark = find_text(buf, c.follow ? "FOLLOW" : "PAUSED");
        ASSERT_TRUE(mark);
        const tui::Cell& cell = cell_at(buf, mark->first, mark->second);
        EXPECT_EQ(cell.fg, c.follow ? Palette::GOOD : Palette::WARNING);
        EXPECT_EQ(bool(cell.modifier & tui::MOD_BOLD), c.follow);
        // The stream label at column 2 is accent and the path at column 10 is subtext; the FOLLOW
        // mark is GOOD and bold, while PAUSED is WARNING and not bold.
        EXPECT_EQ(cell_at(buf, 2, 3).fg, Palette::ACCENT);
        EXPECT_EQ(cell_at(buf, 10, 3).fg, Palette::SUBTEXT);
        EXPECT_EQ(cell_at(buf, 39, 7).bg, Palette::PANEL_BG);
    }
}

TEST(InspectorScreen, StderrStreamInTheStatusRow) {
    InspectorState in = open_on("1", Json{{"standard_output", "/o"}, {"standard_error", "/e"}});
    in.section = InspectorSection::Logs;
    // show_stderr switches both the label and the path to standard_error.
    in.show_stderr = true;
    in.follow = false;
    EXPECT_EQ(trimmed_rows(draw(in, 40, 5))[3], "  stderr  /e  PAUSED");
}

// A panel 12 wide (inner width 10) and 5 high (inner height 3).
tui::Buffer panel(const std::vector<double>& samples) {
    // The border takes one cell on each side, leaving ten sample columns and three bar rows.
    return test::draw_area(12, 5, [&](tui::Frame& frame, tui::Rect area) {
        draw_metric_panel(frame, area, "CPU %", samples, Palette::ACCENT);
    });
}

TEST(InspectorScreen, MetricPanelDrawsTheLastSamplesThatFit) {
    std::vector<double> samples(50, 100.0);  // older samples that must not show
    for (int i = 0; i < 9; ++i) samples.push_back(i < 3 ? 0.0 : 50.0);
    samples.push_back(101.3);
    ASSERT_EQ(samples.size(), 60u);
    const tui::Buffer buf = panel(samples);
    EXPECT_EQ(trimmed_rows(buf), (std::vector<std::string>{
                                     "╭ CPU % ───╮",
                                     "│     101%█│",
                                     "│   ▄▄▄▄▄▄█│",
                                     "│   ███████│",
                                     "╰──────────╯",
                                 }));
    EXPECT_EQ(cell_at(buf, 0, 0).fg, Palette::SEPARATOR);
    EXPECT_EQ(cell_at(buf, 2, 0).fg, Palette::ACCENT);
    EXPECT_TRUE(cell_at(buf, 2, 0).modifier & tui::MOD_BOLD);
    EXPECT_EQ(cell_at(buf, 7, 1).fg, Palette::ACCENT);
    EXPECT_TRUE(cell_at(buf, 7, 1).modifier & tui::MOD_BOLD);
    EXPECT_EQ(cell_at(buf, 10, 3).fg, Palette::ACCENT);
    EXPECT_EQ(cell_at(buf, 5, 3).bg, Palette::PANEL_BG);
}

// Fewer samples than columns are drawn from the left. An empty history prints "No data yet", cut
// to the ten-column inner width. A non-finite last value is printed in the label as "NaN%" or
// "inf%".
TEST(InspectorScreen, MetricPanelEmptyAndZeroHistories) {
    struct Case {
        const char* name;
        std::vector<double> samples;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"no samples", {}, {"╭ CPU % ───╮", "│No data ye│", "│          │", "│          │", "╰──────────╯"}},
        {"all zero", {0, 0, 0}, {"╭ CPU % ───╮", "│       0% │", "│          │", "│          │", "╰──────────╯"}},
        {"not a number counts as 0",
         {std::nan(""), 40},
         {"╭ CPU % ───╮", "│ █    40% │", "│ █        │", "│ █        │", "╰──────────╯"}},
        {"last sample not a number",
         {50, std::nan("")},
         {"╭ CPU % ───╮", "│█    NaN% │", "│█         │", "│█         │", "╰──────────╯"}},
        {"infinite last sample drawn full",
         {50, HUGE_VAL},
         {"╭ CPU % ───╮", "│ █   inf% │", "│▄█        │", "│██        │", "╰──────────╯"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimmed_rows(panel(c.samples)), c.rows);
    }
}

TEST(InspectorScreen, MetricsSectionStacksThreePanels) {
    InspectorState in = open_on("1", Json::object());
    in.section = InspectorSection::Metrics;
    in.mem_history = {10, 20};
    // 12 rows minus the name row, the blank row and the section bar leave a body of 9, split into
    // three panels of 3 rows with one inner row each. The title colours differ per panel: GOOD for
    // memory and PEACH for GPU.
    const tui::Buffer buf = draw(in, 30, 12);  // body of 9: three panels of 3
    auto rows = trimmed_rows(buf);
    EXPECT_EQ(rows[3], "╭ CPU % ─────────────────────╮");
    EXPECT_EQ(rows[6], "╭ Memory % ──────────────────╮");
    EXPECT_EQ(rows[9], "╭ GPU % ─────────────────────╮");
    // With one inner row, the memory samples 10 and 20 draw as a half block and a full block, and
    // the label shows the latest, 20%.
    EXPECT_EQ(rows[7], "│▄█                      20% │");
    EXPECT_EQ(cell_at(buf, 2, 6).fg, Palette::GOOD);
    EXPECT_EQ(cell_at(buf, 2, 9).fg, Palette::PEACH);
}

}  // namespace
}  // namespace kelvane
