/*
 * Dispatches every key of the Submit tab. composer_handle_key checks, in a fixed order, help, the
 * file browser, the multi-line editor, Add Parameter and then each state of the template dialog,
 * and the first one open takes the key. Only when none is open do the Ctrl shortcuts apply, and
 * after them the preview or form handlers. The template dialog is a variant whose handlers move it
 * between NameInput, ConfirmOverwrite, List, ConfirmDelete and Closed. Submission and the Ctrl+T
 * template save first commit the single-line editor and apply an edited preview. Outcomes come
 * back as Status effects, with failures prefixed by "! ".
 */
#include "tabs/composer/composer_keys.h"

#include <algorithm>
#include <variant>

#include "composer/sbatch_parser.h"
#include "composer/script.h"
#include "composer/templates.h"
#include "tabs/composer/composer_edit.h"
#include "tabs/composer/composer_form.h"
#include "tabs/composer/file_browser.h"
#include "text/text.h"

namespace kelvane {

namespace {

using tui::KeyCode;
using Status = effect::Status;

// Rows the browser shows at most; its keys scroll by this many.
constexpr size_t BROWSER_PAGE = 20;

// The options that form fields already cover are never offered.
constexpr std::string_view FORM_OPTIONS[] = {"partition", "time", "nodes",    "ntasks-per-node", "cpus-per-task",
                                             "mem",       "gres", "job-name", "output",          "error"};

// Removes the last code point (not just the last byte) of a typed text.
void pop_char(std::string& text) {
    if (text.empty()) return;
    // The loop steps back over continuation bytes (10xxxxxx) to the lead byte. For a two-byte
    // character at the end, end moves back one and both bytes are erased.
    size_t end = text.size() - 1;
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
    text.erase(end);
}

// The code point is stored as UTF-8.
void push_char(std::string& text, char32_t c) { text::append_utf8(text, c); }

bool is_plain_char(const tui::KeyEvent& key) { return key.code == KeyCode::Char; }

// Up/k and Down/j over a list of `count` rows.
bool is_up(const tui::KeyEvent& key) { return key.code == KeyCode::Up || key.is_char('k'); }
bool is_down(const tui::KeyEvent& key) { return key.code == KeyCode::Down || key.is_char('j'); }

Effect help_key(ComposerState& state, const tui::KeyEvent& key) {
    // Only q, ? and Esc close help. Every other key is swallowed while help is shown.
    if (key.is_char('q') || key.is_char('?') || key.code == KeyCode::Esc) state.help_shown = false;
    return effect::None{};
}

// ---------------------------------------------------------------- browser

// The parent of a directory whose last component is a name, "." or "..";
// none at the root.
std::optional<std::filesystem::path> parent_dir(const std::filesystem::path& dir) {
    std::filesystem::path p = dir;
    // "a/b/" names the same directory as "a/b".
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    // The root has no filename once stripped, so it has no parent.
    if (!p.has_filename()) return std::nullopt;
    // The parent comes from the path's text, not from the resolved directory.
    return p.parent_path();
}

Effect load_browser_script(ComposerState& state) {
    const auto path = browser_entry_path(*state.file_browser);
    // The browser closes before loading, so a failed load also leaves it closed.
    state.file_browser.reset();
    if (!path) return effect::None{};
    // shown is the path made printable as UTF-8 for the status line.
    const std::string shown = text::lossy_utf8(path->native());
    auto parsed = parse_script_file(*path);
    if (!parsed) return Status{"! " + parsed.error()};
    // A single-line editor left open under the browser is committed first:
    // the loaded form replaces what it edited, and the tab lands in the
    // preview with no editor left behind.
    commit_inline_editor(state);
    // A refused script leaves the form unchanged, although the single-line editor has already been
    // committed.
    if (auto loaded = load_script_params(state, *parsed); !loaded) return Status{"! " + loaded.error()};
    // A loaded script opens the preview for editing with the cursor at its end.
    state.editing = true;
    state.preview_focused = true;
    state.preview.move_to_end();
    return Status{"Loaded " + shown};
}

Effect browser_key(ComposerState& state, const tui::KeyEvent& key) {
    FileBrowser& b = *state.file_browser;
    // selected can be past the end when the directory has no entries.
    const bool has_selection = b.selected < b.entries.size();
    const bool on_dir = has_selection && b.entries[b.selected].is_dir;
    if (is_up(key)) {
        if (b.selected > 0) --b.selected;
        // Moving above the window's first row scrolls the window up to the selection.
        if (b.selected < b.scroll) b.scroll = b.selected;
        return effect::None{};
    }
    if (is_down(key)) {
        if (b.selected + 1 < b.entries.size()) ++b.selected;
        // With a page of 20 and scroll 0, selection 20 gives scroll 1, so rows 1 to 20 are shown.
        if (b.selected >= b.scroll + BROWSER_PAGE) b.scroll = b.selected - (BROWSER_PAGE - 1);
        return effect::None{};
    }
    switch (key.code) {
        case KeyCode::Backspace:
        case KeyCode::Left:
            // Backspace and Left go to the parent directory and read it again. At the root nothing
            // changes.
            if (auto parent = parent_dir(b.dir)) {
                b.dir = std::move(*parent);
                read_browser_dir(b);
            }
            break;
        case KeyCode::Right:
            if (on_dir) browser_enter_dir(b);
            break;
        case KeyCode::Enter:
            // Enter opens a directory or loads a script. On any other file it does nothing.
            if (on_dir) {
                browser_enter_dir(b);
            } else if (has_selection && b.entries[b.selected].is_script) {
                return load_browser_script(state);
            }
            break;
        case KeyCode::Esc: state.file_browser.reset(); break;
        case KeyCode::Char:
            // '.' reads the current directory again, and '~' goes to the home directory when
            // home_dir finds one.
            if (key.ch == '.') read_browser_dir(b);
            if (key.ch == '~') {
                if (auto home = home_dir()) {
                    b.dir = std::move(*home);
                    read_browser_dir(b);
                }
            }
            break;
        default: break;
    }
    return effect::None{};
}

// ------------------------------------------------------------ Add Parameter

Effect add_param_key(ComposerState& state, const tui::KeyEvent& key) {
    std::string& filter = *state.add_param;
    // The candidates are recomputed on every key from the current filter.
    const std::vector<size_t> candidates = filter_catalogue(state.extra_params, filter);
    size_t& selected = state.add_param_selected;
    // j and k move through the list only while the filter is empty. Once something is typed, they
    // are letters of the filter.
    const bool list_key = filter.empty() && (key.is_char('j') || key.is_char('k'));
    // A typed character extends the filter and sends the selection back to the top.
    if (is_plain_char(key) && !list_key) {
        push_char(filter, key.ch);
        selected = 0;
        return effect::None{};
    }
    if (is_up(key)) {
        if (selected > 0) --selected;
    } else if (is_down(key)) {
        if (selected + 1 < candidates.size()) ++selected;
    } else if (key.code == KeyCode::Backspace) {
        pop_char(filter);
        selected = 0;
    } else if (key.code == KeyCode::Esc) {
        state.add_param.reset();
    } else if (key.code == KeyCode::Enter && selected < candidates.size()) {
        const std::string option(PARAM_CATALOGUE[candidates[selected]].key);
        // The new parameter goes after the existing ones with an empty value. The user then sets
        // the value on its form row.
        state.extra_params.push_back(ExtraParam{option, ""});
        state.add_param.reset();
        rebuild_preview(state);
        return Status{"Added --" + option};
    }
    return effect::None{};
}

// --------------------------------------------------------------- templates

// Saves the form (its values and its extra parameters, as "extra.{}"
// keys) under the name typed and closes the dialog.
Effect save_form_template(ComposerState& state, const std::string& name) {
    // The dialog closes before the save, so a failed save also closes it.
    state.template_dialog = template_dialog::Closed{};
    if (auto saved = save_template(name, form_params(state)); !saved) return Status{"! " + saved.error()};
    return Status{"Template '" + name + "' saved"};
}

Effect name_input_key(ComposerState& state, template_dialog::NameInput& dialog, const tui::KeyEvent& key) {
    switch (key.code) {
        case KeyCode::Char: push_char(dialog.name, key.ch); break;
        case KeyCode::Backspace: pop_char(dialog.name); break;
        case KeyCode::Esc: state.template_dialog = template_dialog::Closed{}; break;
        case KeyCode::Enter: {
            // An empty name is ignored and the dialog stays open.
            if (dialog.name.empty()) break;
            const std::string name = dialog.name;
            // A name already in use asks for confirmation instead of saving over it.
            if (template_exists(name)) {
                state.template_dialog = template_dialog::ConfirmOverwrite{name};
                break;
            }
            return save_form_template(state, name);
        }
        default: break;
    }
    return effect::None{};
}

bool is_yes(const tui::KeyEvent& key) { return key.is_char('y') || key.is_char('Y'); }
bool is_no(const tui::KeyEvent& key) { return key.is_char('n') || key.is_char('N') || key.code == KeyCode::Esc; }

Effect confirm_overwrite_key(ComposerState& state, const template_dialog::ConfirmOverwrite& dialog,
                             const tui::KeyEvent& key) {
    if (is_yes(key)) return save_form_template(state, dialog.name);
    // Answering no returns to name input with the name kept, so it can be changed.
    if (is_no(key)) state.template_dialog = template_dialog::NameInput{dialog.name};
    return effect::None{};
}

Effect confirm_delete_key(ComposerState& state, const template_dialog::ConfirmDelete& dialog,
                          const tui::KeyEvent& key) {
    if (is_no(key)) {
        // Answering no returns to the list the confirmation came from.
        state.template_dialog = dialog.list;
        return effect::None{};
    }
    // Yes acts only when the list has a selected name.
    if (!is_yes(key) || dialog.list.selected >= dialog.list.names.size()) return effect::None{};
    const std::string name = dialog.list.names[dialog.list.selected];
    delete_template(name);
    // After the delete, the list is read again from storage.
    std::vector<std::string> names = list_templates();
    if (names.empty()) {
        state.template_dialog = template_dialog::Closed{};
    } else {
        // The selection is clamped to the new list: deleting the last of 3 names at index 2 leaves
        // index 1.
        const size_t selected = std::min(dialog.list.selected, names.size() - 1);
        state.template_dialog = template_dialog::List{std::move(names), selected};
    }
    return Status{"Template '" + name + "' deleted"};
}

Effect list_key(ComposerState& state, template_dialog::List& dialog, const tui::KeyEvent& key) {
    if (is_up(key)) {
        if (dialog.selected > 0) --dialog.selected;
        return effect::None{};
    }
    if (is_down(key)) {
        if (dialog.selected + 1 < dialog.names.size()) ++dialog.selected;
        return effect::None{};
    }
    const bool has_name = dialog.selected < dialog.names.size();
    if (key.code == KeyCode::Esc) {
        state.template_dialog = template_dialog::Closed{};
    } else if (key.code == KeyCode::Enter && has_name) {
        const std::string name = dialog.names[dialog.selected];
        auto params = read_template(name);
        // A template that cannot be read leaves the list open.
        if (!params) return Status{"! " + params.error()};
        load_template_params(state, *params);
        state.template_dialog = template_dialog::Closed{};
        return Status{"Template '" + name + "' loaded"};
    } else if (key.is_char('d') && has_name) {
        // The whole list goes into ConfirmDelete, so answering no can restore it.
        state.template_dialog = template_dialog::ConfirmDelete{dialog};
    }
    return effect::None{};
}

// --------------------------------------------------------------- shortcuts

std::optional<Effect> shortcut(ComposerState& state, const tui::KeyEvent& key) {
    // Only Ctrl plus a character is a shortcut. Any other key falls through to the focus handlers.
    if (key.code != KeyCode::Char || !key.has(tui::KMOD_CONTROL)) return std::nullopt;
    switch (key.ch) {
        case 's': return submission_request(state);
        case 't':
            // Committing and applying first means the template holds the values the user sees.
            commit_inline_editor(state);
            if (state.preview_modified) apply_edited_preview(state);
            state.template_dialog = template_dialog::NameInput{};
            return effect::None{};
        case 'l': {
            std::vector<std::string> names = list_templates();
            // With no templates saved, only a status is shown and no dialog opens.
            if (names.empty()) return Status{"No templates saved"};
            state.template_dialog = template_dialog::List{std::move(names), 0};
            return effect::None{};
        }
        case 'o': state.file_browser = open_file_browser(); return effect::None{};
        case 'g': return copy_preview(state);
        default: return std::nullopt;
    }
}

}  // namespace

bool is_param_candidate(const std::vector<ExtraParam>& extra_params, std::string_view filter,
                        std::string_view lowered_filter, size_t row) {
    // A row is offered only if it is in the catalogue, no form field covers it and it is not
    // already an extra parameter. A non-empty filter must also appear, ignoring case, in its key,
    // label or short help.
    if (row >= CATALOGUE_OPTIONS) return false;
    const ParamInfo& info = PARAM_CATALOGUE[row];
    if (std::find(std::begin(FORM_OPTIONS), std::end(FORM_OPTIONS), info.key) != std::end(FORM_OPTIONS)) return false;
    if (std::any_of(extra_params.begin(), extra_params.end(), [&](const ExtraParam& p) { return p.key == info.key; }))
        return false;
    if (filter.empty()) return true;
    for (std::string_view field : {info.key, info.label, info.short_help})
        if (text::to_lower(field).find(lowered_filter) != std::string::npos) return true;
    return false;
}

std::vector<size_t> filter_catalogue(const std::vector<ExtraParam>& extra_params, std::string_view filter) {
    // The filter is lowered once here rather than for each row.
    const std::string lowered = text::to_lower(filter);
    std::vector<size_t> rows;
    for (size_t row = 0; row < CATALOGUE_OPTIONS; ++row)
        if (is_param_candidate(extra_params, filter, lowered, row)) rows.push_back(row);
    return rows;
}

Effect submission_request(ComposerState& state) {
    commit_inline_editor(state);
    // edited is saved first because apply_edited_preview clears preview_modified.
    const bool edited = state.preview_modified;
    if (edited) apply_edited_preview(state);
    if (auto valid = validate_form(state); !valid) return Status{"! " + valid.error()};
    // srun mode asks the app for an interactive run and builds no batch job.
    if (state.srun_mode) return effect::RunInteractive{srun_command(state, true)};

    effect::SubmitBatch batch;
    batch.directives = build_directives(state);
    const std::string path = field_value(state, field::SCRIPT);
    const bool script_lines = any_field_set(state, {field::MODULES, field::ENV, field::INIT});
    // An existing script path is submitted by path only when the form adds no modules, environment
    // or init lines and the preview was not edited. Otherwise the script text goes: the edited
    // text as typed, or a freshly generated script.
    if (!path.empty() && !script_lines && !edited) {
        batch.script_path = path;
    } else {
        batch.script_text = edited ? state.preview.text() : generate_script(state);
    }
    return batch;
}

Effect composer_handle_key(ComposerState& state, const tui::KeyEvent& key) {
    if (state.help_shown) return help_key(state, key);
    if (state.file_browser) return browser_key(state, key);
    if (state.multiline_editor) {
        // While the multi-line editor is open, Esc commits it and every other key goes to its text
        // area.
        if (key.code == KeyCode::Esc) {
            commit_multiline_editor(state);
        } else {
            state.multiline_editor->area.input(key);
        }
        return effect::None{};
    }
    if (state.add_param) return add_param_key(state, key);
    if (auto* dialog = std::get_if<template_dialog::NameInput>(&state.template_dialog))
        return name_input_key(state, *dialog, key);
    if (auto* dialog = std::get_if<template_dialog::List>(&state.template_dialog)) return list_key(state, *dialog, key);
    if (const auto* dialog = std::get_if<template_dialog::ConfirmOverwrite>(&state.template_dialog))
        return confirm_overwrite_key(state, template_dialog::ConfirmOverwrite(*dialog), key);
    if (const auto* dialog = std::get_if<template_dialog::ConfirmDelete>(&state.template_dialog))
        return confirm_delete_key(state, template_dialog::ConfirmDelete(*dialog), key);
    // Shortcuts come before the focus handlers, so Ctrl+S and the others also work while the
    // single-line editor is open.
    if (auto action = shortcut(state, key)) return std::move(*action);
    return state.preview_focused ? preview_handle_key(state, key) : form_handle_key(state, key);
}

}  // namespace kelvane
