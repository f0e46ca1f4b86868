/*
 * Screen tests for the hardware tab's cluster screen. sample_state fills partition, node and
 * filesystem rows, draw renders them with draw_cluster over the whole area, and each test compares
 * rows and cell colours for one of the three views. Further tests cover the note about unreadable
 * mounts and its effect on scrolling and cluster_click. They also check how drawing corrects a
 * table's selection and offset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tabs/hardware/cluster.h"
#include "tui/buffer.h"
#include "tui/terminal.h"
#include "tui/theme.h"
#include "tui_test_util.h"

namespace kelvane {
namespace {

using test::trimmed_rows;

tui::Buffer draw(ClusterState& s, uint16_t width, uint16_t height) {
    return test::draw_area(width, height, [&](tui::Frame& frame, tui::Rect area) { draw_cluster(s, frame, area); });
}

ClusterState sample_state() {
    ClusterState s = new_cluster_state();
    // Memory is given in MB and drawn in GiB: 128000 / 1024 = 125.0 and 64000 / 1024 = 62.5, while
    // "N/A" is shown unchanged. The sixth value of each row appears in no drawn column.
    s.partition_rows = {
        {"gpu", "up", "3-00:00:00", "8", "mixed", "gpu[001-008]", "32", "128000", "gpu:a100:4"},
        {"long", "down", "infinite", "10", "down*", "ghost", "64", "N/A", "gpu:tesla:2,mps:100"},
        {"debug", "up", "00:30:00", "4", "idle", "node[001-004]", "16", "64000", "(null)"},
    };
    // Node rows are key and value pairs. ghost has only a name, so only its name is drawn. FreeMem
    // 62000 becomes 60.5 and 90000 becomes 87.9.
    s.node_rows = {
        {{"NodeName", "node001"},
         {"State", "IDLE"},
         {"CPUTot", "16"},
         {"RealMemory", "64000"},
         {"Gres", "(null)"},
         {"Partitions", "debug,batch"},
         {"CPULoad", "0.00"},
         {"FreeMem", "62000"}},
        {{"NodeName", "gpu001"},
         {"State", "MIXED"},
         {"CPUTot", "32"},
         {"RealMemory", "128000"},
         {"Gres", "gpu:a100:4"},
         {"Partitions", "gpu"},
         {"CPULoad", "10.00"},
         {"FreeMem", "90000"}},
        {{"NodeName", "ghost"}},
    };
    s.filesystem_rows = {
        {"/dev/sda1", "500G", "312G", "188G", "62%", "/"},
        {"nfs01:/home", "50T", "32T", "18T", "64%", "/home with space"},
    };
    return s;
}

// Partitions are drawn sorted by name, ascending, marked by "+" after the header. The long GRES
// value is cut at column 80.
TEST(ClusterScreen, PartitionsView) {
    ClusterState s = sample_state();
    const tui::Buffer buf = draw(s, 81, 6);
    const std::vector<std::string> want = {
        "  Partitions  |  Nodes  |  Storage",
        "  Partition+     Avail  TimeLimit    Nodes  State    CPUs   Mem(GiB) GRES",
        "  debug          up     00:30:00     4      idle     16     62.5     (null)",
        "  gpu            up     3-00:00:00   8      mixed    32     125.0    gpu:a100:4",
        "  long           down   infinite     10     down*    64     N/A      gpu:tesla:2,",
        "",
    };
    EXPECT_EQ(trimmed_rows(buf), want) << test::picture(buf);

    // View bar on surface: the current title in accent and bold, the other
    // two muted, the separators in separator. Header in accent and bold;
    // cells coloured by column (Avail and State by their text) on the
    // panel background.
    EXPECT_EQ(buf.at(14, 0).symbol, "|");
    // An instance lets the expected cells use short P.X names.
    const auto P = Palette{};
    const uint16_t B = tui::MOD_BOLD;
    // The view bar's surface runs the full width, from column 0 to 80. Avail is GOOD for up and
    // BAD for down. State is GOOD for idle, WARNING for mixed and BAD for down*. The empty last
    // row keeps the panel background.
    test::expect_cell_styles(buf, {
                                      {0, 0, tui::Color::reset(), P.SURFACE, 0},
                                      {2, 0, P.ACCENT, P.SURFACE, B},
                                      {14, 0, P.SEPARATOR, P.SURFACE, 0},
                                      {17, 0, P.MUTED, P.SURFACE, 0},
                                      {24, 0, P.SEPARATOR, P.SURFACE, 0},
                                      {27, 0, P.MUTED, P.SURFACE, 0},
                                      {80, 0, tui::Color::reset(), P.SURFACE, 0},
                                      {2, 1, P.ACCENT, P.PANEL_BG, B},
                                      {69, 1, P.ACCENT, P.PANEL_BG, B},
                                      {2, 2, P.TEXT, P.PANEL_BG, 0},
                                      {17, 2, P.GOOD, P.PANEL_BG, 0},
                                      {17, 4, P.BAD, P.PANEL_BG, 0},
                                      {24, 2, P.SUBTEXT, P.PANEL_BG, 0},
                                      {37, 2, P.SUBTEXT, P.PANEL_BG, 0},
                                      {44, 2, P.GOOD, P.PANEL_BG, 0},
                                      {44, 3, P.WARNING, P.PANEL_BG, 0},
                                      {44, 4, P.BAD, P.PANEL_BG, 0},
                                      {53, 2, P.SUBTEXT, P.PANEL_BG, 0},
                                      {60, 2, P.SUBTEXT, P.PANEL_BG, 0},
                                      {69, 2, P.MUTED, P.PANEL_BG, 0},
                                      {40, 5, tui::Color::reset(), P.PANEL_BG, 0},
                                  });
}

// Sorted by load, descending, gpu001 at 10.00 comes before node001 at 0.00. ghost, with no load,
// is last, and "-" marks the sort column.
TEST(ClusterScreen, NodesViewSortedByLoadDescending) {
    ClusterState s = sample_state();
    s.view = ClusterView::Nodes;
    s.node_sort.column = NodeColumn::Load;
    s.node_sort.ascending = false;
    s.node_table.selected = 0;
    const tui::Buffer buf = draw(s, 91, 5);
    const std::vector<std::string> want = {
        "  Partitions  |  Nodes  |  Storage",
        "  Node           State      CPUs   Mem(GiB)  GRES         Partitions     Load-    Free(GiB)",
        "  gpu001         MIXED      32     125.0     gpu:a100:4   gpu            10.00    87.9",
        "  node001        IDLE       16     62.5      (null)       debug,batch    0.00     60.5",
        "  ghost",
    };
    EXPECT_EQ(trimmed_rows(buf), want) << test::picture(buf);
    const auto P = Palette{};
    const uint16_t B = tui::MOD_BOLD;
    // Selection 0 is gpu001 after sorting: its highlight spans every column, 0 to 90. IDLE on the
    // plain row is GOOD.
    test::expect_cell_styles(buf, {
                                      {2, 0, P.MUTED, P.SURFACE, 0},
                                      {17, 0, P.ACCENT, P.SURFACE, B},
                                      {0, 2, P.TEXT, P.SURFACE_HIGH, 0},
                                      {17, 2, P.TEXT, P.SURFACE_HIGH, 0},
                                      {90, 2, P.TEXT, P.SURFACE_HIGH, 0},
                                      {2, 3, P.TEXT, P.PANEL_BG, 0},
                                      {17, 3, P.GOOD, P.PANEL_BG, 0},
                                      {28, 3, P.SUBTEXT, P.PANEL_BG, 0},
                                      {35, 3, P.SUBTEXT, P.PANEL_BG, 0},
                                      {45, 3, P.MUTED, P.PANEL_BG, 0},
                                      {58, 3, P.MUTED, P.PANEL_BG, 0},
                                      {73, 3, P.SUBTEXT, P.PANEL_BG, 0},
                                      {82, 3, P.SUBTEXT, P.PANEL_BG, 0},
                                  });
}

// Filesystems stay in the order given and the header carries no sort mark. Use% is coloured by its
// value.
TEST(ClusterScreen, StorageViewKeepsFetchOrderAndHasNoSortMark) {
    ClusterState s = sample_state();
    s.view = ClusterView::Storage;
    const tui::Buffer buf = draw(s, 71, 4);
    const std::vector<std::string> want = {
        "  Partitions  |  Nodes  |  Storage",
        "  Filesystem           Size     Used     Avail    Use%   Mount",
        "  /dev/sda1            500G     312G     188G     62%    /",
        "  nfs01:/home          50T      32T      18T      64%    /home with spa",
    };
    EXPECT_EQ(trimmed_rows(buf), want) << test::picture(buf);
    EXPECT_EQ(buf.at(27, 0).fg, Palette::ACCENT);
    EXPECT_EQ(buf.at(57, 2).fg, Palette::MUTED);
    EXPECT_EQ(buf.at(23, 2).fg, Palette::SUBTEXT);
}

// When df could not read some mounts, the last row of the Storage view
// says so in the warning colour; the rows it read stay above, and a click
// on the note picks no row.
TEST(ClusterScreen, StorageNoteWhenSomeMountsCouldNotBeRead) {
    ClusterState s = sample_state();
    s.view = ClusterView::Storage;
    // The note takes the last row and an empty row separates it from the table.
    s.unreadable_mounts = "df: /mnt/x: Permission denied";
    const tui::Buffer buf = draw(s, 71, 6);
    const std::vector<std::string> want = {
        "  Partitions  |  Nodes  |  Storage",
        "  Filesystem           Size     Used     Avail    Use%   Mount",
        "  /dev/sda1            500G     312G     188G     62%    /",
        "  nfs01:/home          50T      32T      18T      64%    /home with spa",
        "",
        "  ! some mounts could not be read: df: /mnt/x: Permission denied",
    };
    EXPECT_EQ(trimmed_rows(buf), want) << test::picture(buf);
    EXPECT_EQ(buf.at(2, 5).fg, Palette::WARNING);

    // Rows filling the area leave the last row to the note and scroll.
    for (int i = 0; i < 6; ++i) s.filesystem_rows.push_back({"fs" + std::to_string(i), "1", "1", "1", "1%", "/x"});
    s.storage_table.selected = 7;
    const tui::Buffer full = draw(s, 71, 6);
    EXPECT_EQ(trimmed_rows(full)[4], "  fs5                  1        1        1        1%     /x");
    EXPECT_EQ(trimmed_rows(full)[5], want[5]);
    EXPECT_EQ(s.storage_table.offset, 5u);
    // A click on the note's row 5 changes nothing. Row 4 already holds index 7. Row 2, the first
    // table row, selects offset 5 + 0 = 5.
    cluster_click(s, tui::Rect(0, 0, 71, 6), 5, 10);
    EXPECT_EQ(s.storage_table.selected, 7u);
    cluster_click(s, tui::Rect(0, 0, 71, 6), 4, 10);
    EXPECT_EQ(s.storage_table.selected, 7u);
    cluster_click(s, tui::Rect(0, 0, 71, 6), 2, 10);
    EXPECT_EQ(s.storage_table.selected, 5u);

    // Read in full again: no note, the table takes the row back.
    s.unreadable_mounts.reset();
    EXPECT_EQ(trimmed_rows(draw(s, 71, 6))[5], "  fs5                  1        1        1        1%     /x");
}

// 90% is BAD, 80% WARNING and 12% GOOD. A partition whose Avail is drain is drawn in WARNING.
TEST(ClusterScreen, StateColoursReachTheCells) {
    ClusterState s = new_cluster_state();
    s.view = ClusterView::Storage;
    s.filesystem_rows = {
        {"fs", "1", "1", "1", "90%", "/"}, {"fs", "1", "1", "1", "80%", "/"}, {"fs", "1", "1", "1", "12%", "/"}};
    tui::Buffer buf = draw(s, 71, 5);
    EXPECT_EQ(buf.at(50, 2).fg, Palette::BAD);
    EXPECT_EQ(buf.at(50, 3).fg, Palette::WARNING);
    EXPECT_EQ(buf.at(50, 4).fg, Palette::GOOD);

    s.view = ClusterView::Partitions;
    s.partition_rows = {{"p", "drain", "", "1", "idle", "", "1", "", ""}};
    buf = draw(s, 81, 3);
    EXPECT_EQ(buf.at(17, 2).fg, Palette::WARNING);
}

// Drawing clamps the Nodes table's selection and offset to its rows, and leaves the other views'
// tables as they were.
TEST(ClusterScreen, DrawingCorrectsTheSelection) {
    struct Case {
        const char* name;
        size_t rows;
        std::optional<size_t> selected;
        size_t offset;
        std::optional<size_t> want_selected;
        size_t want_offset;
    };
    // Selection 7 of 3 rows becomes 2. Any selection on an empty list becomes none, with offset 0.
    // Offset 6 above selection 1 is pulled up to 1.
    const Case cases[] = {
        {"beyond the end goes to the last row", 3, 7, 0, 2, 0},
        {"emptied list clears the highlight", 0, 2, 1, std::nullopt, 0},
        {"up on an empty view is undone", 0, 0, 0, std::nullopt, 0},
        {"offset follows a low highlight", 10, 1, 6, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClusterState s = new_cluster_state();
        s.view = ClusterView::Nodes;
        for (size_t i = 0; i < c.rows; ++i) s.node_rows.push_back({{"NodeName", 'n' + std::to_string(i)}});
        s.node_table.selected = c.selected;
        s.node_table.offset = c.offset;
        // Selection 9 is out of range for the empty partitions list, yet it must survive because
        // only the drawn view is corrected.
        s.partition_table.selected = 9;  // other views are left alone
        draw(s, 91, 6);
        EXPECT_EQ(s.node_table.selected, c.want_selected);
        EXPECT_EQ(s.node_table.offset, c.want_offset);
        EXPECT_EQ(s.partition_table.selected, 9u);
    }
}

}  // namespace
}  // namespace kelvane
