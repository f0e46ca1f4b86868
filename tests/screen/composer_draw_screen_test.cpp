/*
 * Screen tests for the composer tab. Each test builds a ComposerState with fresh, changes values,
 * the cursor, focus flags or a popup, draws it off screen with draw, and checks the resulting
 * rows, text positions and cell colours. The FieldDisplay tests check the text and error each form
 * row shows. They also check that the cached shown_field agrees with field_display after every
 * kind of value change. The popup tests measure boxes with popup_box, and at and popup_box report
 * a missed search with a picture of the buffer so a failure shows what was drawn.
 */
#include <gtest/gtest.h>

#include <functional>

#include <optional>
#include <string>
#include <vector>

#include "tabs/composer/composer_draw.h"
#include "tabs/composer/composer_edit.h"
#include "tabs/composer/composer_form.h"
#include "tui/buffer.h"
#include "tui/terminal.h"
#include "tui/theme.h"
#include "tui_test_util.h"

namespace kelvane {
namespace {

using test::cell_at;
using test::find_text;
using test::trimmed_rows;
using tui::Color;

// Short names for the two values most expected cells share: the bold modifier, and PANEL, the
// panes' background.
constexpr uint16_t BOLD = tui::MOD_BOLD;
const Color PANEL = Palette::PANEL_BG;

// The preview is rebuilt here so the first draw shows the defaults' script. Tests that change
// values afterwards call rebuild_preview again before drawing, as FormAndPreview does.
ComposerState fresh() {
    ComposerState s = new_composer_state();
    rebuild_preview(s);
    return s;
}

// Draws the tab with the body below a one-row title bar of the screen.
tui::Buffer draw(ComposerState& s, uint16_t width, uint16_t height) {
    // Row 0 stays empty, so every expected picture starts with an empty row. Popups are placed
    // against the whole area rather than body: in BrowserGeometry a 10-row screen gets a 10-row
    // browser.
    const tui::Rect body(0, 1, width, uint16_t(height - 1));
    return test::draw_area(width, height,
                           [&](tui::Frame& frame, tui::Rect area) { draw_composer(s, frame, area, body); });
}

// On a miss the expectation fails but (0, 0) is returned, so the test goes on and reports its
// other checks too.
std::pair<uint16_t, uint16_t> at(const tui::Buffer& buf, std::string_view text) {
    const auto pos = find_text(buf, text);
    EXPECT_TRUE(pos) << "no " << text << "\n" << test::picture(buf);
    return pos.value_or(std::make_pair(uint16_t(0), uint16_t(0)));
}

// Checks the whole picture of an sbatch form beside its preview, then the colours of the selected,
// invalid and plain rows, the heading, titles and borders.
TEST(ComposerScreen, FormAndPreview) {
    ComposerState s = fresh();
    // The empty value makes exclusive a flag: it shows as (flag) in the form and as --exclusive
    // with no value in the preview. my-option reaches the preview, but its form row falls below
    // the 20-row screen.
    s.extra_params = {{"exclusive", ""}, {"my-option", "v"}};
    set_field(s, field::NODES, "-1");
    set_field(s, field::MEMORY, "lots");
    // Blank lines are dropped: the row summarises two modules and the preview gets exactly two
    // module load lines.
    set_field(s, field::MODULES, "gcc\n\nopenmpi\n");
    rebuild_preview(s);
    // On the selected row an invalid value also shows its message, as Nodes does here. The invalid
    // Memory value, on another row, is only coloured.
    s.cursor = field::NODES;
    const tui::Buffer buf = draw(s, 90, 20);
    const std::vector<std::string> want = {
        "",
        "╭ Form ─────────────────────────────────────╮╭ Preview ──────────────────────────────────╮",
        "│    Mode          < sbatch >               ││#!/bin/bash                                │",
        "│    Partition     < select >               ││#SBATCH --cpus-per-task=1                  │",
        "│    Time Limit    01:00:00                 ││#SBATCH --error=%x-%j.err                  │",
        "│ >  Nodes         -1  Must be a number     ││#SBATCH --exclusive                        │",
        "│    Tasks/Node    1                        ││#SBATCH --job-name=my_job                  │",
        "│    CPUs/Task     1                        ││#SBATCH --mem=lots                         │",
        "│    Memory        lots                     ││#SBATCH --my-option=v                      │",
        "│    GPUs          —                        ││#SBATCH --nodes=-1                         │",
        "│    Job Name      my_job                   ││#SBATCH --ntasks-per-node=1                │",
        "│    Script Path   —                        ││#SBATCH --output=%x-%j.out                 │",
        "│    Output        %x-%j.out                ││#SBATCH --time=01:00:00                    │",
        "│    Error         %x-%j.err                ││                                           │",
        "│    Modules       gcc, openmpi  [2 modules]││module load gcc                            │",
        "│    Env Vars      —                        ││module load openmpi                        │",
        "│    Init Cmds     —                        ││                                           │",
        "│                  -- Extra Parameters --   ││                                           │",
        "│    Exclusive     (flag)                   ││                                           │",
        "╰───────────────────────────────────────────╯╰───────────────────────────────────────────╯",
    };
    // The preview lists its #SBATCH lines sorted by option name, from cpus-per-task to time, then
    // a blank line and the module loads.
    EXPECT_EQ(trimmed_rows(buf), want) << test::picture(buf);

    // nodes_x is the column of "-1"; nodes_x + 4 lands on the M of the message after two blanks.
    const auto [nodes_x, nodes_y] = at(buf, "-1  Must");
    auto [mem_x, mem_y] = at(buf, "Memory        lots");
    // "Memory" is 6 cells and is followed by 8 blanks, so adding 14 moves from the label to the
    // first letter of "lots".
    mem_x = uint16_t(mem_x + 14);
    // The form box spans columns 0 to 44 and the preview box 45 to 89 at width 90. Labels start at
    // column 5, values at 19, and the preview's P at 47 after "╭ ".
    test::expect_cell_styles(buf, {
                                      // the selected row: marker and label in accent, label bold
                                      {2, 5, Palette::ACCENT, PANEL, 0},
                                      {5, 5, Palette::ACCENT, PANEL, BOLD},
                                      // an invalid value in bad, with its message on the selected row
                                      {nodes_x, nodes_y, Palette::BAD, PANEL, 0},
                                      {uint16_t(nodes_x + 4), nodes_y, Palette::BAD, PANEL, 0},
                                      // other rows: label subtext, value muted; an invalid one bad
                                      {5, 6, Palette::SUBTEXT, PANEL, 0},
                                      {19, 6, Palette::MUTED, PANEL, 0},
                                      {mem_x, mem_y, Palette::BAD, PANEL, 0},
                                      {19, 17, Palette::MUTED, PANEL, 0},  // the heading
                                      // titles bold accent; borders accent (form) and separator (preview)
                                      {2, 1, Palette::ACCENT, PANEL, BOLD},
                                      {0, 2, Palette::ACCENT, PANEL, 0},
                                      {47, 1, Palette::ACCENT, PANEL, BOLD},
                                      {45, 2, Palette::SEPARATOR, PANEL, 0},
                                      // the preview's text is teal, its cursor not marked
                                      {46, 2, Palette::TEAL, PANEL, 0},
                                  });
}

// One case per focus and editing combination, giving the two titles and the title and border
// colours of each pane. A case also says whether the form's ">" marker shows.
TEST(ComposerScreen, FocusAndEditingLooks) {
    struct Case {
        const char* name;
        bool preview_focused, editing, modified;
        std::string form_title, preview_title;
        Color form_title_colour, form_border, preview_title_colour, preview_border;
        bool marker;
    };
    const Case cases[] = {
        {"form navigation", false, false, false, " Form ", " Preview ", Palette::ACCENT, Palette::ACCENT,
         Palette::ACCENT, Palette::SEPARATOR, true},
        {"field editing", false, true, false, " Form [editing] ", " Preview ", Palette::ACCENT, Palette::GOOD,
         Palette::ACCENT, Palette::SEPARATOR, true},
        {"preview navigation", true, false, false, " Form ", " Preview ", Palette::SUBTEXT, Palette::SEPARATOR,
         Palette::ACCENT, Palette::ACCENT, false},
        {"preview modified", true, false, true, " Form ", " Editor [modified] ", Palette::SUBTEXT, Palette::SEPARATOR,
         Palette::ACCENT, Palette::ACCENT, false},
        {"preview editing", true, true, true, " Form ", " Editor [editing] ", Palette::SUBTEXT, Palette::SEPARATOR,
         Palette::GOOD, Palette::GOOD, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposerState s = fresh();
        s.cursor = field::NAME;
        // Only form editing needs a real inline editor. Preview editing is shown from the flags
        // alone.
        if (c.editing && !c.preview_focused) start_inline_editor(s, "my_job");
        s.preview_focused = c.preview_focused;
        s.editing = c.editing;
        s.preview_modified = c.modified;
        // At width 80 each pane is 40 wide, so the preview's border is column 40 and its title
        // text starts at 42.
        const tui::Buffer buf = draw(s, 80, 22);
        const std::string top = buf.rows_text()[1];
        EXPECT_EQ(top.find("╭" + c.form_title + "─"), 0u) << top;
        EXPECT_NE(top.find("╭" + c.preview_title + "─"), std::string::npos) << top;
        EXPECT_EQ(cell_at(buf, 2, 1).fg, c.form_title_colour);
        EXPECT_EQ(cell_at(buf, 0, 2).fg, c.form_border);
        EXPECT_EQ(cell_at(buf, 42, 1).fg, c.preview_title_colour);
        EXPECT_EQ(cell_at(buf, 40, 2).fg, c.preview_border);
        // The marker shows only while the form has focus, whether it is navigated or edited.
        EXPECT_EQ(find_text(buf, " >  Job Name").has_value(), c.marker);
        // Line numbers and a marked cursor only while the preview is edited.
        const bool numbered = c.preview_focused && c.editing;
        EXPECT_EQ(find_text(buf, "1 #!/bin/bash").has_value(), numbered) << test::picture(buf);
    }
}

// Checks that the inline editor paints a surface-coloured strip from the value column to the
// pane's inner edge, with its cursor just after the text.
TEST(ComposerScreen, SingleLineEditorCoversTheValue) {
    ComposerState s = fresh();
    s.extra_params = {{"account", "proj"}};
    s.cursor = 15;  // the extra parameter: one row below it for the heading
    start_inline_editor(s, "proj");
    const tui::Buffer buf = draw(s, 80, 22);
    // Row 18 holds the parameter: with Init Cmds at row 16 as in FormAndPreview, row 17 is the
    // Extra Parameters heading.
    EXPECT_EQ(trimmed_rows(buf)[18].rfind("│ >  Account       proj ", 0), 0u) << test::picture(buf);
    // "proj" fills columns 19 to 22, so the cursor is at 23. Its colours are the text's swapped.
    // The strip ends at 38, just inside the border at 39.
    test::expect_cell_styles(buf, {
                                      {2, 18, Palette::GOOD, PANEL, BOLD},            // marker while editing
                                      {5, 18, Palette::GOOD, PANEL, BOLD},            // label
                                      {18, 18, Palette::TEXT, Palette::SURFACE, 0},   // the value cell's blank
                                      {19, 18, Palette::TEXT, Palette::SURFACE, 0},   // the editor's text
                                      {23, 18, Palette::PANEL_BG, Palette::TEXT, 0},  // its cursor after the text
                                      {38, 18, Palette::TEXT, Palette::SURFACE, 0},   // it reaches the inner edge
                                      {39, 18, Palette::GOOD, PANEL, 0},              // the form's border while editing
                                  });

    // A row below the pane's bottom: neither the row nor the editor shows.
    ComposerState low = fresh();
    low.cursor = field::INIT;
    start_inline_editor(low, "EDITOR-TEXT");
    // A 10-row screen leaves a 9-row body, too short to reach the Init Cmds row, so the selected
    // row is not scrolled into view.
    const tui::Buffer small = draw(low, 80, 10);
    EXPECT_FALSE(find_text(small, "EDITOR-TEXT")) << test::picture(small);
    EXPECT_FALSE(find_text(small, "Init Cmds"));
}

TEST(ComposerScreen, SrunModeAndMultilineRows) {
    ComposerState s = fresh();
    // The cursor stays on Mode, so the first row carries the marker and shows srun.
    load_params(s, {{"mode", "srun"}});
    const tui::Buffer buf = draw(s, 80, 14);
    const auto rows = trimmed_rows(buf);
    EXPECT_EQ(rows[2].rfind("│ >  Mode          < srun > ", 0), 0u) << test::picture(buf);
    EXPECT_EQ(rows[9].rfind("│    GPUs          — ", 0), 0u);
    // In srun mode the row after GPUs starts with eight blanks instead of a label, and Job Name is
    // not drawn at all.
    EXPECT_EQ(rows[10].rfind("│        ", 0), 0u);
    EXPECT_FALSE(find_text(buf, "Job Name"));

    ComposerState m = fresh();
    m.cursor = field::ENV;
    // An empty multi-line field under the cursor shows an editing hint; once it has a value it
    // shows the summary and its count.
    EXPECT_TRUE(find_text(draw(m, 80, 20), "Env Vars      Enter to edit"));
    set_field(m, field::ENV, "A=1");
    EXPECT_TRUE(find_text(draw(m, 80, 20), "Env Vars      A=1  [1 var]"));
}

// The multi-line editor replaces the preview pane: the title names the field being edited and no
// script line is drawn.
TEST(ComposerScreen, MultilineEditorTakesThePreviewsPlace) {
    ComposerState s = fresh();
    s.cursor = field::INIT;
    s.multiline_editor = MultilineEditor{new_multiline_textarea("cd /x\nsrun a"), field::INIT};
    s.multiline_editor->area.move_to_end();
    s.editing = true;
    const tui::Buffer buf = draw(s, 80, 12);
    const auto rows = trimmed_rows(buf);
    EXPECT_NE(rows[1].find("╭ Init Cmds [editing] ─"), std::string::npos) << test::picture(buf);
    EXPECT_FALSE(find_text(buf, "#!/bin/bash"));
    const auto [x, y] = at(buf, "1 cd /x");
    test::expect_cell_styles(
        buf, {
                 {x, y, Palette::MUTED, PANEL, 0},                                         // line number
                 {uint16_t(x + 2), y, Palette::TEAL, PANEL, 0},                            // text
                 {uint16_t(x + 8), uint16_t(y + 1), Palette::PANEL_BG, Palette::TEXT, 0},  // cursor at the end
                 {42, 1, Palette::GOOD, PANEL, BOLD},                                      // title
                 {40, 2, Palette::GOOD, PANEL, 0},                                         // border
             });
}

// Number fields accept ASCII digits with an optional "+". By these cases they reject a minus,
// letters, other scripts' digits and 12345678901, while 4294967295 passes. Empty values show a
// dash, or "< select >" for the partition.
TEST(FieldDisplay, ValuesAndMarks) {
    struct Case {
        size_t field;
        std::string value;
        std::string text;
        std::optional<std::string> error;
    };
    const std::string number = "Must be a number";
    const Case cases[] = {
        {field::NODES, "4", "4", std::nullopt},
        {field::NODES, "+4", "+4", std::nullopt},
        {field::NODES, "-1", "-1", number},
        {field::NTASKS, "4a", "4a", number},
        {field::CPUS, "12345678901", "12345678901", number},
        {field::CPUS, "4294967295", "4294967295", std::nullopt},
        {field::NODES, "\u0664", "\u0664", number},             // Arabic-Indic four
        {field::CPUS, "\uFF14\uFF12", "\uFF14\uFF12", number},  // full-width 42
        {field::TIME, "\u0661:00:00", "\u0661:00:00", "Invalid format (HH:MM:SS)"},
        {field::TIME, "01:\uFF13\uFF10:00", "01:\uFF13\uFF10:00", "Invalid format (HH:MM:SS)"},
        {field::MEMORY, "\uFF14G", "\uFF14G", "Invalid format (e.g. 4G)"},
        {field::MEMORY, "4\u212A", "4\u212A", "Invalid format (e.g. 4G)"},
        // A count, or a type and a count, as the field's help has it and
        // as resubmission fills it in.
        {field::GPUS, "a100:2", "a100:2", std::nullopt},
        {field::GPUS, "tesla:1", "tesla:1", std::nullopt},
        {field::GPUS, "2", "2", std::nullopt},
        {field::GPUS, "a100:", "a100:", number},
        {field::GPUS, ":2", ":2", number},
        {field::GPUS, "gpu:a100:2", "gpu:a100:2", number},
        {field::GPUS, "a 100:2", "a 100:2", number},
        {field::GPUS, "a100:-1", "a100:-1", number},
        {field::GPUS, "", "—", std::nullopt},
        {field::TIME, "1-00:30", "1-00:30", std::nullopt},
        {field::TIME, "1:2:3:4", "1:2:3:4", "Invalid format (HH:MM:SS)"},
        {field::MEMORY, "4GiB", "4GiB", "Invalid format (e.g. 4G)"},
        {field::NAME, "   ", "   ", "Invalid job name"},
        {field::NAME, "", "—", std::nullopt},
        {field::PARTITION, "", "< select >", std::nullopt},
        {field::PARTITION, "gpu", "< gpu >", std::nullopt},
        {field::SCRIPT, "no check !", "no check !", std::nullopt},
        {field::MODULES, "\n \n", "—", std::nullopt},
    };
    for (const Case& c : cases) {
        // The trace names the field's label and the raw value, so a failing case among the many is
        // easy to find.
        SCOPED_TRACE(std::string(FORM_FIELDS[c.field].label) + " = '" + c.value + "'");
        ComposerState s = fresh();
        set_field(s, c.field, c.value);
        const FieldDisplay shown = field_display(s, c.field);
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.error, c.error);
    }
}

// The rows' texts are worked out again only when a value changes; every
// way a value changes must be seen, a change that keeps a large value's size
// included.
TEST(FieldDisplay, RowsFollowEveryChangeOfAValue) {
    // 100000 lines of "cmd": the summary shows three and counts the other 99997.
    std::string lines;
    for (int i = 0; i < 100000; ++i) lines += "cmd\n";
    std::string one_blank = lines;
    // Blanking the first line keeps the byte count the same. The summary must still change,
    // dropping the blank line so 99996 remain. A cache that compared sizes alone would keep the
    // old text.
    one_blank.replace(0, 3, "   ");
    struct Step {
        const char* name;
        std::function<void(ComposerState&)> change;
        size_t field;
        std::string shown;
    };
    const std::vector<Step> steps = {
        {"large value", [&](ComposerState& s) { set_field(s, field::INIT, lines); }, field::INIT,
         "cmd, cmd, cmd (+99997 cmds)"},
        {"same size, one line blank", [&](ComposerState& s) { set_field(s, field::INIT, one_blank); }, field::INIT,
         "cmd, cmd, cmd (+99996 cmds)"},
        {"merged back",
         [&](ComposerState& s) {
             // A merge of loaded parameters is one more way a value changes. It restores the full
             // 100000 lines.
             merge_params(s, {{"init", lines}});
         },
         field::INIT, "cmd, cmd, cmd (+99997 cmds)"},
        {"written directly", [](ComposerState& s) { s.values["init"] = "x"; }, field::INIT, "x  [1 cmd]"},
        {"written directly, same size", [](ComposerState& s) { s.values["init"] = "y"; }, field::INIT, "y  [1 cmd]"},
        {"removed", [](ComposerState& s) { s.values.erase("init"); }, field::INIT, "\u2014"},
        {"mode", [](ComposerState& s) { s.srun_mode = true; }, field::MODE, "< srun >"},
        {"long job name shown in part", [](ComposerState& s) { set_field(s, field::NAME, std::string(1 << 20, 'n')); },
         field::NAME, std::string(DISPLAY_BYTES, 'n')},
    };
    ComposerState s = fresh();
    // The steps share one state, so each step starts from the one before it, as the same-size
    // cases need.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(s);
        EXPECT_EQ(shown_field(s, step.field).text, step.shown);
        // The cached text must equal a fresh field_display after every step.
        EXPECT_EQ(shown_field(s, step.field).text, field_display(s, step.field).text);
    }
}

// Up to three non-blank lines are all listed with a count in brackets. More than three, such as
// five modules, show the first three and "+2" in parentheses. Lines are trimmed, including a
// trailing carriage return.
TEST(FieldDisplay, MultilineSummaries) {
    struct Case {
        std::string value;
        size_t field;
        std::string summary;
    };
    const Case cases[] = {
        {"gcc\n\nopenmpi\n  ", field::MODULES, "gcc, openmpi  [2 modules]"},
        {"a\nb\nc\nd\ne", field::MODULES, "a, b, c (+2 modules)"},
        {" X=1 \r\n", field::ENV, "X=1  [1 var]"},
        {"a\nb\nc\nd", field::ENV, "a, b, c (+1 vars)"},
        {"cd /x\nmake", field::INIT, "cd /x, make  [2 cmds]"},
        {"one", field::INIT, "one  [1 cmd]"},
        {"", field::INIT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(multiline_summary(c.value, c.field), c.summary);
    }
}

// The rectangle of the popup whose top-left corner sits right before `title`.
struct Box {
    uint16_t x, y, width, height;
};
// Width grows from 1 until the cell at x + w - 1 is the top-right corner, so a 40-wide box stops
// at w = 40. Height is found the same way down the left edge to the bottom-left corner. Both walks
// stop at the buffer's edge.
Box popup_box(const tui::Buffer& buf, std::string_view title) {
    const auto pos = find_text(buf, "╭" + std::string(title));
    EXPECT_TRUE(pos) << test::picture(buf);
    if (!pos) return {};
    auto [x, y] = *pos;
    uint16_t w = 1, h = 1;
    while (x + w < buf.area().width && cell_at(buf, uint16_t(x + w - 1), y).symbol != "╮") ++w;
    while (y + h < buf.area().height && cell_at(buf, x, uint16_t(y + h - 1)).symbol != "╰") ++h;
    return {x, y, w, h};
}

// Gives tpl0 to tpl(n - 1), so a test can name the first entry that should be cut off.
std::vector<std::string> names(size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back("tpl" + std::to_string(i));
    return out;
}

// Each case gives a name count, the screen height, the expected box height and how many names fit.
// The box is 40 wide and centred: x = (100 - 40) / 2 = 30.
TEST(ComposerPopups, TemplateListGeometry) {
    struct Case {
        size_t count;
        uint16_t screen_height;
        uint16_t height;
        size_t shown;
    };
    // 30 names on 40 rows give a 20-row box holding 18 names. 3 names give a 7-row box. On a
    // 12-row screen the box takes all 12 rows and shows 10 names.
    const Case cases[] = {{30, 40, 20, 18}, {3, 40, 7, 3}, {30, 12, 12, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " names on " + std::to_string(c.screen_height) + " rows");
        ComposerState s = fresh();
        s.template_dialog = template_dialog::List{names(c.count), 1};
        const tui::Buffer buf = draw(s, 100, c.screen_height);
        const Box box = popup_box(buf, " Load Template ");
        EXPECT_EQ(box.width, 40);
        EXPECT_EQ(box.x, 30);
        EXPECT_EQ(box.height, c.height);
        EXPECT_EQ(box.y, (c.screen_height - c.height) / 2);
        // The last name that fits is drawn and the next one is not.
        EXPECT_TRUE(find_text(buf, "  tpl" + std::to_string(c.shown - 1) + " "));
        EXPECT_FALSE(find_text(buf, "  tpl" + std::to_string(c.shown) + " "));
        EXPECT_TRUE(find_text(buf, "╰ d=delete ─"));
        const auto [x, y] = at(buf, "  tpl1 ");
        // Entry 1 is selected: its text is TEXT and its highlight reaches x + 30. The unselected
        // tpl0 above it is in SUBTEXT.
        EXPECT_EQ(cell_at(buf, uint16_t(x + 2), y).fg, Palette::TEXT);
        EXPECT_EQ(cell_at(buf, uint16_t(x + 30), y).bg, Palette::SURFACE_HIGH);
        EXPECT_EQ(cell_at(buf, uint16_t(x + 2), uint16_t(y - 1)).fg, Palette::SUBTEXT);
    }
}

TEST(ComposerPopups, BrowserGeometry) {
    struct Case {
        uint16_t screen_height, height;
    };
    // The browser is 70 wide at x = 15. It takes the whole screen height up to 16 rows and is 28
    // rows tall on a 40-row screen.
    for (const Case& c : {Case{10, 10}, Case{40, 28}, Case{16, 16}, Case{11, 11}}) {
        SCOPED_TRACE(c.screen_height);
        ComposerState s = fresh();
        s.file_browser = FileBrowser{};
        s.file_browser->dir = "/some/dir";
        const tui::Buffer buf = draw(s, 100, c.screen_height);
        const Box box = popup_box(buf, " Open Script ");
        EXPECT_EQ(box.height, c.height);
        EXPECT_EQ(box.width, 70);
        EXPECT_EQ(box.x, 15);
    }
}

TEST(ComposerPopups, BrowserContents) {
    ComposerState s = fresh();
    s.file_browser = FileBrowser{};
    s.file_browser->dir = "/work";
    // By what is drawn, the entries are a directory, a valid script and a file marked as not
    // valid.
    s.file_browser->entries = {{"lib", true, false}, {"run.sbatch", false, true}, {"old.sh", false, false}};
    s.file_browser->selected = 1;
    tui::Buffer buf = draw(s, 100, 30);
    const auto [dx, dy] = at(buf, "  /work");
    EXPECT_EQ(cell_at(buf, uint16_t(dx + 2), dy).fg, Palette::LAVENDER);
    const auto [lx, ly] = at(buf, "  / lib");
    // The list starts two rows below the directory line.
    EXPECT_EQ(ly, dy + 2);
    // The directory row has an accent marker and a bold accent name. The selected script is GOOD
    // on SURFACE_HIGH, and the invalid file is muted.
    test::expect_cell_styles(buf, {
                                      {uint16_t(lx + 2), ly, Palette::ACCENT, Palette::SURFACE, 0},
                                      {uint16_t(lx + 4), ly, Palette::ACCENT, Palette::SURFACE, BOLD},
                                      {uint16_t(lx + 2), uint16_t(ly + 1), Palette::GOOD, Palette::SURFACE_HIGH, 0},
                                      {uint16_t(lx + 4), uint16_t(ly + 2), Palette::MUTED, Palette::SURFACE, 0},
                                  });
    EXPECT_EQ(cell_at(buf, uint16_t(lx + 60), uint16_t(ly + 1)).bg, Palette::SURFACE_HIGH);  // the whole line
    EXPECT_EQ(cell_at(buf, uint16_t(lx + 60), ly).bg, Palette::SURFACE);
    EXPECT_TRUE(find_text(buf, "  * run.sbatch"));
    EXPECT_TRUE(find_text(buf, "    old.sh  (not a valid script)"));

    // An empty listing shows which extensions count as scripts.
    s.file_browser->entries.clear();
    buf = draw(s, 100, 30);
    const auto [ex, ey] = at(buf, "  No scripts found (.sbatch, .sh, .job)");
    EXPECT_EQ(cell_at(buf, uint16_t(ex + 2), ey).fg, Palette::MUTED);

    // With an error set, the error text is drawn in BAD.
    s.file_browser->error = "Cannot read directory: Permission denied (os error 13)";
    buf = draw(s, 100, 30);
    const auto [fx, fy] = at(buf, "  Cannot read directory: Permission denied (os error 13)");
    EXPECT_EQ(cell_at(buf, uint16_t(fx + 2), fy).fg, Palette::BAD);
}

// A scroll past the last full page is pulled back. 30 entries in a 16-row list show f14 to f29,
// since 30 - 16 = 14.
TEST(ComposerPopups, BrowserListKeepsTheLastPageFull) {
    ComposerState s = fresh();
    s.file_browser = FileBrowser{};
    for (int i = 0; i < 30; ++i) s.file_browser->entries.push_back({'f' + std::to_string(i) + ".sh", false, true});
    s.file_browser->scroll = 25;  // more than entries - list height allows
    s.file_browser->selected = 29;
    const tui::Buffer buf = draw(s, 100, 20);  // 20 rows: inner 18, list 16
    EXPECT_TRUE(find_text(buf, "* f14.sh"));
    EXPECT_FALSE(find_text(buf, "* f13.sh"));
    EXPECT_TRUE(find_text(buf, "* f29.sh"));
}

// The GPUs field's help page is 60 by 16 and centred on the 30-row screen: y = (30 - 16) / 2 = 7.
TEST(ComposerPopups, HelpOverlay) {
    ComposerState s = fresh();
    s.cursor = field::GPUS;
    s.help_shown = true;
    const tui::Buffer buf = draw(s, 100, 30);
    const Box box = popup_box(buf, " --gres (GRES / GPUs) ");
    EXPECT_EQ(box.width, 60);
    EXPECT_EQ(box.height, 16);
    EXPECT_EQ(box.y, 7);
    EXPECT_TRUE(find_text(buf, "╰ Esc/? to close ─"));
    const auto [sx, sy] = at(buf, "Generic resources (GPUs, FPGAs, etc.)");
    EXPECT_EQ(cell_at(buf, sx, sy).fg, Palette::LAVENDER);
    EXPECT_EQ(cell_at(buf, sx, sy).modifier, BOLD);
    // The example line keeps its two leading blanks, starting in the same column as the summary.
    const auto [lx, ly] = at(buf, "  1         -> --gres=gpu:1");  // leading blanks kept
    EXPECT_EQ(lx, sx);
    EXPECT_EQ(cell_at(buf, uint16_t(lx + 2), ly).fg, Palette::TEXT);

    // An extra parameter outside the catalogue has no page: nothing drawn.
    ComposerState unknown = fresh();
    unknown.extra_params = {{"my-option", "v"}};
    unknown.cursor = 15;
    const tui::Buffer without = draw(unknown, 100, 30);
    unknown.help_shown = true;
    EXPECT_EQ(draw(unknown, 100, 30).rows_text(), without.rows_text());
}

// The filter "gpu" leaves four candidates. Selection 1, the second, is highlighted on row box.y +
// 4, and the first, one row above it, is in SUBTEXT.
TEST(ComposerPopups, AddParameterListAndFilter) {
    ComposerState s = fresh();
    s.add_param = "gpu";
    s.add_param_selected = 1;
    tui::Buffer buf = draw(s, 100, 30);
    const Box box = popup_box(buf, " Add Parameter ");
    EXPECT_EQ(box.height, 9);  // 4 candidates + 5
    EXPECT_EQ(box.width, 55);
    EXPECT_TRUE(find_text(buf, "  / gpu|"));
    const auto [x, y] = at(buf, "  --gpus-per-task        Number of GPUs per task");
    EXPECT_EQ(y, box.y + 4);
    EXPECT_EQ(cell_at(buf, uint16_t(x + 4), y).bg, Palette::SURFACE_HIGH);
    EXPECT_EQ(cell_at(buf, uint16_t(x + 4), uint16_t(y - 1)).fg, Palette::SUBTEXT);
    EXPECT_TRUE(find_text(buf, "╰ Type to search, Enter to add, Esc to cancel ─"));

    // A flag is marked; the list scrolls to keep the highlight in view.
    s.add_param = "";
    // Selecting the last candidate scrolls the list so --test-only is visible and --account is
    // not. Flag parameters carry a [flag] mark.
    s.add_param_selected = 33;  // test-only, the last candidate
    buf = draw(s, 120, 30);
    EXPECT_TRUE(find_text(buf, "  --test-only            Validate without submitting [flag]"));
    EXPECT_FALSE(find_text(buf, "  --account "));
    EXPECT_TRUE(find_text(buf, "  / "));
    // With an empty filter the input line shows no bar straight after the slash.
    EXPECT_FALSE(find_text(buf, "  / |"));
}

// A 5-row, 40-wide dialog holds the name line and, two rows below it, the key hint. The label is
// SUBTEXT, the name TEXT from x + 6, the border accent and the inside SURFACE.
TEST(ComposerPopups, TemplateNameInput) {
    ComposerState s = fresh();
    s.template_dialog = template_dialog::NameInput{"gpu run"};
    const tui::Buffer buf = draw(s, 100, 30);
    const Box box = popup_box(buf, " Save Template ");
    EXPECT_EQ(box.height, 5);
    EXPECT_EQ(box.width, 40);
    const auto [x, y] = at(buf, "Name: gpu run\xE2\x96\x8F");
    EXPECT_EQ(cell_at(buf, x, y).fg, Palette::SUBTEXT);
    EXPECT_EQ(cell_at(buf, uint16_t(x + 6), y).fg, Palette::TEXT);
    EXPECT_EQ(at(buf, "Enter to save, Esc to cancel").second, y + 2);
    EXPECT_EQ(cell_at(buf, box.x, box.y).fg, Palette::ACCENT);
    EXPECT_EQ(cell_at(buf, uint16_t(box.x + 3), box.y).bg, Palette::SURFACE);
}

}  // namespace
}  // namespace kelvane
