/*
 * Drives the composer tab through composer_handle_key with built key events, then checks both the
 * returned Effect and the resulting ComposerState. Small helpers make plain, character and Ctrl
 * key events, feed text one character per press, and start each test from a new state whose
 * preview has been rebuilt. The tests cover which open layer takes a key: the help overlay, the
 * multiline and inline editors, the add-parameter popup, the template dialogs and the file
 * browser. They then cover submission decisions and the GPU options of a resubmission. Template
 * tests point KELVANE_TEMPLATES_DIR at a per-test scratch directory, so they can check saved and
 * deleted files on disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "composer/script.h"
#include "composer/templates.h"
#include "tabs/composer/composer_edit.h"
#include "tabs/composer/composer_form.h"
#include "tabs/composer/composer_keys.h"
#include "tabs/composer/composer_state.h"
#include "unit/app_test_env.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using tui::KeyCode;
using tui::KeyEvent;
using Status = effect::Status;

// Wraps a key that carries no character, such as Enter, Esc or an arrow.
KeyEvent key(KeyCode code) { return KeyEvent::key(code); }
KeyEvent chr(char32_t c) { return KeyEvent::chr(c); }
// A character event with the Control modifier; the tests use it for shortcuts like Ctrl-S and
// Ctrl-T, and to check which layers type such letters instead of acting on them.
KeyEvent ctrl(char32_t c) { return KeyEvent::chr(c, tui::KMOD_CONTROL); }

// Every test sends keys through this one dispatcher, so whichever overlays are open in the state
// decide which handler sees each key.
Effect press(ComposerState& s, KeyEvent k) { return composer_handle_key(s, k); }
// Each byte becomes one character event and the returned effects are dropped; every caller here
// passes ASCII text.
void type(ComposerState& s, std::string_view text) {
    for (char c : text) press(s, chr(char32_t(c)));
}

// Rebuilds the preview right after creating the state, so tests that read s.preview see text
// generated from the default values.
ComposerState fresh() {
    ComposerState s = new_composer_state();
    rebuild_preview(s);
    return s;
}

// Returns the message of a Status effect, or a marker for any other alternative, so a failed
// expectation shows that a different effect came back.
std::string status_of(const Effect& a) {
    const auto* st = std::get_if<Status>(&a);
    return st ? st->message : "<no status>";
}

// A scratch directory removed at the end of the test.
class ScratchDir {
public:
    // The path joins the process id and the current test's name, so separate processes and
    // separate tests get distinct directories; anything left from an earlier run under the same
    // name is removed first.
    ScratchDir() {
        path_ = fs::temp_directory_path() / ("kelvane-composer-ui-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    // Uses the error_code overload, so a failing removal cannot throw out of the destructor.
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // Writes in binary mode so the bytes land unchanged; name may include a subdirectory, as with
    // sub/new.job, and that subdirectory must already exist.
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path_ / name, std::ios::binary) << content;
    }

private:
    fs::path path_;
};

// Turns the row indices from filter_catalogue into catalogue keys, so cases can list the expected
// keys by name, in catalogue order.
std::vector<std::string> candidate_keys(const std::vector<ExtraParam>& extras, std::string_view filter) {
    std::vector<std::string> keys;
    for (size_t row : filter_catalogue(extras, filter)) keys.emplace_back(PARAM_CATALOGUE[row].key);
    return keys;
}

// While help is shown, every key returns None and changes nothing, even the submission, browser
// and add-parameter shortcuts; the cursor also stays at 0.
TEST(Dispatch, HelpOverlayTakesEveryKey) {
    ComposerState s = fresh();
    set_field(s, field::SCRIPT, "run.sh");
    press(s, chr('?'));
    ASSERT_TRUE(s.help_shown);
    for (KeyEvent k : {ctrl('s'), ctrl('o'), chr('a'), key(KeyCode::Down), key(KeyCode::Enter)}) {
        EXPECT_EQ(press(s, k), Effect(effect::None{})) << tui::describe(k);
    }
    EXPECT_FALSE(s.file_browser);
    EXPECT_FALSE(s.add_param);
    EXPECT_EQ(s.cursor, 0u);
    EXPECT_TRUE(s.help_shown);
    // Help is shown again before each closing key, so one key closing it cannot hide another key
    // that fails to.
    for (KeyEvent close : {chr('q'), chr('?'), key(KeyCode::Esc)}) {
        s.help_shown = true;
        press(s, close);
        EXPECT_FALSE(s.help_shown) << tui::describe(close);
    }
}

// Enter on the init field opens the multiline editor, and the keys that would act elsewhere stay
// inside it. Ctrl-U undoes the typed b, leaving "a\n", and Esc closes the editor with that text
// kept in the field.
TEST(Dispatch, MultilineEditorTakesKeysAndCtrlLetters) {
    ComposerState s = fresh();
    s.cursor = field::INIT;
    press(s, key(KeyCode::Enter));
    ASSERT_TRUE(s.multiline_editor);
    type(s, "a");
    press(s, key(KeyCode::Enter));  // a new line, not a commit
    type(s, "b");
    EXPECT_EQ(press(s, ctrl('s')), Effect(effect::None{}));  // no submission here
    press(s, ctrl('u'));                                     // the editor's undo
    EXPECT_EQ(s.multiline_editor->area.text(), "a\n");
    press(s, key(KeyCode::Esc));
    EXPECT_FALSE(s.multiline_editor);
    EXPECT_EQ(field_value(s, field::INIT), "a\n");
}

// The name field starts as my_job: Ctrl-A moves the inline editor to the start of the line, so
// typing x and committing with Enter gives xmy_job.
TEST(Dispatch, OtherCtrlKeysReachTheEditor) {
    ComposerState s = fresh();
    s.cursor = field::NAME;
    press(s, key(KeyCode::Enter));
    press(s, ctrl('a'));  // start of line
    type(s, "x");
    press(s, key(KeyCode::Enter));
    EXPECT_EQ(field_value(s, field::NAME), "xmy_job");
}

TEST(AddParam, Filter) {
    struct Case {
        const char* name;
        std::vector<ExtraParam> extras;
        std::string filter;
        std::vector<std::string> expected;
    };
    // Matching ignores case and searches keys, labels and short help; the word flag matches no
    // flag, options already added are dropped, and options the form edits directly, like
    // partition, are never offered.
    const Case cases[] = {
        {"word in keys", {}, "gpu", {"gpus-per-node", "gpus-per-task", "mem-per-gpu", "cpus-per-gpu"}},
        {"case does not matter", {}, "GPU", {"gpus-per-node", "gpus-per-task", "mem-per-gpu", "cpus-per-gpu"}},
        {"flags are not found by the word", {}, "flag", {}},
        {"labels count", {}, "node list", {"nodelist"}},
        {"short help counts", {}, "charge", {"account"}},
        {"an added option is not offered", {{"account", ""}}, "account", {}},
        {"form options never are", {}, "partition", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(candidate_keys(c.extras, c.filter), c.expected);
    }
    // An empty filter lists 34 rows running from 10 to 43, so every row in that span is a
    // candidate. Adding qos removes exactly one row while an unknown key removes none, giving 33.
    const auto all = filter_catalogue({}, "");
    ASSERT_EQ(all.size(), 34u);
    EXPECT_EQ(all.front(), 10u);
    EXPECT_EQ(all.back(), 43u);
    EXPECT_EQ(filter_catalogue({{"qos", "x"}, {"unknown", ""}}, "").size(), 33u);
}

TEST(AddParam, Keys) {
    ComposerState s = fresh();
    // a opens the popup with an empty filter; while the filter is empty, j and k move the
    // selection, so two downs and one up leave row 1.
    press(s, chr('a'));
    press(s, chr('j'));  // j and k move while the filter is empty
    press(s, chr('j'));
    press(s, chr('k'));
    EXPECT_EQ(s.add_param_selected, 1u);
    EXPECT_EQ(*s.add_param, "");
    // Typing resets the selection to 0, and once the filter holds text, j is typed into it rather
    // than moving the selection.
    type(s, "x");
    EXPECT_EQ(s.add_param_selected, 0u);
    press(s, chr('j'));  // now typed
    EXPECT_EQ(*s.add_param, "xj");
    // Enter with no candidates keeps the popup open and adds nothing.
    press(s, key(KeyCode::Enter));  // nothing matches "xj"
    EXPECT_TRUE(s.add_param);
    EXPECT_TRUE(s.extra_params.empty());
    // Three backspaces on two characters: the third finds the filter empty and leaves the popup
    // open with an empty filter.
    press(s, key(KeyCode::Backspace));
    press(s, key(KeyCode::Backspace));
    press(s, key(KeyCode::Backspace));  // on an empty filter: nothing
    EXPECT_EQ(*s.add_param, "");
    press(s, ctrl('s'));  // typed as the letter, not a submission
    EXPECT_EQ(*s.add_param, "s");
    press(s, key(KeyCode::Esc));
    EXPECT_FALSE(s.add_param);

    // Up stops at 0, Down at the last candidate.
    press(s, chr('a'));
    // gpu matches four candidates, so six Downs clamp at index 3 and six Ups clamp at 0.
    type(s, "gpu");
    for (int i = 0; i < 6; ++i) press(s, key(KeyCode::Down));
    EXPECT_EQ(s.add_param_selected, 3u);
    for (int i = 0; i < 6; ++i) press(s, key(KeyCode::Up));
    EXPECT_EQ(s.add_param_selected, 0u);
    press(s, key(KeyCode::Esc));

    // Enter on the first unfiltered candidate adds account with an empty value, closes the popup
    // and reports it in a status.
    press(s, chr('a'));
    EXPECT_EQ(status_of(press(s, key(KeyCode::Enter))), "Added --account");
    EXPECT_FALSE(s.add_param);
    ASSERT_EQ(s.extra_params, (std::vector<ExtraParam>{{"account", ""}}));
    EXPECT_EQ(s.cursor, 0u);  // the cursor stays
    EXPECT_EQ(candidate_keys(s.extra_params, "account"), std::vector<std::string>{});

    // Pressing d with the cursor at 15 removes the added option, after which the catalogue offers
    // account again.
    s.cursor = 15;
    press(s, chr('d'));
    EXPECT_EQ(candidate_keys(s.extra_params, "account"), std::vector<std::string>{"account"});
}

// Backspace removes the whole last character, not a single byte of it, leaving the first
// character's bytes intact.
TEST(AddParam, MultibyteFilterBackspace) {
    ComposerState s = fresh();
    press(s, chr('a'));
    press(s, chr(U'é'));
    press(s, chr(U'ü'));
    press(s, key(KeyCode::Backspace));
    EXPECT_EQ(*s.add_param, "\xC3\xA9");
}

// SetUp runs after both members are built, so the scratch directory already exists when the
// variable is set to its path.
class TemplateDialogs : public ::testing::Test {
protected:
    void SetUp() override { env_.set("KELVANE_TEMPLATES_DIR", dir_.path().c_str()); }
    testing::EnvGuard env_;
    ScratchDir dir_;
};

// Ctrl-T while the name field is being edited first commits the edit, giving my_job2, and then
// opens the name prompt.
TEST_F(TemplateDialogs, SaveDialog) {
    ComposerState s = fresh();
    s.cursor = field::NAME;
    press(s, key(KeyCode::Enter));
    type(s, "2");
    press(s, ctrl('t'));  // commits the open field first
    EXPECT_FALSE(s.inline_editor);
    EXPECT_EQ(field_value(s, field::NAME), "my_job2");
    ASSERT_TRUE(std::holds_alternative<template_dialog::NameInput>(s.template_dialog));

    // An empty name keeps the prompt open and returns None rather than a status.
    EXPECT_EQ(press(s, key(KeyCode::Enter)), Effect(effect::None{}));  // empty name
    EXPECT_TRUE(std::holds_alternative<template_dialog::NameInput>(s.template_dialog));

    // An invalid name closes the dialog with an error status, and no file is written.
    type(s, "bad$");
    const std::string refused = status_of(press(s, key(KeyCode::Enter)));
    EXPECT_EQ(refused.rfind("! Invalid template name: ", 0), 0u) << refused;
    EXPECT_TRUE(std::holds_alternative<template_dialog::Closed>(s.template_dialog));
    EXPECT_TRUE(fs::is_empty(dir_.path()));

    // Backspace drops the trailing x and Ctrl-Q types q, so the saved name is "gpu runq" and the
    // file is that name plus .json.
    press(s, ctrl('t'));
    type(s, "gpu runx");
    press(s, key(KeyCode::Backspace));
    press(s, ctrl('q'));  // a Ctrl letter is typed
    EXPECT_EQ(status_of(press(s, key(KeyCode::Enter))), "Template 'gpu runq' saved");
    EXPECT_TRUE(fs::exists(dir_.path() / "gpu runq.json"));

    // Esc after typing closes the prompt without saving.
    press(s, ctrl('t'));
    press(s, chr('z'));
    press(s, key(KeyCode::Esc));
    EXPECT_TRUE(std::holds_alternative<template_dialog::Closed>(s.template_dialog));
}

TEST_F(TemplateDialogs, ListDialog) {
    ComposerState s = fresh();
    // With no templates saved, the list does not open and a status says so.
    EXPECT_EQ(status_of(press(s, ctrl('l'))), "No templates saved");
    EXPECT_TRUE(std::holds_alternative<template_dialog::Closed>(s.template_dialog));

    // Names are listed sorted, without the .json suffix, including a file that is not valid JSON.
    dir_.write("alpha.json", R"({"name": "from_alpha", "extra.qos": "high"})");
    dir_.write("beta.json", R"({"name": "from_beta"})");
    dir_.write("broken.json", "not json");
    press(s, ctrl('l'));
    auto* list = std::get_if<template_dialog::List>(&s.template_dialog);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->names, (std::vector<std::string>{"alpha", "beta", "broken"}));

    // Five j presses over three names stop at the last index, 2.
    for (int i = 0; i < 5; ++i) press(s, chr('j'));
    EXPECT_EQ(std::get<template_dialog::List>(s.template_dialog).selected, 2u);
    // Loading the unreadable template reports an error and leaves the list open for another
    // choice.
    EXPECT_EQ(status_of(press(s, key(KeyCode::Enter))), "! Template 'broken' is not valid: not JSON");
    EXPECT_TRUE(std::holds_alternative<template_dialog::List>(s.template_dialog));  // unreadable: stays

    // d asks first: n (or Esc) keeps the template and goes back to the list.
    for (const tui::KeyEvent& no : {chr('n'), key(KeyCode::Esc)}) {
        EXPECT_EQ(press(s, chr('d')), Effect(effect::None{}));
        ASSERT_TRUE(std::holds_alternative<template_dialog::ConfirmDelete>(s.template_dialog));
        EXPECT_EQ(press(s, chr('q')), Effect(effect::None{}));  // other keys wait for the answer
        EXPECT_EQ(press(s, no), Effect(effect::None{}));
        EXPECT_EQ(std::get<template_dialog::List>(s.template_dialog).selected, 2u);
        EXPECT_TRUE(fs::exists(dir_.path() / "broken.json"));
    }
    // Deleting the last name keeps the selection on the new last one.
    press(s, chr('d'));
    EXPECT_EQ(status_of(press(s, chr('y'))), "Template 'broken' deleted");
    EXPECT_FALSE(fs::exists(dir_.path() / "broken.json"));
    EXPECT_EQ(std::get<template_dialog::List>(s.template_dialog).selected, 1u);

    // Up selects alpha; loading it sets the name, turns the extra.qos key into an extra parameter
    // and closes the dialog.
    press(s, key(KeyCode::Up));
    EXPECT_EQ(status_of(press(s, key(KeyCode::Enter))), "Template 'alpha' loaded");
    EXPECT_TRUE(std::holds_alternative<template_dialog::Closed>(s.template_dialog));
    EXPECT_EQ(field_value(s, field::NAME), "from_alpha");
    EXPECT_EQ(s.extra_params, (std::vector<ExtraParam>{{"qos", "high"}}));

    // With beta gone, alpha is the only template; uppercase Y also confirms, and deleting the only
    // entry closes the dialog.
    fs::remove(dir_.path() / "beta.json");
    press(s, ctrl('l'));
    press(s, chr('d'));
    EXPECT_EQ(status_of(press(s, chr('Y'))), "Template 'alpha' deleted");
    EXPECT_TRUE(std::holds_alternative<template_dialog::Closed>(s.template_dialog));
}

// Extra parameters are saved as extra.<key> entries, with flags stored as empty values, and
// load_params reads both back.
TEST_F(TemplateDialogs, SaveKeepsExtraParametersAndAsksBeforeReplacing) {
    ComposerState s = fresh();
    s.extra_params = {{"qos", "high"}, {"exclusive", ""}};
    auto save_as = [&](const std::string& name) {
        press(s, ctrl('t'));
        type(s, name);
        return press(s, key(KeyCode::Enter));
    };
    EXPECT_EQ(status_of(save_as("mine")), "Template 'mine' saved");
    const auto first = load_template("mine");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at("extra.qos"), "high");
    EXPECT_EQ(first->at("extra.exclusive"), "");

    // Loading it into a fresh form gives the extra parameters back.
    ComposerState other = fresh();
    load_params(other, *first);
    EXPECT_EQ(other.extra_params.size(), 2u);

    // The same name (trimmed) again: y/n first; n goes back to the name.
    s.values["name"] = "changed";
    EXPECT_EQ(save_as("  mine "), Effect(effect::None{}));
    ASSERT_TRUE(std::holds_alternative<template_dialog::ConfirmOverwrite>(s.template_dialog));
    EXPECT_EQ(press(s, chr('x')), Effect(effect::None{}));
    EXPECT_EQ(press(s, chr('n')), Effect(effect::None{}));
    EXPECT_EQ(s.template_dialog, TemplateDialog(template_dialog::NameInput{"  mine "}));
    // Until y is pressed, the stored template keeps the old name value.
    EXPECT_EQ(load_template("mine")->at("name"), "my_job");
    press(s, key(KeyCode::Enter));
    // The status quotes the untrimmed name, but the replaced template is read back under mine.
    EXPECT_EQ(status_of(press(s, chr('y'))), "Template '  mine ' saved");
    EXPECT_TRUE(std::holds_alternative<template_dialog::Closed>(s.template_dialog));
    EXPECT_EQ(load_template("mine")->at("name"), "changed");
}

// The "#!" line belongs to the script it came from: a template loaded after
// a script runs under bash unless it names an interpreter of its own, and
// a form that runs bash is saved without a "#!" line.
TEST_F(TemplateDialogs, TheInterpreterLineBelongsToItsScript) {
    // One perl script, one --wrap resubmission and four templates; the templates are listed sorted
    // by name, which gives the row numbers used in the cases.
    const fs::path perl = dir_.path() / "job.pl";
    dir_.write("job.pl", "#!/usr/bin/perl\n#SBATCH -J perl\nprint \"hi\\n\";\n");
    dir_.write("quick.json", R"({"name": "quick-test", "init": "echo quick"})");
    dir_.write("python.json", R"({"name": "py", "shebang": "#!/usr/bin/env python3"})");
    dir_.write("time.json", R"({"time": "02:00:00"})");
    dir_.write("wipe.json", R"({"init": ""})");
    auto load_perl = [&](ComposerState& s) { ASSERT_TRUE(load_script_file(s, perl.string())); };
    auto resubmit_wrap = [](ComposerState& s) {
        ASSERT_TRUE(load_resubmission(s, {{"name", "wrap"}},
                                      "#!/bin/sh\n# This script was created by sbatch --wrap.\n\necho hi\n"));
    };
    // Opens the list, moves down row times, loads the selected template and returns the status.
    auto pick_template = [](ComposerState& s, size_t row) {
        press(s, ctrl('l'));
        for (size_t i = 0; i < row; ++i) press(s, chr('j'));
        return status_of(press(s, key(KeyCode::Enter)));
    };
    struct Case {
        const char* what;
        std::function<void(ComposerState&)> before;
        size_t template_row;  // 0 python, 1 quick, 2 time, 3 wipe
        const char* first_line;
    };
    const Case cases[] = {
        {"a perl script, then a template", load_perl, 1, "#!/usr/bin/perl -> #!/bin/bash"},
        {"a --wrap resubmission, then a template", resubmit_wrap, 1, "#!/bin/sh -> #!/bin/bash"},
        {"a perl script, then a template with its own line", load_perl, 0, "#!/usr/bin/perl -> #!/usr/bin/env python3"},
        // A template without a body leaves the script's body, and the
        // interpreter that runs it.
        {"a perl script, then a template without a body", load_perl, 2, "#!/usr/bin/perl -> #!/usr/bin/perl"},
        {"a --wrap resubmission, then a template without a body", resubmit_wrap, 2, "#!/bin/sh -> #!/bin/sh"},
        {"a perl script, then a template that empties the body", load_perl, 3, "#!/usr/bin/perl -> #!/bin/bash"},
    };
    // Each case records the preview's first line before and after loading the template, and checks
    // that the preview still equals the generated script.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComposerState s = fresh();
        c.before(s);
        const std::string first = s.preview.lines().front();
        EXPECT_EQ(pick_template(s, c.template_row).rfind("Template '", 0), 0u);
        EXPECT_EQ(first + " -> " + s.preview.lines().front(), c.first_line);
        EXPECT_EQ(s.preview.text(), generate_script(s));
    }

    // Saved: the perl form keeps its line; a form that runs bash, even one
    // loaded from a script that says so, holds none.
    ComposerState s = fresh();
    // Saving the perl form stores its interpreter line under the shebang key.
    load_perl(s);
    press(s, ctrl('t'));
    type(s, "perl");
    press(s, key(KeyCode::Enter));
    EXPECT_EQ(load_template("perl")->at("shebang"), "#!/usr/bin/perl");
    dir_.write("job.sh", "#!/bin/bash\n#SBATCH -J sh\necho hi\n");
    ASSERT_TRUE(load_script_file(s, (dir_.path() / "job.sh").string()));
    press(s, ctrl('t'));
    type(s, "bash");
    press(s, key(KeyCode::Enter));
    // The expected map is the form's own values with shebang erased, so a kept "#!/bin/bash" line
    // from the loaded script would fail the check.
    ParamMap want = s.values;
    want.erase("shebang");
    EXPECT_EQ(load_template("bash"), want);

    // An edited preview says which interpreter runs: its "#!" line removed,
    // the script runs under bash again.
    load_perl(s);
    std::string text = s.preview.text();
    // Drops the preview's first line, the perl interpreter line, and marks the preview as edited
    // before applying it; the 12 characters compared are "#!/bin/bash" plus its newline.
    s.preview = new_multiline_textarea(text.substr(text.find('\n') + 1));
    s.preview_modified = true;
    apply_edited_preview(s);
    EXPECT_EQ(generate_script(s).substr(0, 12), "#!/bin/bash\n");
}

class BrowserPopup : public ::testing::Test {
protected:
    // Entries are expected in the order sub, job.sbatch, notes.sh, and the j and k sequences in
    // these tests rely on it.
    void SetUp() override {
        fs::create_directory(dir_.path() / "sub");
        dir_.write("job.sbatch", "#!/bin/bash\n#SBATCH --job-name=picked\n#SBATCH --nodes=3\nsrun hostname\n");
        dir_.write("notes.sh", "echo hi\n");
    }
    // The browser opened on the scratch directory.
    void open(ComposerState& s) {
        s.file_browser = FileBrowser{};
        s.file_browser->dir = dir_.path();
        // read_browser_dir fills entries from dir, which has just been set.
        read_browser_dir(*s.file_browser);
    }
    ScratchDir dir_;
};

TEST_F(BrowserPopup, EnterOpensDirectoriesAndLoadsOnlyScripts) {
    ComposerState s = fresh();
    open(s);
    ASSERT_EQ(s.file_browser->entries.size(), 3u);  // sub, job.sbatch, notes.sh

    // Two j presses reach notes.sh; Enter there returns None and the browser stays open.
    press(s, chr('j'));
    press(s, chr('j'));
    EXPECT_EQ(press(s, key(KeyCode::Enter)), Effect(effect::None{}));  // not a script
    ASSERT_TRUE(s.file_browser);

    press(s, chr('k'));
    const fs::path picked = dir_.path() / "job.sbatch";
    // Loading closes the browser, fills fields from the #SBATCH lines and leaves the preview
    // focused for editing, with its cursor on the last line.
    EXPECT_EQ(status_of(press(s, key(KeyCode::Enter))), "Loaded " + picked.string());
    EXPECT_FALSE(s.file_browser);
    EXPECT_EQ(field_value(s, field::NAME), "picked");
    EXPECT_EQ(field_value(s, field::NODES), "3");
    EXPECT_TRUE(s.editing);
    EXPECT_TRUE(s.preview_focused);
    EXPECT_EQ(s.preview.cursor().first, s.preview.lines().size() - 1);

    // Right and Enter both enter a directory; Backspace and Left both go back to the parent and
    // re-read it.
    open(s);
    press(s, key(KeyCode::Right));  // into sub
    EXPECT_EQ(s.file_browser->dir, dir_.path() / "sub");
    EXPECT_TRUE(s.file_browser->entries.empty());
    press(s, key(KeyCode::Backspace));
    EXPECT_EQ(s.file_browser->dir, dir_.path());
    press(s, key(KeyCode::Enter));  // Enter enters a directory too
    EXPECT_EQ(s.file_browser->dir, dir_.path() / "sub");
    press(s, key(KeyCode::Left));
    EXPECT_EQ(s.file_browser->entries.size(), 3u);
    press(s, key(KeyCode::Esc));
    EXPECT_FALSE(s.file_browser);
}

// Backspace at the root stays at the root. With a trailing slash, the parent of sub/ is still the
// scratch directory, and its listing is re-read.
TEST_F(BrowserPopup, ParentOfTheRootAndAPathWithATrailingSlash) {
    ComposerState s = fresh();
    s.file_browser = FileBrowser{};
    s.file_browser->dir = "/";
    press(s, key(KeyCode::Backspace));
    EXPECT_EQ(s.file_browser->dir, fs::path("/"));

    s.file_browser->dir = dir_.path() / "sub" / "";
    press(s, key(KeyCode::Backspace));
    EXPECT_EQ(s.file_browser->dir, dir_.path());
    EXPECT_EQ(s.file_browser->entries.size(), 3u);
}

// ~ jumps to HOME. A file written after the listing is not seen until . re-reads the directory,
// and new.job is then marked as a script.
TEST_F(BrowserPopup, HomeAndRelist) {
    testing::EnvGuard env;
    env.set("HOME", (dir_.path() / "sub").c_str());
    ComposerState s = fresh();
    open(s);
    press(s, chr('~'));
    EXPECT_EQ(s.file_browser->dir, dir_.path() / "sub");
    dir_.write("sub/new.job", "#!/bin/sh\n");
    EXPECT_TRUE(s.file_browser->entries.empty());
    press(s, chr('.'));
    ASSERT_EQ(s.file_browser->entries.size(), 1u);
    EXPECT_TRUE(s.file_browser->entries[0].is_script);

    // With HOME unset, ~ leaves the browser in the directory it is in.
    env.set("HOME", nullptr);
    press(s, key(KeyCode::Backspace));
    press(s, chr('~'));  // no home: stays
    EXPECT_EQ(s.file_browser->dir, dir_.path());
}

// The cases imply a window of 20 visible rows: moving to 20 from scroll 0 scrolls by one, while 19
// still fits. Moving above the first visible row scrolls up to it; Down on the last entry and Up
// on entry 0 change nothing.
TEST(BrowserKeys, ScrollFollowsTheSelection) {
    struct Case {
        size_t selected, scroll;
        KeyEvent key;
        size_t want_selected, want_scroll;
    };
    const Case cases[] = {
        {19, 0, key(KeyCode::Down), 20, 1}, {18, 0, chr('j'), 19, 0},
        {24, 5, key(KeyCode::Down), 24, 5},  // the last entry
        {5, 5, key(KeyCode::Up), 4, 4},     {6, 5, chr('k'), 5, 5},
        {0, 0, key(KeyCode::Up), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.selected) + " " + tui::describe(c.key));
        ComposerState s = fresh();
        s.file_browser = FileBrowser{};
        // The 25 entries are identical, since only their number, the selection and the scroll
        // matter here.
        s.file_browser->entries.resize(25, BrowserEntry{"f.sh", false, true});
        s.file_browser->selected = c.selected;
        s.file_browser->scroll = c.scroll;
        press(s, c.key);
        EXPECT_EQ(s.file_browser->selected, c.want_selected);
        EXPECT_EQ(s.file_browser->scroll, c.want_scroll);
    }
}

TEST_F(BrowserPopup, LoadingOverAnOpenFieldEditorLeavesNoEditorBehind) {
    ComposerState s = fresh();
    s.cursor = field::TIME;
    press(s, key(KeyCode::Enter));
    press(s, ctrl('o'));  // the browser lies over the open editor
    ASSERT_TRUE(s.inline_editor);
    // The browser is opened on the scratch directory over the still-open field editor, so j
    // reaches job.sbatch.
    open(s);
    press(s, chr('j'));
    EXPECT_EQ(status_of(press(s, key(KeyCode::Enter))).rfind("Loaded ", 0), 0u);
    EXPECT_FALSE(s.inline_editor);
    EXPECT_EQ(field_value(s, field::NAME), "picked");
}

TEST_F(BrowserPopup, APickedScriptStartsFromAFreshForm) {
    ComposerState s = fresh();
    // Loading a script starts from a fresh form: the extra parameters and env set here are
    // cleared, and the fields come from the script.
    load_params(s, {{"extra.comment", "old"}, {"extra.chdir", "/old"}, {"env", "A=1"}});
    open(s);
    press(s, chr('j'));
    EXPECT_EQ(status_of(press(s, key(KeyCode::Enter))).rfind("Loaded ", 0), 0u);
    EXPECT_TRUE(s.extra_params.empty());
    EXPECT_EQ(field_value(s, field::ENV), "");
    EXPECT_EQ(field_value(s, field::NODES), "3");
    // A template merges into the form as before.
    dir_.write("t.json", R"({"extra.qos": "q"})");
    testing::EnvGuard env;
    env.set("KELVANE_TEMPLATES_DIR", dir_.path().c_str());
    press(s, key(KeyCode::Esc));
    press(s, ctrl('l'));
    EXPECT_EQ(status_of(press(s, key(KeyCode::Enter))), "Template 't' loaded");
    // The template adds qos to the extra parameters, and the nodes value from the script stays 3.
    EXPECT_EQ(s.extra_params, (std::vector<ExtraParam>{{"qos", "q"}}));
    EXPECT_EQ(field_value(s, field::NODES), "3");
}

TEST_F(BrowserPopup, UnreadableScriptReportsAndKeepsTheForm) {
    ComposerState s = fresh();
    open(s);
    press(s, chr('j'));
    // The file is removed after the listing, so Enter finds it missing: an error status, unchanged
    // values, a closed browser and no focus moved to the preview.
    fs::remove(dir_.path() / "job.sbatch");
    const ParamMap before = s.values;
    const std::string status = status_of(press(s, key(KeyCode::Enter)));
    EXPECT_EQ(status.rfind("! Cannot read file: ", 0), 0u) << status;
    EXPECT_EQ(s.values, before);
    EXPECT_FALSE(s.file_browser);
    EXPECT_FALSE(s.preview_focused);
}

TEST(Shortcuts, CopyKeepsTheFieldEditorOpen) {
    ComposerState s = fresh();
    s.cursor = field::NAME;
    press(s, key(KeyCode::Enter));
    // Ctrl-G returns a clipboard effect with the whole preview text and does not commit or close
    // the open field editor.
    EXPECT_EQ(press(s, ctrl('g')), Effect(effect::CopyToClipboard{s.preview.text(), "Preview copied to clipboard"}));
    EXPECT_TRUE(s.inline_editor);
    EXPECT_TRUE(s.editing);
}

TEST(Submission, Decision) {
    using Batch = effect::SubmitBatch;
    struct Case {
        const char* name;
        ParamMap values;
        std::string edited_preview;   // "" = not edited
        std::string expected_status;  // "" = a submission
        std::string script_path;
        std::string text_last_line;
    };
    // A script path alone is submitted as that path with empty script text; modules, init commands
    // or an edited preview produce script text that starts with "#!/bin/bash" and an empty path.
    const Case cases[] = {
        {"a script path alone is submitted as the file", {{"script", "run.sh"}}, "", "", "run.sh", ""},
        {"a module switches to the text form", {{"script", "run.sh"}, {"modules", "gcc"}}, "", "", "", "run.sh"},
        {"init commands only", {{"init", "srun hostname"}}, "", "", "", "srun hostname"},
        {"an edited preview is submitted as edited",
         {{"script", "run.sh"}},
         "#!/bin/bash\n#SBATCH --job-name=x\n./other.sh",
         "",
         "",
         "./other.sh"},
        {"empty job name", {{"name", ""}, {"script", "run.sh"}}, "", "! Job name must not be empty", "", ""},
        {"nothing to run", {}, "", "! Provide a script path or init commands", "", ""},
        {"bad memory", {{"script", "r.sh"}, {"memory", "4GiB"}}, "", "! Invalid memory format: \"4GiB\"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposerState s = fresh();
        load_params(s, c.values);
        if (!c.edited_preview.empty()) {
            s.preview = new_multiline_textarea(c.edited_preview);
            s.preview_modified = true;
        }
        const Effect action = press(s, ctrl('s'));
        // An expected status means no submission should come back, so the remaining checks are
        // skipped.
        if (!c.expected_status.empty()) {
            EXPECT_EQ(status_of(action), c.expected_status);
            continue;
        }
        const auto* batch = std::get_if<Batch>(&action);
        ASSERT_TRUE(batch) << status_of(action);
        EXPECT_EQ(batch->script_path, c.script_path);
        EXPECT_EQ(batch->directives, build_directives(s));
        // An edited preview's job-name directive replaces the form's default, my_job.
        EXPECT_EQ(batch->directives.at("job-name"), c.edited_preview.empty() ? "my_job" : "x");
        if (c.script_path.empty()) {
            EXPECT_EQ(tui::TextArea(batch->script_text).lines().back(), c.text_last_line);
            EXPECT_EQ(batch->script_text.rfind("#!/bin/bash\n", 0), 0u);
        } else {
            EXPECT_EQ(batch->script_text, "");
        }
    }
}

// Ctrl-S commits the open name edit before validating, so the space appended after End is
// reported, the editor closes and the field keeps "my_job x".
TEST(Submission, CommitsTheOpenFieldBeforeValidating) {
    ComposerState s = fresh();
    set_field(s, field::INIT, "srun a.out");
    s.cursor = field::NAME;
    press(s, key(KeyCode::Enter));
    press(s, key(KeyCode::End));
    type(s, " x");
    EXPECT_EQ(status_of(press(s, ctrl('s'))),
              "! Job name contains invalid characters (use letters, digits, dots, underscores, @, colons, +, "
              "/, hyphens)");
    EXPECT_FALSE(s.inline_editor);
    EXPECT_EQ(field_value(s, field::NAME), "my_job x");
}

// In srun mode Ctrl-S still validates the time and rejects five colon-separated parts; the
// accepted arguments match srun_command, start with srun and end with the SHELL value.
TEST(Submission, Interactive) {
    testing::EnvGuard env;
    env.set("SHELL", "/bin/zsh");
    ComposerState s = fresh();
    load_params(s, {{"mode", "srun"}, {"time", "1:2:3:4:5"}});
    EXPECT_EQ(status_of(press(s, ctrl('s'))), "! Invalid time format: \"1:2:3:4:5\"");

    load_params(s, {{"time", "30"}, {"name", ""}});  // the job name is not needed here
    const Effect action = press(s, ctrl('s'));
    const auto* run = std::get_if<effect::RunInteractive>(&action);
    ASSERT_TRUE(run) << status_of(action);
    EXPECT_EQ(run->args, srun_command(s, true));
    EXPECT_EQ(run->args.front(), "srun");
    EXPECT_EQ(run->args.back(), "/bin/zsh");
}

// The record shows GPUs per node as --gres asks for them: a script that
// asked with --gpus-per-node keeps its option, and no second request is
// added beside it.
TEST(Resubmission, GpusPerNodeKeepTheScriptsOption) {
    // The record asks for 2 GPUs: a script's --gpus-per-node is kept with the new count, a
    // script's --gres becomes gpu:2, and with no GPU line in the script the request goes out as
    // --gres.
    struct Case {
        const char* what;
        std::string script;
        DirectiveMap want;  // the GPU options of the submission
    };
    const Case cases[] = {
        {"--gpus-per-node in the script", "#!/bin/sh\n#SBATCH --gpus-per-node=1\ntrue\n", {{"gpus-per-node", "2"}}},
        {"--gres in the script", "#!/bin/sh\n#SBATCH --gres=gpu:1\ntrue\n", {{"gres", "gpu:2"}}},
        {"given on the command line", "#!/bin/sh\ntrue\n", {{"gres", "gpu:2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComposerState s = new_composer_state();
        ASSERT_TRUE(load_resubmission(s, {{"name", "g"}, {"gpus", "2"}}, c.script));
        DirectiveMap gpu_options;
        // Collects gres and every key containing gpu, so a second request under either name would
        // show up in the map.
        for (const auto& [key, value] : build_directives(s))
            if (key == "gres" || key.find("gpu") != std::string::npos) gpu_options[key] = value;
        EXPECT_EQ(gpu_options, c.want);
    }
}

}  // namespace
}  // namespace kelvane
