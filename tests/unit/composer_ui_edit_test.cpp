/*
 * Drives the composer's key, click and paste handlers on a ComposerState and checks the cursor,
 * the field values and the regenerated preview lines. Form keys move a cursor over the visible
 * fields followed by the extra parameters, toggle the mode or cycle partitions, and open inline or
 * multi-line editors whose text reaches the state only on commit. The preview takes focus with Tab
 * and edits only after Enter, and its edited text is parsed back into the form when editing ends.
 * Clicks map screen coordinates to a side and a row after committing any open editor, and the last
 * tests cover Base64 and the clipboard sequence produced when the preview is copied.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "composer/script.h"
#include "tabs/composer/composer_edit.h"
#include "tabs/composer/composer_form.h"
#include "tabs/composer/composer_keys.h"
#include "tabs/composer/composer_state.h"

namespace kelvane {
namespace {

using tui::KeyCode;
using tui::KeyEvent;

KeyEvent key(KeyCode code) { return KeyEvent::key(code); }
KeyEvent chr(char32_t c) { return KeyEvent::chr(c); }

// Sends each byte as one character key, so it is meant for ASCII text.
void type(ComposerState& s, std::string_view text) {
    for (char c : text) form_handle_key(s, chr(char32_t(c)));
}

// A form with a generated preview, as the core leaves it after start-up.
ComposerState fresh() {
    ComposerState s = new_composer_state();
    rebuild_preview(s);
    return s;
}

// Compares whole lines, so a directive must match exactly, value included.
bool has_line(const tui::TextArea& area, std::string_view line) {
    for (const auto& l : area.lines())
        if (l == line) return true;
    return false;
}

// In sbatch mode there are 15 rows (0 to 14), in srun 8 (0 to 7), and extras add rows after them.
// A cursor past the rows, such as 12 with srun's 8, moves down to (12 + 1) mod 8 = 5 but up simply
// to 11.
TEST(FormKeys, CursorMovesAndWraps) {
    struct Case {
        const char* name;
        bool srun;
        size_t extras;
        size_t cursor;
        KeyEvent key;
        size_t expected;
    };
    const Case cases[] = {
        {"down from the last field wraps to Mode", false, 0, 14, key(KeyCode::Down), 0},
        {"j moves down", false, 0, 3, chr('j'), 4},
        {"up from Mode wraps to the last field", false, 0, 0, key(KeyCode::Up), 14},
        {"up from Mode wraps to the last extra parameter", false, 1, 0, chr('k'), 15},
        {"shift+tab moves up", false, 0, 5, key(KeyCode::BackTab), 4},
        {"srun mode wraps after GPUs", true, 0, 7, key(KeyCode::Down), 0},
        {"srun mode with an extra parameter", true, 1, 7, key(KeyCode::Down), 8},
        {"a cursor beyond the rows moves down modulo the count", true, 0, 12, key(KeyCode::Down), 5},
        {"a cursor beyond the rows moves up by one", true, 0, 12, key(KeyCode::Up), 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposerState s = fresh();
        if (c.srun) load_params(s, {{"mode", "srun"}});
        for (size_t i = 0; i < c.extras; ++i) s.extra_params.push_back({"account", "x"});
        s.cursor = c.cursor;
        form_handle_key(s, c.key);
        EXPECT_EQ(s.cursor, c.expected);
    }
}

// Partition values cycle through partition_choices with wrap-around, and Enter and space act like
// Right. A value not in the list starts at the first choice going right and at the last going
// left. An empty list leaves the value untouched.
TEST(FormKeys, PartitionCycling) {
    struct Case {
        std::vector<std::string> choices;
        std::string value;
        KeyEvent key;
        std::string expected;
    };
    const std::vector<std::string> abc = {"a", "b", "c"};
    const Case cases[] = {
        {abc, "b", key(KeyCode::Right), "c"},
        {abc, "c", key(KeyCode::Right), "a"},
        {abc, "zzz", key(KeyCode::Right), "a"},
        {abc, "", key(KeyCode::Enter), "a"},
        {abc, "b", chr(' '), "c"},
        {abc, "zzz", key(KeyCode::Left), "c"},
        {abc, "a", key(KeyCode::Left), "c"},
        {abc, "c", key(KeyCode::Left), "b"},
        {{}, "kept", key(KeyCode::Right), "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("value '" + c.value + "'");
        ComposerState s = fresh();
        s.partition_choices = c.choices;
        set_field(s, field::PARTITION, c.value);
        s.cursor = field::PARTITION;
        form_handle_key(s, c.key);
        EXPECT_EQ(field_value(s, field::PARTITION), c.expected);
        // The preview is checked only when the value changed, since the key must then also rebuild
        // it.
        if (c.expected != c.value) {
            EXPECT_TRUE(has_line(s.preview, "#SBATCH --partition=" + c.expected));
        }
    }
}

// Each of these keys toggles the mode field between srun and sbatch. In srun the preview opens
// with a continued srun line, and a name set before the toggle is still there after toggling back.
TEST(FormKeys, ModeToggleKeepsHiddenFields) {
    const KeyEvent keys[] = {key(KeyCode::Enter), chr(' '), key(KeyCode::Left), key(KeyCode::Right)};
    for (const KeyEvent& k : keys) {
        ComposerState s = fresh();
        set_field(s, field::NAME, "kept_name");
        form_handle_key(s, k);
        EXPECT_TRUE(s.srun_mode);
        EXPECT_EQ(field_value(s, field::MODE), "srun");
        EXPECT_EQ(visible_fields(s).size(), 8u);
        EXPECT_EQ(s.preview.lines().front(), "srun \\");
        form_handle_key(s, k);
        EXPECT_FALSE(s.srun_mode);
        EXPECT_EQ(field_value(s, field::MODE), "sbatch");
        EXPECT_EQ(visible_fields(s).size(), 15u);
        EXPECT_EQ(field_value(s, field::NAME), "kept_name");
    }
}

// Left and Right do nothing on an ordinary field (TIME) or on an extra parameter (row 15): neither
// values nor extras change.
TEST(FormKeys, LeftRightElsewhereDoNothing) {
    ComposerState s = fresh();
    s.extra_params.push_back({"account", "acct"});
    for (size_t cursor : {size_t(field::TIME), size_t(15)}) {
        s.cursor = cursor;
        const ParamMap before = s.values;
        form_handle_key(s, key(KeyCode::Right));
        form_handle_key(s, key(KeyCode::Left));
        EXPECT_EQ(s.values, before);
        EXPECT_EQ(s.extra_params.front().value, "acct");
    }
}

// Enter on a single-line field opens the inline editor. Typed text stays in the editor until Enter
// commits it, which rebuilds the preview and moves the cursor down one field, from MEMORY to GPUS.
TEST(InlineEditor, TypingIntoMemoryThenEnter) {
    ComposerState s = fresh();
    set_field(s, field::MEMORY, "");
    s.cursor = field::MEMORY;
    form_handle_key(s, key(KeyCode::Enter));
    ASSERT_TRUE(s.inline_editor);
    EXPECT_TRUE(s.editing);
    type(s, "4G");
    EXPECT_EQ(field_value(s, field::MEMORY), "");  // stored only on commit
    form_handle_key(s, key(KeyCode::Enter));
    EXPECT_FALSE(s.inline_editor);
    EXPECT_FALSE(s.editing);
    EXPECT_EQ(field_value(s, field::MEMORY), "4G");
    EXPECT_TRUE(has_line(s.preview, "#SBATCH --mem=4G"));
    EXPECT_EQ(s.cursor, size_t(field::GPUS));
}

// Each listed key commits 'vw'. Enter and Tab move down, BackTab moves up and Esc stays, wrapping
// at the ends of the 15 sbatch rows (14 to 0, 0 to 14).
TEST(InlineEditor, CommitKeysAndWhereTheCursorGoes) {
    struct Case {
        KeyEvent key;
        size_t cursor;
        size_t expected_cursor;
    };
    const Case cases[] = {
        {key(KeyCode::Enter), 2, 3}, {key(KeyCode::Tab), 2, 3},  {key(KeyCode::BackTab), 2, 1},
        {key(KeyCode::Esc), 2, 2},   {key(KeyCode::Tab), 14, 0}, {key(KeyCode::BackTab), 0, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tui::describe(c.key) + " at " + std::to_string(c.cursor));
        ComposerState s = fresh();
        s.cursor = c.cursor;
        // The editor starts with 'v' for the field under the cursor, and the typed 'w' is appended
        // after it.
        start_inline_editor(s, "v");
        type(s, "w");
        form_handle_key(s, c.key);
        EXPECT_FALSE(s.inline_editor);
        EXPECT_FALSE(s.editing);
        EXPECT_EQ(field_value(s, c.cursor), "vw");
        EXPECT_EQ(s.cursor, c.expected_cursor);
    }
}

// While the editor is open, keys that mean something on the form (j, ?) are typed instead, and
// Ctrl+M adds no line break. Trace: Backspace turns 'my_job' into 'my_jo', then 'j' and '?' give
// 'my_joj?'.
TEST(InlineEditor, EditingKeysStayInTheEditor) {
    ComposerState s = fresh();
    s.cursor = field::NAME;
    form_handle_key(s, key(KeyCode::Enter));
    EXPECT_EQ(s.inline_editor->text(), "my_job");
    form_handle_key(s, KeyEvent::chr('m', tui::KMOD_CONTROL));  // no line break
    form_handle_key(s, key(KeyCode::Backspace));
    form_handle_key(s, chr('j'));  // typed, not a cursor move
    form_handle_key(s, chr('?'));
    EXPECT_EQ(s.cursor, size_t(field::NAME));
    EXPECT_FALSE(s.help_shown);
    ASSERT_EQ(s.inline_editor->lines().size(), 1u);
    EXPECT_EQ(s.inline_editor->text(), "my_joj?");
}

// A stored value with line feeds opens as several editor lines, and committing joins them with
// nothing in between. 'a\nb\nc' becomes 'abc' and a trailing newline vanishes. A carriage return
// is not a break here, so 'a\r\nb' commits as 'a\rb'.
TEST(InlineEditor, ALoadedValueWithLineBreaksIsCommittedOnOneLine) {
    struct Case {
        const char* stored;
        size_t lines;
        const char* committed;
    };
    const Case cases[] = {
        {"01:00:00", 1, "01:00:00"},
        {"01:00:00\n", 2, "01:00:00"},
        {"a\nb\nc", 3, "abc"},
        {"a\r\nb", 2, "a\rb"},  // a carriage return stays part of its line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ComposerState s = fresh();
        s.cursor = field::TIME;
        set_field(s, field::TIME, c.stored);
        form_handle_key(s, key(KeyCode::Enter));
        ASSERT_TRUE(s.inline_editor);
        EXPECT_EQ(s.inline_editor->lines().size(), c.lines);
        EXPECT_EQ(s.inline_editor->text(), c.stored);
        form_handle_key(s, key(KeyCode::Esc));
        EXPECT_EQ(field_value(s, field::TIME), c.committed);
    }
}

// In srun's 8 rows, a cursor at 12 names no row. Committing there drops the text, and Enter,
// space, d and Left open nothing and change nothing.
TEST(InlineEditor, CommitWithTheCursorOnNoRowDropsTheText) {
    ComposerState s = fresh();
    load_params(s, {{"mode", "srun"}});
    const ParamMap before = s.values;
    s.cursor = 12;
    start_inline_editor(s, "lost");
    commit_inline_editor(s);
    EXPECT_EQ(s.values, before);
    EXPECT_FALSE(s.editing);
    // and the other row actions do nothing there
    for (KeyEvent k : {key(KeyCode::Enter), chr(' '), chr('d'), key(KeyCode::Left)}) form_handle_key(s, k);
    EXPECT_FALSE(s.inline_editor);
    EXPECT_EQ(s.values, before);
}

// Extras follow the 15 form rows, so rows 15 and 16 here are account and exclusive. d deletes only
// on an extra row, and deleting the last row pulls the cursor back to the new last row.
TEST(ExtraParams, EditFlagAndRemove) {
    ComposerState s = fresh();
    s.extra_params = {{"account", "proj"}, {"exclusive", ""}};
    rebuild_preview(s);

    s.cursor = 16;  // exclusive: a flag has no value to edit
    form_handle_key(s, key(KeyCode::Enter));
    EXPECT_FALSE(s.inline_editor);

    s.cursor = 15;  // account
    form_handle_key(s, key(KeyCode::Enter));
    ASSERT_TRUE(s.inline_editor);
    EXPECT_EQ(s.inline_editor->text(), "proj");
    type(s, "2");
    form_handle_key(s, key(KeyCode::Esc));
    EXPECT_EQ(s.extra_params[0].value, "proj2");
    EXPECT_TRUE(has_line(s.preview, "#SBATCH --account=proj2"));

    s.cursor = 3;  // d on a form field does nothing
    form_handle_key(s, chr('d'));
    EXPECT_EQ(s.extra_params.size(), 2u);

    s.cursor = 16;
    form_handle_key(s, chr('d'));
    ASSERT_EQ(s.extra_params.size(), 1u);
    EXPECT_EQ(s.cursor, 15u);
    EXPECT_FALSE(has_line(s.preview, "#SBATCH --exclusive"));
}

TEST(FormKeys, OpenersAndFocus) {
    ComposerState s = fresh();
    s.add_param_selected = 7;
    form_handle_key(s, chr('a'));
    EXPECT_EQ(s.add_param, std::optional<std::string>(""));
    EXPECT_EQ(s.add_param_selected, 0u);

    form_handle_key(s, chr('?'));
    EXPECT_TRUE(s.help_shown);

    s.cursor = field::ENV;
    set_field(s, field::ENV, "A=1\nB=2");
    form_handle_key(s, key(KeyCode::Enter));
    ASSERT_TRUE(s.multiline_editor);
    EXPECT_EQ(s.multiline_editor->field, size_t(field::ENV));
    EXPECT_EQ(s.multiline_editor->area.cursor(), (std::pair<size_t, size_t>{1, 3}));
    EXPECT_TRUE(s.editing);
    s.multiline_editor->area.insert_str("\nC=3");
    commit_multiline_editor(s);
    EXPECT_EQ(field_value(s, field::ENV), "A=1\nB=2\nC=3");
    EXPECT_TRUE(has_line(s.preview, "export C=3"));
    EXPECT_FALSE(s.editing);
}

// Tab rebuilds the preview from the form before focusing it, so a value set without a rebuild
// shows up. A preview marked modified keeps its edited text instead.
TEST(FormKeys, TabFocusesThePreviewAndKeepsAnEditedOne) {
    ComposerState s = fresh();
    set_field(s, field::NODES, "3");  // changed without a rebuild
    form_handle_key(s, key(KeyCode::Tab));
    EXPECT_TRUE(s.preview_focused);
    EXPECT_TRUE(has_line(s.preview, "#SBATCH --nodes=3"));

    s.preview_focused = false;
    s.preview = new_multiline_textarea("edited");
    s.preview_modified = true;
    form_handle_key(s, key(KeyCode::Tab));
    EXPECT_EQ(s.preview.text(), "edited");
}

// Deletes the line of the preview that equals `line`.
void delete_preview_line(ComposerState& s, std::string_view line) {
    const auto& lines = s.preview.lines();
    for (size_t row = 0; row < lines.size(); ++row) {
        if (lines[row] != line) continue;
        s.preview.move_cursor_to(row, 0);
        preview_handle_key(s, KeyEvent::chr('k', tui::KMOD_CONTROL));  // kill the text
        preview_handle_key(s, KeyEvent::chr('k', tui::KMOD_CONTROL));  // and the line break
        return;
    }
    // Reached only when no line matched. FAIL records the failure and returns from this helper, so
    // the calling test goes on.
    FAIL() << "no line " << line;
}

// Enter on the focused preview starts editing with the cursor on the last line, and deleting the
// nodes line marks the preview modified. Leaving editing by Esc or by a form-side click parses the
// text back: NODES empties, SCRIPT empties and run.sh lands in INIT, while the edited text itself
// stays.
TEST(PreviewKeys, EditingRewritesTheFormOnLeaving) {
    struct Case {
        const char* name;
        bool by_click;  // a click on the form side instead of Esc
        bool still_focused;
    };
    const Case cases[] = {
        {"Esc ends editing, focus stays", false, true},
        {"a click on the form side", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposerState s = fresh();
        load_params(s, {{"nodes", "2"}, {"script", "run.sh"}});
        form_handle_key(s, key(KeyCode::Tab));
        preview_handle_key(s, key(KeyCode::Enter));
        ASSERT_TRUE(s.editing);
        EXPECT_EQ(s.preview.cursor().first, s.preview.lines().size() - 1);
        delete_preview_line(s, "#SBATCH --nodes=2");
        EXPECT_TRUE(s.preview_modified);
        const std::string edited = s.preview.text();

        if (c.by_click) {
            // Column 1 of an 80-column body lies on the form side, so focus leaves the preview.
            composer_click(s, tui::Rect(0, 0, 80, 24), 3, 1);
        } else {
            preview_handle_key(s, key(KeyCode::Esc));
        }
        EXPECT_FALSE(s.editing);
        EXPECT_EQ(s.preview_focused, c.still_focused);
        EXPECT_FALSE(s.preview_modified);
        EXPECT_EQ(s.preview.text(), edited);
        EXPECT_EQ(field_value(s, field::NODES), "");
        EXPECT_EQ(field_value(s, field::SCRIPT), "");
        EXPECT_EQ(field_value(s, field::INIT), "run.sh");
    }
}

// What a submission sends is what the preview shows: a directive deleted
// there leaves the form, the script and the sbatch arguments.
TEST(PreviewKeys, ADeletedDirectiveIsNotSubmitted) {
    struct Case {
        std::string deleted;
        std::string option;  // the directive it held
    };
    const Case cases[] = {
        {"#SBATCH --comment=\"trial comment\"", "comment"},
        {"#SBATCH --chdir=/tmp", "chdir"},
        {"#SBATCH --exclusive", "exclusive"},
        {"#SBATCH --time=01:00:00", "time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deleted);
        ComposerState s = fresh();
        load_params(s, {{"init", "echo run"},
                        {"extra.comment", "trial comment"},
                        {"extra.chdir", "/tmp"},
                        {"extra.exclusive", ""},
                        {"extra.account", ""}});
        form_handle_key(s, key(KeyCode::Tab));
        preview_handle_key(s, key(KeyCode::Enter));
        ASSERT_TRUE(has_line(s.preview, c.deleted)) << s.preview.text();
        delete_preview_line(s, c.deleted);

        // The batch effect is built from the edited text, so the deleted option is missing from
        // the directives, from the script text and from the extras alike.
        const Effect action = submission_request(s);
        const auto* batch = std::get_if<effect::SubmitBatch>(&action);
        ASSERT_TRUE(batch);
        EXPECT_EQ(batch->directives.count(c.option), 0u);
        EXPECT_EQ(batch->script_text.find("--" + c.option), std::string::npos) << batch->script_text;
        for (const ExtraParam& extra : s.extra_params) EXPECT_NE(extra.key, c.option);
        // The rest stays, the account without a value (it had no line) too.
        EXPECT_EQ(batch->directives.size(), build_directives(s).size());
        EXPECT_EQ(std::count(s.extra_params.begin(), s.extra_params.end(), ExtraParam{"account", ""}), 1);
        EXPECT_EQ(batch->directives.count("job-name"), 1u);
    }
}

// While browsing, j, k and the arrows scroll the 4-line view by one line, dragging the cursor
// along to keep it visible, and scrolling up stops at 0. Trace: two steps down give view_top 2 and
// cursor 2, and three steps up give 1, 0 and then 0 again.
TEST(PreviewKeys, NavigationKeys) {
    ComposerState s = fresh();
    s.preview = new_multiline_textarea("0\n1\n2\n3\n4\n5\n6\n7\n8\n9");
    s.preview_focused = true;
    s.preview_height = 4;

    preview_handle_key(s, chr('j'));
    preview_handle_key(s, key(KeyCode::Down));
    EXPECT_EQ(s.preview.view_top(), 2);
    EXPECT_EQ(s.preview.cursor().first, 2u);  // pulled into the view
    preview_handle_key(s, key(KeyCode::Up));
    preview_handle_key(s, chr('k'));
    preview_handle_key(s, chr('k'));
    EXPECT_EQ(s.preview.view_top(), 0);

    preview_handle_key(s, chr('x'));  // not editing: typing does nothing
    EXPECT_FALSE(s.preview_modified);
    EXPECT_EQ(s.preview.lines().front(), "0");

    for (KeyEvent leave : {key(KeyCode::Tab), key(KeyCode::BackTab), key(KeyCode::Esc)}) {
        s.preview_focused = true;
        preview_handle_key(s, leave);
        EXPECT_FALSE(s.preview_focused);
    }
}

// A column at or past half the width, rounded down, belongs to the preview. That makes 20 the
// split for both 40 and 41, so 19 of 41 is still form. Clicks on rows that are not fields leave
// the cursor at 5, and no click starts editing.
TEST(Click, RowsAndSides) {
    struct Case {
        const char* name;
        uint16_t row, column, width;
        size_t cursor;
        bool preview_focused;
    };
    // 15 fields, heading on body row 16, extras on rows 17 and 18.
    const Case cases[] = {
        {"row 1 of the form is Mode", 1, 10, 40, 0, false},
        {"row 15 is the last field", 15, 0, 40, 14, false},
        {"row 0 is the border: nothing moves", 0, 10, 40, 5, false},
        {"the heading row selects nothing", 16, 3, 40, 5, false},
        {"first extra parameter", 17, 3, 40, 15, false},
        {"second extra parameter", 18, 3, 40, 16, false},
        {"below the rows", 19, 3, 40, 5, false},
        {"the middle column is the preview side", 1, 20, 40, 5, true},
        {"odd width: 20 of 41 is the preview side", 1, 20, 41, 5, true},
        {"odd width: 19 of 41 is the form side", 1, 19, 41, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposerState s = fresh();
        s.extra_params = {{"account", "a"}, {"qos", "q"}};
        s.cursor = 5;
        composer_click(s, tui::Rect(0, 0, c.width, 24), c.row, c.column);
        EXPECT_EQ(s.cursor, c.cursor);
        EXPECT_EQ(s.preview_focused, c.preview_focused);
        EXPECT_FALSE(s.editing);
    }
}

// Coordinates are absolute. With the body at column 4, row 1, width 40, screen row 2 is field 0
// and row 4 is field 2, and the split falls at 4 + 40 / 2 = 24, so column 23 is still form.
TEST(Click, PositionsAreOnTheScreenWhereTheBodyIsDrawn) {
    // The tab body below a title bar and beside nothing: the form's border
    // is screen row 1, its first field row 2; the preview starts 20 columns
    // to the right of the body's left edge.
    const tui::Rect body(4, 1, 40, 20);
    struct Case {
        const char* name;
        uint16_t row, column;
        size_t cursor;
        bool preview_focused;
    };
    const Case cases[] = {
        {"the border row selects nothing", 1, 5, 5, false},
        {"first field row", 2, 5, 0, false},
        {"third field row", 4, 23, 2, false},
        {"the preview's first column", 4, 24, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposerState s = fresh();
        s.cursor = 5;
        composer_click(s, body, c.row, c.column);
        EXPECT_EQ(s.cursor, c.cursor);
        EXPECT_EQ(s.preview_focused, c.preview_focused);
    }
}

// A click first commits whichever editor is open: the inline TIME text is stored and the preview
// rebuilt, and the MODULES text is stored. A click on the preview's own side ends editing and
// keeps the edited text. A form-side click, even on border row 0 where no row is selected, applies
// that text to the form.
TEST(Click, CommitsTheEditorsAndLeavesAnEditedPreview) {
    ComposerState s = fresh();
    s.cursor = field::TIME;
    start_inline_editor(s, "2:00:00");
    composer_click(s, tui::Rect(0, 0, 80, 24), 5, 50);  // preview side
    EXPECT_EQ(field_value(s, field::TIME), "2:00:00");
    EXPECT_FALSE(s.inline_editor);
    EXPECT_TRUE(s.preview_focused);
    EXPECT_TRUE(has_line(s.preview, "#SBATCH --time=2:00:00"));

    s.preview_focused = false;
    s.cursor = field::MODULES;
    form_handle_key(s, key(KeyCode::Enter));
    s.multiline_editor->area.insert_str("gcc");
    composer_click(s, tui::Rect(0, 0, 80, 24), 5, 50);
    EXPECT_FALSE(s.multiline_editor);
    EXPECT_EQ(field_value(s, field::MODULES), "gcc");

    // A preview that was edited is kept on a click on its own side.
    s.preview = new_multiline_textarea("#!/bin/bash\n#SBATCH --nodes=9");
    s.preview_modified = true;
    s.editing = true;
    composer_click(s, tui::Rect(0, 0, 80, 24), 2, 60);
    EXPECT_EQ(s.preview.text(), "#!/bin/bash\n#SBATCH --nodes=9");
    EXPECT_FALSE(s.editing);

    // Row 0 on the form side still applies it.
    composer_click(s, tui::Rect(0, 0, 80, 24), 0, 10);
    EXPECT_EQ(field_value(s, field::NODES), "9");
    EXPECT_FALSE(s.preview_modified);
}

// Pasted text with CRLF and lone CR breaks goes only to whatever takes input. The single-line
// editor drops the breaks, and the multi-line editor and an edited preview receive LF breaks, the
// preview becoming modified. A browsed preview, the form rows and the Add Parameter filter take
// nothing.
TEST(Paste, GoesToTheOpenEditor) {
    enum class Target { Inline, Multiline, PreviewEditing, PreviewBrowsing, Form, AddParam };
    struct Case {
        const char* name;
        Target target;
    };
    const Case cases[] = {
        {"single-line editor", Target::Inline},
        {"multi-line editor", Target::Multiline},
        {"preview being edited", Target::PreviewEditing},
        {"preview not edited", Target::PreviewBrowsing},
        {"form rows", Target::Form},
        {"Add Parameter filter", Target::AddParam},
    };
    const std::string pasted = "one\r\ntwo\rthree";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposerState s = fresh();
        const std::string preview_before = s.preview.text();
        switch (c.target) {
            case Target::Inline:
                s.cursor = field::NAME;
                start_inline_editor(s, "");
                break;
            case Target::Multiline:
                s.cursor = field::INIT;
                form_handle_key(s, key(KeyCode::Enter));
                break;
            case Target::PreviewEditing:
                s.preview = new_multiline_textarea("");
                s.preview_focused = s.editing = true;
                break;
            case Target::PreviewBrowsing: s.preview_focused = true; break;
            case Target::Form: break;
            case Target::AddParam: s.add_param = ""; break;
        }
        const ParamMap values_before = s.values;
        composer_paste(s, pasted);
        switch (c.target) {
            case Target::Inline:
                EXPECT_EQ(s.inline_editor->text(), "onetwothree");
                EXPECT_EQ(s.inline_editor->lines().size(), 1u);
                break;
            case Target::Multiline: EXPECT_EQ(s.multiline_editor->area.text(), "one\ntwo\nthree"); break;
            case Target::PreviewEditing:
                EXPECT_EQ(s.preview.text(), "one\ntwo\nthree");
                EXPECT_TRUE(s.preview_modified);
                break;
            default:
                EXPECT_EQ(s.preview.text(), preview_before);
                EXPECT_FALSE(s.preview_modified);
                EXPECT_EQ(s.values, values_before);
                // Only the Add Parameter case has a filter, and it must still be empty.
                if (s.add_param) {
                    EXPECT_EQ(*s.add_param, "");
                }
        }
    }
}

// Inputs of 0 to 6 bytes cover each length remainder mod 3, ending in two, one or no '=' padding
// characters. The byte cases check that high bytes and a NUL are encoded, and that '+' and '/'
// come out where the standard alphabet puts them.
TEST(Base64, Rfc4648Vectors) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
        {"\xfb\xef", "++8="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(base64_encode(c.in), c.out);
    }
}

// copy_preview returns a CopyToClipboard effect holding the preview text and a status message.
// clipboard_sequence wraps the Base64 of the text in an OSC 52 sequence for clipboard 'c' ending
// in BEL, with an empty payload for empty text.
TEST(CopyPreview, AsksForOneClipboardSequenceOfThePreview) {
    struct Case {
        std::string preview;
        std::string sequence;
    };
    const Case cases[] = {
        {"", "\x1b]52;c;\x07"},
        {"ab\nc", "\x1b]52;c;YWIKYw==\x07"},
        // Control bytes in the text travel only inside the Base64 payload.
        {"\x1b]0;x\x07", "\x1b]52;c;G10wO3gH\x07"},
    };
    for (const Case& c : cases) {
        ComposerState s = fresh();
        s.preview = new_multiline_textarea(c.preview);
        const Effect action = copy_preview(s);
        EXPECT_EQ(action, Effect(effect::CopyToClipboard{c.preview, "Preview copied to clipboard"}));
        EXPECT_EQ(clipboard_sequence(c.preview), c.sequence);
    }
}

}  // namespace
}  // namespace kelvane
