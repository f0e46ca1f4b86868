/*
 * Draws the whole App into test buffers and checks the frame around the tabs. That frame is the
 * title bar with its tab titles and cluster, user and host label, the footer's summary, status and
 * key hints, the stale marks and the confirm popup. draw_app also records tab_areas, hover_area
 * and content_area in the App, so tests read those after drawing. Table-driven tests mostly call
 * SetUp again per case, so each case starts from a new App with a fresh FakeBackend.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/frame.h"
#include "fake_backend.h"
#include "text/text.h"
#include "tui/theme.h"
#include "tui_test_util.h"

namespace kelvane {
namespace {

using test::cell_at;
using test::find_text;

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<App>(
            make_app(std::make_unique<testing::FakeBackend>(), RunConfig{}, "testclu", "alice", "node7"));
    }
    tui::Buffer draw(uint16_t w, uint16_t h) {
        return test::draw_area(w, h, [&](tui::Frame& frame, tui::Rect) { draw_app(*app, frame); });
    }
    static std::string row(const tui::Buffer& buf, uint16_t y) { return buf.rows_text()[y]; }
    // The text of `width` cells from column x on row y.
    static std::string cells(const tui::Buffer& buf, uint16_t x, uint16_t y, uint16_t width) {
        std::string out;
        for (uint16_t c = x; c < x + width; ++c) out += cell_at(buf, c, y).symbol;
        return out;
    }
    std::unique_ptr<App> app;
};

TEST_F(FrameTest, TabAreasCoverExactlyTheDrawnTitles) {
    tui::Buffer buf = draw(120, 10);
    const std::vector<std::string> pieces = {" 1 Jobs ", " 2 Submit ", " 3 Cluster ", " 4 History "};
    ASSERT_EQ(app->tab_areas.size(), 4u);
    // The tab titles start right after the 10-cell brand and follow each other without gaps: " 1
    // Jobs " covers 10 to 17, " 2 Submit " 18 to 27 and " 3 Cluster " 28 to 38.
    uint16_t x = 10;
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(pieces[i]);
        const TabHitArea& hit = app->tab_areas[i];
        EXPECT_EQ(hit.tab, Tab(i));
        EXPECT_EQ(hit.area, tui::Rect(x, 0, uint16_t(pieces[i].size()), 1));
        EXPECT_EQ(cells(buf, hit.area.x, 0, hit.area.width), pieces[i]);
        x = uint16_t(x + pieces[i].size());
    }
    EXPECT_EQ(cells(buf, 0, 0, 10), " kelvane  ");
    EXPECT_EQ(cell_at(buf, 1, 0).bg, Palette::ACCENT);
    // The current tab is highlighted, the others are not.
    EXPECT_EQ(cell_at(buf, 11, 0).fg, Palette::ACCENT);
    EXPECT_EQ(cell_at(buf, 11, 0).bg, Palette::SURFACE);
    // Column 11 is the key "1" of the current Jobs title and column 13 its first letter; columns
    // 19 and 21 are the key "2" and the "S" of the Submit title, which is not current.
    EXPECT_EQ(cell_at(buf, 13, 0).fg, Palette::TEXT);
    EXPECT_EQ(cell_at(buf, 19, 0).fg, Palette::MUTED);
    EXPECT_EQ(cell_at(buf, 21, 0).fg, Palette::SUBTEXT);
    // Ten rows leave eight for the content, with the title row above and the footer row below.
    EXPECT_EQ(app->content_area, tui::Rect(0, 1, 120, 8));
}

TEST_F(FrameTest, RightPartEndsAtTheRightEdge) {
    struct Case {
        std::string host;
        bool hover;
        std::string kind_item;
        tui::Color colour;
    };
    // Host names are matched case-sensitively ("Login01" counts as compute), and when hovered the
    // name is shown in front of its kind.
    const Case cases[] = {
        {"node7", false, "compute", Palette::WARNING},
        {"login01", false, "login", Palette::GOOD},
        {"frontend2", false, "login", Palette::GOOD},
        {"node-head-3", false, "login", Palette::GOOD},
        {"Login01", false, "compute", Palette::WARNING},
        {"login01", true, "login01 (login)", Palette::GOOD},
        {"n\u00e9ud", true, "n\u00e9ud (compute)", Palette::WARNING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + (c.hover ? " hovered" : ""));
        app->host_label = c.host;
        app->hover = c.hover;
        tui::Buffer buf = draw(100, 6);
        std::string right = "  testclu \u2502 alice \u2502 " + c.kind_item + " ";
        std::string title = row(buf, 0);
        ASSERT_GE(title.size(), right.size());
        EXPECT_EQ(title.substr(title.size() - right.size()), right);
        // The hover area is the kind item plus its trailing blank, counted in characters: "compute
        // " is 8 wide at x 92, and in "néud (compute) " the é counts as one.
        uint16_t n = uint16_t(text::char_count(c.kind_item) + 1);
        EXPECT_EQ(app->hover_area, tui::Rect(uint16_t(100 - n), 0, n, 1));
        EXPECT_EQ(cell_at(buf, uint16_t(100 - n), 0).fg, c.colour);
        // Column 100 - n - 3 is the blank in front of the last "│" separator, drawn muted.
        EXPECT_EQ(cell_at(buf, uint16_t(100 - n - 3), 0).fg, Palette::MUTED);
    }
}

TEST_F(FrameTest, NarrowTitleBarIsCutButAreasKeepTheirPlaces) {
    tui::Buffer buf = draw(30, 5);
    EXPECT_EQ(row(buf, 0), " kelvane   1 Jobs  2 Submit  3");
    ASSERT_EQ(app->tab_areas.size(), 4u);
    // At width 30 the row is cut after the key of the Cluster title, yet the History title keeps
    // its full place at 10 + 8 + 10 + 11 = 39. The 8-wide "compute " hover area still ends at the
    // right edge, x 22, over the cut tabs.
    EXPECT_EQ(app->tab_areas[3].area, tui::Rect(39, 0, 11, 1));
    EXPECT_EQ(app->hover_area, tui::Rect(22, 0, 8, 1));
}

TEST_F(FrameTest, FooterShowsStatusOrSummary) {
    // marked(jobs, marks) adds running jobs with ids 100, 101, and so on, then marks the first
    // `marks` of them, so marked(12, 3) selects 100 to 102.
    auto marked = [](size_t jobs, size_t marks) {
        return [=](App& a) {
            for (size_t i = 0; i < jobs; ++i)
                a.monitor.job_list.push_back(testing::running_job(std::to_string(100 + i)));
            for (size_t i = 0; i < marks; ++i) a.monitor.selected_ids.insert(std::to_string(100 + i));
        };
    };
    struct Case {
        std::string name;
        std::function<void(App&)> set;
        std::string text;
        tui::Color colour;
    };
    // A status starting with "!" is drawn bad. A status given zero as its last argument, or one
    // whose time has already passed, leaves the summary in place, and the summary is never drawn
    // bad.
    const Case cases[] = {
        {"no jobs", marked(0, 0), "0 jobs", Palette::SUBTEXT},
        {"one job", marked(1, 0), "1 job", Palette::SUBTEXT},
        {"marked jobs", marked(12, 3), "12 jobs (3 selected)", Palette::SUBTEXT},
        {"search does not filter the count",
         [&](App& a) {
             marked(12, 3)(a);
             a.monitor.search_query = "zzz";
         },
         "12 jobs (3 selected)", Palette::SUBTEXT},
        {"inspector without an id",
         [&](App& a) {
             marked(2, 0)(a);
             a.monitor.job_inspector = InspectorState{};
         },
         "2 jobs", Palette::SUBTEXT},
        {"inspector with an id",
         [](App& a) {
             a.monitor.job_inspector = InspectorState{};
             a.monitor.job_inspector->inspected_id = "4711";
         },
         "Inspecting job 4711", Palette::SUBTEXT},
        {"cluster",
         [](App& a) {
             a.current_tab = Tab::Cluster;
             a.cluster.partition_rows = std::vector<PartitionRow>(2);
             a.cluster.node_rows = std::vector<NodeInfo>(5);
         },
         "2 partition entries, 5 nodes", Palette::SUBTEXT},
        {"history",
         [](App& a) {
             a.current_tab = Tab::History;
             a.history.rows = std::vector<HistoryRow>(4);
         },
         "4 completed jobs", Palette::SUBTEXT},
        {"status", [](App& a) { set_status(a, "Job 5 submitted", 5); }, "Job 5 submitted", Palette::SUBTEXT},
        {"failure status", [](App& a) { set_status(a, "! sbatch: error", 5); }, "! sbatch: error", Palette::BAD},
        {"failure summary is never bad", [](App& a) { set_status(a, "!x", 0); }, "0 jobs", Palette::SUBTEXT},
        {"expired status",
         [&](App& a) {
             marked(1, 0)(a);
             a.status = StatusMessage{"old news", Clock::now() - std::chrono::seconds(1)};
         },
         "1 job", Palette::SUBTEXT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes the App, so a new one is built before it runs.
        SetUp();
        c.set(*app);
        tui::Buffer buf = draw(100, 6);
        std::string footer = row(buf, 5);
        // The text stands between one leading and one trailing blank.
        EXPECT_EQ(footer.substr(0, c.text.size() + 2), " " + c.text + " ");
        EXPECT_EQ(cell_at(buf, 1, 5).fg, c.colour);
        EXPECT_EQ(cell_at(buf, 0, 5).bg, Palette::SURFACE);
    }
}

// Rows whose latest refresh failed carry the stale mark at the right end
// of the body's first row, on every tab that refreshes, until a refresh
// succeeds; the Submit tab has none.
TEST_F(FrameTest, StaleRowsAreMarkedOnTheirTab) {
    struct Case {
        Tab tab;
        Freshness* freshness;
    };
    // This loop calls no SetUp, because the cases hold pointers into the current App, which a new
    // App would leave dangling.
    const Case cases[] = {
        {Tab::Jobs, &app->monitor.freshness},
        {Tab::Cluster, &app->cluster.partition_freshness},
        {Tab::History, &app->history.freshness},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.tab));
        app->current_tab = c.tab;
        c.freshness->read_now();
        EXPECT_FALSE(find_text(draw(100, 12), "! stale"));
        c.freshness->failed();
        const tui::Buffer buf = draw(100, 12);
        const std::string mark = *stale_mark(*c.freshness);
        const auto at = find_text(buf, mark);
        ASSERT_TRUE(at);
        EXPECT_EQ(at->second, 1);                                 // the body's first row
        // On a 100-wide screen the mark's last cell is column 98, leaving column 99 blank.
        EXPECT_EQ(at->first + text::char_count(mark) + 1, 100u);  // ending at the right edge, one blank after
        EXPECT_EQ(cell_at(buf, at->first, 1).bg, Palette::WARNING);
        // Reading again restores this freshness, so only the next case's query has failed.
        c.freshness->read_now();
    }
    app->current_tab = Tab::Submit;
    // The Jobs query is failing here, yet the Submit tab shows no mark.
    app->monitor.freshness.failed();
    EXPECT_FALSE(find_text(draw(100, 12), "! stale"));
}

// On the Cluster tab each view carries the mark of its own query: a df
// that did not answer marks Storage alone.
TEST_F(FrameTest, ClusterViewsAreMarkedByTheirOwnQuery) {
    app->current_tab = Tab::Cluster;
    app->cluster.partition_freshness.read_now();
    app->cluster.node_freshness.read_now();
    // Storage fails without ever having been read, so its mark reads "! not read yet" rather than
    // "! stale"; the other two views were read just now and show none.
    app->cluster.storage_freshness.failed();
    for (const ClusterView view : {ClusterView::Partitions, ClusterView::Nodes, ClusterView::Storage}) {
        SCOPED_TRACE(int(view));
        app->cluster.view = view;
        EXPECT_EQ(find_text(draw(100, 12), "! not read yet").has_value(), view == ClusterView::Storage);
    }
}

// An action's report keeps its colour; the failure of the refresh after
// it is drawn in the bad colour.
TEST_F(FrameTest, ARefreshFailureAfterAnActionIsDrawnBad) {
    // The two parts are joined by " · ", and only the part after it, which starts with "!", takes
    // the bad colour.
    set_status(*app, "Held 1 job(s) \u00b7 ! squeue timed out after 3s", 10);
    const tui::Buffer buf = draw(100, 6);
    const auto held = find_text(buf, "Held 1 job(s)");
    const auto failure = find_text(buf, "! squeue timed out");
    ASSERT_TRUE(held && failure);
    EXPECT_EQ(cell_at(buf, held->first, held->second).fg, Palette::SUBTEXT);
    EXPECT_EQ(cell_at(buf, failure->first, failure->second).fg, Palette::BAD);
}

TEST_F(FrameTest, SubmitFooterWithoutStatusIsOneBlank) {
    app->current_tab = Tab::Submit;
    tui::Buffer buf = draw(100, 6);
    std::string footer = row(buf, 5);
    // One blank for the empty summary, the padding, then the hints end one
    // column before the edge.
    std::string hints = " Tab  Pane  Enter  Edit  ?  Help  a  Add Param  ^O  Browse  ^G  Copy  ^S  Submit  q  Quit";
    EXPECT_EQ(footer, std::string(100 - hints.size() - 1, ' ') + hints + " ");
}

TEST_F(FrameTest, HistoryHintsEndOneColumnBeforeTheEdge) {
    app->current_tab = Tab::History;
    tui::Buffer buf = draw(90, 6);
    std::string footer = row(buf, 5);
    std::string hints = " Enter  Inspect  </>  Window  s  Sort  r  Refresh  q  Quit";
    ASSERT_EQ(footer.size(), 90u);
    EXPECT_EQ(footer.substr(90 - hints.size() - 1), hints + " ");
    // Each key is a chip in panel colour on the muted background, and its label is subtext on the
    // surface; " Enter " takes seven cells, so x + 7 is the first cell of " Inspect".
    uint16_t x = uint16_t(90 - hints.size() - 1);
    EXPECT_EQ(cell_at(buf, x, 5).bg, Palette::MUTED);  // " Enter "
    EXPECT_EQ(cell_at(buf, x, 5).fg, Palette::PANEL_BG);
    EXPECT_EQ(cell_at(buf, uint16_t(x + 7), 5).fg, Palette::SUBTEXT);  // " Inspect"
    EXPECT_EQ(cell_at(buf, uint16_t(x + 7), 5).bg, Palette::SURFACE);
}

std::vector<std::string> hint_keys(const App& app) {
    std::vector<std::string> keys;
    // Only the key chips have the muted background, so this drops the labels and keeps the keys in
    // their drawn order.
    for (const tui::Span& s : key_hints(app))
        if (s.style.bg == Palette::MUTED) keys.push_back(s.content);
    return keys;
}

TEST_F(FrameTest, KeyHintsFollowTheInputState) {
    using V = std::vector<std::string>;
    struct Case {
        std::string name;
        std::function<void(App&)> set;
        V keys;
    };
    // While searching, with the Submit help open or in any editor, the last hint is ^C instead of
    // q. The inspector offers " s " only when it holds a job's detail, and a multi-line editor in
    // the preview shows Enter where the preview editor shows ^S.
    const Case cases[] = {
        {"jobs", [](App&) {}, {" / ", " Enter ", " Space ", " s ", " h/u ", " x ", " r ", " q "}},
        {"jobs searching",
         [](App& a) { a.monitor.search_active = true; },
         {" / ", " Enter ", " Space ", " s ", " h/u ", " x ", " r ", " ^C "}},
        {"inspector",
         [](App& a) {
             a.monitor.job_inspector = InspectorState{};
             a.monitor.job_inspector->inspected_id = "7";
             a.monitor.job_inspector->detail = Json{{"name", "train"}};
         },
         {" Esc ", " Tab ", " e ", " f ", " s ", " q "}},
        {"inspector of a job Slurm no longer holds",
         [](App& a) {
             a.monitor.job_inspector = InspectorState{};
             a.monitor.job_inspector->inspected_id = "7";
         },
         {" Esc ", " Tab ", " e ", " f ", " q "}},
        {"submit",
         [](App& a) { a.current_tab = Tab::Submit; },
         {" Tab ", " Enter ", " ? ", " a ", " ^O ", " ^G ", " ^S ", " q "}},
        {"submit help open",
         [](App& a) {
             a.current_tab = Tab::Submit;
             a.composer.help_shown = true;
         },
         {" Tab ", " Enter ", " ? ", " a ", " ^O ", " ^G ", " ^S ", " ^C "}},
        {"submit field editing",
         [](App& a) {
             a.current_tab = Tab::Submit;
             a.composer.editing = true;
         },
         {" Esc ", " Enter ", " ^U ", " ^K ", " ^A/^E ", " ^C "}},
        {"submit preview editing",
         [](App& a) {
             a.current_tab = Tab::Submit;
             a.composer.editing = a.composer.preview_focused = true;
         },
         {" Esc ", " ^U ", " ^K ", " ^W ", " ^S ", " ^C "}},
        {"submit multi-line editor",
         [](App& a) {
             a.current_tab = Tab::Submit;
             a.composer.editing = a.composer.preview_focused = true;
             a.composer.multiline_editor = MultilineEditor{};
         },
         {" Esc ", " ^U ", " ^K ", " ^W ", " Enter ", " ^C "}},
        {"cluster", [](App& a) { a.current_tab = Tab::Cluster; }, {" Tab ", " s ", " r ", " q "}},
        {"history", [](App& a) { a.current_tab = Tab::History; }, {" Enter ", " </> ", " s ", " r ", " q "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.set(*app);
        EXPECT_EQ(hint_keys(*app), c.keys);
    }
}

TEST_F(FrameTest, ConfirmPopupGeometry) {
    struct Case {
        tui::Rect screen, popup;
    };
    // The popup is half the screen wide and at most 7 rows high, centred. 81x30 gives width 40 at
    // x (81 - 40) / 2 = 20 and y (30 - 7) / 2 = 11, and a 5-row screen gives all 5 rows at y 0. A
    // 1-wide screen gives width 0, and a screen at x 3 puts its width 5 at 3 + (10 - 5) / 2 = 5.
    const Case cases[] = {
        {{0, 0, 81, 30}, {20, 11, 40, 7}}, {{0, 0, 120, 40}, {30, 16, 60, 7}}, {{0, 0, 40, 5}, {10, 0, 20, 5}},
        {{0, 0, 1, 1}, {0, 0, 0, 1}},      {{3, 2, 10, 7}, {5, 2, 5, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.screen.width) + "x" + std::to_string(c.screen.height));
        EXPECT_EQ(confirm_popup_area(c.screen), c.popup);
    }
}

TEST_F(FrameTest, ConfirmPopupIsDrawnOverTheCurrentTab) {
    app->confirm = Confirm{"Cancel job 42?", nullptr};
    app->current_tab = Tab::Cluster;
    tui::Buffer buf = draw(81, 30);
    // On 81x30 the popup sits at 20,11 and is 40 by 7, so its bottom-right corner is at 59,17.
    EXPECT_EQ(cells(buf, 20, 11, 10), "\u256d Confirm ");
    EXPECT_EQ(cell_at(buf, 20, 11).fg, Palette::WARNING);
    EXPECT_EQ(cell_at(buf, 22, 11).fg, Palette::WARNING);
    EXPECT_EQ(cell_at(buf, 59, 17).symbol, "\u256f");
    auto msg = find_text(buf, "Cancel job 42?");
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->second, 12);
    // The message is centred in the 38 inner columns starting at 21, so (38 - 14) / 2 = 12 blanks
    // come first.
    EXPECT_EQ(msg->first, 21 + (38 - 14) / 2);
    auto answers = find_text(buf, "[y] Yes   [n/Esc] No");
    ASSERT_TRUE(answers.has_value());
    EXPECT_EQ(answers->second, 14);
    EXPECT_EQ(cell_at(buf, answers->first, 14).fg, Palette::GOOD);
    // "[y] Yes   " takes 10 cells, so that column is the start of "[n/Esc]".
    EXPECT_EQ(cell_at(buf, uint16_t(answers->first + 10), 14).fg, Palette::BAD);
    EXPECT_EQ(cell_at(buf, 30, 13).bg, Palette::SURFACE);
    // Title bar and footer stay those of the Cluster tab.
    EXPECT_EQ(cell_at(buf, 30, 0).bg, Palette::SURFACE);
    // Column 30 lies in " 3 Cluster ", the current tab, and column 40 in " 4 History "; row 29 is
    // the footer with the Cluster hints.
    EXPECT_EQ(cell_at(buf, 40, 0).bg, Palette::PANEL_BG);
    EXPECT_NE(row(buf, 29).find("Refresh"), std::string::npos);
}

TEST_F(FrameTest, LongConfirmMessageIsCutInsideTheBorder) {
    app->confirm = Confirm{std::string(200, 'x'), nullptr};
    tui::Buffer buf = draw(40, 10);  // popup 20 wide at x 10
    // The popup is 7 of the 10 rows high at y 1, so row 2 is the message row; its right border is
    // at 10 + 20 - 1 = 29, and the cut message ends just inside it.
    EXPECT_EQ(cell_at(buf, 29, 2).symbol, "\u2502");
    EXPECT_EQ(cell_at(buf, 28, 2).symbol, "x");
    EXPECT_EQ(cell_at(buf, 30, 2).symbol, " ");
}

TEST_F(FrameTest, TinyScreensDrawWithoutFault) {
    struct Case {
        uint16_t w, h;
    };
    // Zero sizes, single cells, one-row and narrow screens, each drawn on every tab with the popup
    // open and the host hovered.
    const Case cases[] = {{0, 0}, {1, 1}, {3, 2}, {200, 1}, {9, 40}};
    app->confirm = Confirm{"Cancel job 1?", nullptr};
    app->hover = true;
    for (Tab tab : {Tab::Jobs, Tab::Submit, Tab::Cluster, Tab::History}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(int(tab)) + ": " + std::to_string(c.w) + "x" + std::to_string(c.h));
            app->current_tab = tab;
            tui::Buffer buf = draw(c.w, c.h);
            EXPECT_EQ(app->tab_areas.size(), 4u);
            EXPECT_LE(app->content_area.height, c.h);
            // The right end of the hover area never passes the larger of the screen width and 16.
            EXPECT_LE(uint32_t(app->hover_area.x) + app->hover_area.width, std::max<uint32_t>(c.w, 16u));
        }
    }
}

}  // namespace
}  // namespace kelvane
