// The Submit tab's state: the form (composer/form.h) with the preview,
// editors and popups of the screen.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "composer/form.h"
#include "composer/params.h"
#include "tabs/composer/file_browser.h"
#include "tui/text_area.h"

namespace kelvane {

namespace template_dialog {
struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
};
struct NameInput {
    std::string name;
    friend bool operator==(const NameInput&, const NameInput&) = default;
};
struct List {
    std::vector<std::string> names;
    size_t selected = 0;
    friend bool operator==(const List&, const List&) = default;
};
// Asks y/n before a save replaces the template of that name; n or Esc go
// back to the name input.
struct ConfirmOverwrite {
    std::string name;
    friend bool operator==(const ConfirmOverwrite&, const ConfirmOverwrite&) = default;
};
// Asks y/n before the selected template of the list is deleted; n or Esc
// go back to the list.
struct ConfirmDelete {
    List list;
    friend bool operator==(const ConfirmDelete&, const ConfirmDelete&) = default;
};
}  // namespace template_dialog
using TemplateDialog = std::variant<template_dialog::Closed, template_dialog::NameInput, template_dialog::List,
                                    template_dialog::ConfirmOverwrite, template_dialog::ConfirmDelete>;

// The multi-line editor and the FORM_FIELDS index (12, 13 or 14) it edits.
struct MultilineEditor {
    tui::TextArea area;
    size_t field = field::MODULES;
};

// The form's values (values, extra_params, srun_mode) with what the
// screen adds: the preview, the editors, the popups and the cursor.
struct ComposerState : ComposerForm {
    tui::TextArea preview;  // the generated (or edited) script
    std::optional<tui::TextArea> inline_editor;
    std::optional<MultilineEditor> multiline_editor;
    std::vector<std::string> partition_choices;  // filled by the core
    std::optional<std::string> add_param;        // Add Parameter filter; popup open while set
    size_t add_param_selected = 0;
    std::optional<FileBrowser> file_browser;
    TemplateDialog template_dialog;
    size_t cursor = 0;  // visible fields, then extra parameters
    bool editing = false;
    bool preview_focused = false;
    bool preview_modified = false;
    bool help_shown = false;
    // Rows of text the preview showed at the last draw: its keys scroll by
    // lines within this height.
    uint16_t preview_height = 0;
};

// The 15 form keys with their defaults; everything else empty or off.
ComposerState new_composer_state();

}  // namespace kelvane
