// Merging parameters into the Submit tab's form and keeping its preview in
// step with the form.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "composer/params.h"
#include "slurm_api/optional_json.h"
#include "sys/result.h"
#include "tabs/composer/composer_state.h"
#include "tui/text_area.h"

namespace kelvane {

// A text area for the multi-line editor (and the preview): the lines of the
// text, drawn in teal without a cursor-line underline.
tui::TextArea new_multiline_textarea(std::string_view text);
// The single-line editor: the lines of the text, cursor after its end.
tui::TextArea new_inline_textarea(std::string_view text);

// Merges a map into the form (keys it lacks keep their values), moves its
// "extra.{}" keys into extra_params, sets srun_mode from "mode" and
// regenerates the preview. Cursor, partitions, editors and popups stay.
void load_params(ComposerState& state, const ParamMap& map);
// Loads a script's parameters into a fresh form: the defaults and no extra
// parameter, then load_params. Templates merge instead. A map that
// check_param_values refuses leaves the form as it was.
Result<void> load_script_params(ComposerState& state, const ParamMap& map);
// Merges a template into the form through load_params. The form's "#!"
// line belongs to the body of the script it came from: a template that
// brings a body of its own (an "init" or "script" key, even empty) brings
// its own line, or the default when it names none; a template without one
// keeps the script's line with its body.
void load_template_params(ComposerState& state, const ParamMap& map);
// Replaces the preview with the script generated from the form; clears
// preview_modified.
void rebuild_preview(ComposerState& state);
// Parses the preview's text back into the form (the text stays as edited):
// the form then says what the text says, an extra parameter whose line was
// removed included.
void apply_edited_preview(ComposerState& state);

// Loads a job to resubmit into a fresh form: the script it ran, when Slurm
// still holds it (read as a loaded script, its command path left out), then
// the job's recorded settings over it, except a log path pattern of the
// script that gives the path the job's record (`detail`, when given)
// shows; without the script, the settings alone, whose script path is the
// job's command, a file name. Gives the status text. Values that
// check_param_values refuses, and a script the form cannot keep as it ran
// (not valid UTF-8, a carriage return inside a line), leave the form as it
// was.
Result<std::string> load_resubmission(ComposerState& state, ParamMap params, const std::optional<std::string>& script,
                                      const Json* detail = nullptr);

// Loads a script file into the form through load_params: the status
// "Loaded {path}", or the reason it could not be read (the form unchanged).
Result<std::string> load_script_file(ComposerState& state, const std::string& path);

}  // namespace kelvane
