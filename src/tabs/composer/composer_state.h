// The Submit tab's vocabulary and state: the form fields, the catalogue of
// sbatch options, extra parameters and ComposerState, with the small
// operations that read and write one field.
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

#include "composer/catalogue.h"
#include "composer/params.h"
#include "tabs/composer/file_browser.h"
#include "tui/text_area.h"

namespace kelvane {

enum class FieldKind { Select, SingleLine, MultiLine };

struct FormField {
    std::string_view key;    // ParamMap key
    std::string_view label;  // form label
    FieldKind kind;
    std::string_view help;  // PARAM_CATALOGUE key of its help page
};

// Indices into FORM_FIELDS.
namespace field {
inline constexpr size_t MODE = 0, PARTITION = 1, TIME = 2, NODES = 3, NTASKS = 4, CPUS = 5, MEMORY = 6,
                        GPUS = 7, NAME = 8, SCRIPT = 9, OUTPUT = 10, ERROR = 11, MODULES = 12, ENV = 13,
                        INIT = 14;
// Fields shown in srun mode are those below this index.
inline constexpr size_t SRUN_VISIBLE = 8;
}  // namespace field

inline constexpr size_t FORM_FIELD_COUNT = 15;
inline constexpr std::array<FormField, FORM_FIELD_COUNT> FORM_FIELDS{{
    {"mode", "Mode", FieldKind::Select, "_mode"},
    {"partition", "Partition", FieldKind::Select, "partition"},
    {"time", "Time Limit", FieldKind::SingleLine, "time"},
    {"nodes", "Nodes", FieldKind::SingleLine, "nodes"},
    {"ntasks", "Tasks/Node", FieldKind::SingleLine, "ntasks-per-node"},
    {"cpus", "CPUs/Task", FieldKind::SingleLine, "cpus-per-task"},
    {"memory", "Memory", FieldKind::SingleLine, "mem"},
    {"gpus", "GPUs", FieldKind::SingleLine, "gres"},
    {"name", "Job Name", FieldKind::SingleLine, "job-name"},
    {"script", "Script Path", FieldKind::SingleLine, "_script-path"},
    {"output", "Output", FieldKind::SingleLine, "output"},
    {"error", "Error", FieldKind::SingleLine, "error"},
    {"modules", "Modules", FieldKind::MultiLine, "_modules"},
    {"env", "Env Vars", FieldKind::MultiLine, "_env-vars"},
    {"init", "Init Cmds", FieldKind::MultiLine, "_init-cmds"},
}};

// An sbatch option outside the form; keys are unique within the list.
struct ExtraParam {
    std::string key;    // long option without "--"
    std::string value;  // "" for a flag or a value not yet entered
    friend bool operator==(const ExtraParam&, const ExtraParam&) = default;
};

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
}  // namespace template_dialog
using TemplateDialog = std::variant<template_dialog::Closed, template_dialog::NameInput, template_dialog::List>;

// The multi-line editor and the FORM_FIELDS index (12, 13 or 14) it edits.
struct MultilineEditor {
    tui::TextArea area;
    size_t field = field::MODULES;
};

struct ComposerState {
    tui::TextArea preview;  // the generated (or edited) script
    std::optional<tui::TextArea> inline_editor;
    std::optional<MultilineEditor> multiline_editor;
    std::vector<std::string> partition_choices;  // filled by the core
    std::vector<ExtraParam> extra_params;
    std::optional<std::string> add_param;  // Add Parameter filter; popup open while set
    size_t add_param_selected = 0;
    std::optional<FileBrowser> file_browser;
    TemplateDialog template_dialog;
    ParamMap values;
    size_t cursor = 0;  // visible fields, then extra parameters
    bool editing = false;
    bool preview_focused = false;
    bool srun_mode = false;
    bool preview_modified = false;
    bool help_shown = false;
    // Rows of text the preview showed at the last draw: its keys scroll by
    // lines within this height.
    uint16_t preview_height = 0;
    // Where the clipboard sequence of the preview goes; standard output when
    // unset (tests put a recorder here).
    std::function<void(std::string_view)> clipboard_writer;
};

// The 15 form keys with their defaults; everything else empty or off.
ComposerState new_composer_state();

// FORM_FIELDS indices shown: 0-14, or 0-7 in srun mode.
std::vector<size_t> visible_fields(const ComposerState& state);
// The stored value of a field, untrimmed; "" when absent or out of range.
std::string field_value(const ComposerState& state, size_t index);
void set_field(ComposerState& state, size_t index, std::string text);
// A value with the Unicode white space around it removed; "" when absent.
std::string trimmed_value(const ComposerState& state, std::string_view key);

// Advances `it` to the next key beginning with "extra." and returns a copy
// of it (leaving `it` past it); none when the iteration is exhausted.
std::optional<std::string> next_extra_key(ParamMap::const_iterator& it, ParamMap::const_iterator end);

}  // namespace kelvane
