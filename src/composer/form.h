// The Submit form without its screen: the form fields, extra parameters
// and the values the form holds, with the operations that read, write and
// merge them. The tab's ComposerState builds on ComposerForm.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "composer/catalogue.h"
#include "composer/params.h"
#include "sys/result.h"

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
inline constexpr size_t MODE = 0, PARTITION = 1, TIME = 2, NODES = 3, NTASKS = 4, CPUS = 5, MEMORY = 6, GPUS = 7,
                        NAME = 8, SCRIPT = 9, OUTPUT = 10, ERROR = 11, MODULES = 12, ENV = 13, INIT = 14;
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

// The ParamMap key of a loaded script's own "#!" line, which the generated
// script keeps as its first line (DEFAULT_SHEBANG when the key is absent or
// does not hold a "#!" line).
inline constexpr std::string_view SHEBANG_KEY = "shebang";
inline constexpr std::string_view DEFAULT_SHEBANG = "#!/bin/bash";

// An sbatch option outside the form; keys are unique within the list.
struct ExtraParam {
    std::string key;    // long option without "--"
    std::string value;  // "" for a flag or a value not yet entered
    friend bool operator==(const ExtraParam&, const ExtraParam&) = default;
};

// What the form holds.
struct ComposerForm {
    ParamMap values;
    std::vector<ExtraParam> extra_params;
    bool srun_mode = false;
    // Counts the changes made through the functions below, so that what is
    // worked out from a large value is redone only when it changed.
    uint64_t revision = 0;
};

// The 15 form keys with their defaults; no extra parameter, sbatch mode.
ComposerForm new_composer_form();

// FORM_FIELDS indices shown: 0-14, or 0-7 in srun mode.
std::vector<size_t> visible_fields(const ComposerForm& form);
// The stored value of a field, untrimmed; "" when absent or out of range.
std::string field_value(const ComposerForm& form, size_t index);
void set_field(ComposerForm& form, size_t index, std::string text);
// A value with the Unicode white space around it removed; "" when absent.
std::string trimmed_value(const ComposerForm& form, std::string_view key);

// Advances `it` to the next key beginning with "extra." and returns a copy
// of it (leaving `it` past it); none when the iteration is exhausted.
std::optional<std::string> next_extra_key(ParamMap::const_iterator& it, ParamMap::const_iterator end);

// The "#!" line the values name under SHEBANG_KEY, trimmed, when it is one
// other than DEFAULT_SHEBANG; none otherwise.
std::optional<std::string> own_shebang(const ParamMap& values);

// The form as one ParamMap: its values and every extra parameter as an
// "extra.{}" key (what a template keeps). The "#!" line is kept only when
// it names an interpreter of its own, so a form that runs bash is saved
// without it.
ParamMap form_params(const ComposerForm& form);

// Refuses a map that holds a value no form field may take: a line break in
// a single-line value (every key but modules, env and init), a carriage
// return or NUL anywhere, or a key holding one. The message names the key.
Result<void> check_param_values(const ParamMap& map);

// Moves every "extra.{}" key of values into extra_params (replacing the
// value of an existing key in place).
void take_extra_params(ComposerForm& form);
// Merges a map into the form (keys it lacks keep their values), moves its
// "extra.{}" keys into extra_params and sets srun_mode from "mode".
void merge_params(ComposerForm& form, const ParamMap& map);
// Makes the form say what a script's parameters say: an extra parameter
// that had a line in the script and is no longer in `parsed` goes, and so
// does a "#!" line the script no longer starts with; then the map is
// merged.
void apply_script_params(ComposerForm& form, const ParamMap& parsed);

// Index of the first choice equal to the text.
std::optional<size_t> partition_position(const std::vector<std::string>& choices, std::string_view text);

}  // namespace kelvane
