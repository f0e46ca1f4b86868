#include "tabs/composer/composer_form.h"

#include "composer/sbatch_parser.h"
#include "composer/script.h"
#include "slurm_api/log_patterns.h"
#include "text/text.h"
#include "tui/theme.h"

namespace kelvane {

tui::TextArea new_multiline_textarea(std::string_view text) {
    tui::TextArea area(text);
    area.style = tui::fg(Palette::TEAL);
    area.cursor_line_style = tui::Style{};
    return area;
}

tui::TextArea new_inline_textarea(std::string_view text) {
    // Lines split at line feeds, like every text area; a commit joins
    // them again with nothing between, so no line feed survives an edit.
    tui::TextArea area(text);
    area.style = tui::fg(Palette::TEXT).bg_(Palette::SURFACE);
    area.cursor_line_style = tui::bg(Palette::SURFACE);
    area.cursor_style = tui::fg(Palette::PANEL_BG).bg_(Palette::TEXT);
    area.move_to_end();
    return area;
}

void rebuild_preview(ComposerState& state) {
    state.preview = new_multiline_textarea(generate_script(state));
    state.preview_modified = false;
}

void load_params(ComposerState& state, const ParamMap& map) {
    merge_params(state, map);
    rebuild_preview(state);
}

void load_template_params(ComposerState& state, const ParamMap& map) {
    // The "#!" line names the interpreter of the script's body: it goes
    // only with a body the template replaces.
    if (map.contains("init") || map.contains("script")) state.values.erase(std::string(SHEBANG_KEY));
    load_params(state, map);
}

void apply_edited_preview(ComposerState& state) {
    apply_script_params(state, parse_batch_script(state.preview.text()));
    state.preview_modified = false;
}

Result<void> load_script_params(ComposerState& state, const ParamMap& map) {
    if (auto clean = check_param_values(map); !clean) return failure("Cannot load script: " + clean.error());
    // A script is the whole job: nothing of the previous form stays.
    state.values = new_composer_form().values;
    state.extra_params.clear();
    load_params(state, map);
    return {};
}

Result<std::string> load_resubmission(ComposerState& state, ParamMap params, const std::optional<std::string>& script,
                                      const Json* detail) {
    const auto refused = [](const std::string& why) { return failure("Cannot resubmit: " + why); };
    // The form could not give the script back as it ran.
    if (script && !text::is_valid_utf8(*script)) return refused("its script is not valid UTF-8");
    if (auto line = script ? line_with_carriage_return(*script) : std::nullopt)
        return refused("line " + std::to_string(*line) + " of its script holds a carriage return that does not end it");
    ParamMap loaded = script ? parse_batch_script(*script) : ParamMap{};
    if (auto clean = check_param_values(loaded); !clean) return refused(clean.error());
    if (auto clean = check_param_values(params); !clean) return refused(clean.error());
    // The script's own log patterns, when they give the files the job
    // wrote, name the new job's files the same way.
    if (detail) keep_script_log_patterns(*detail, loaded, params);
    // The script's commands are the job: its command path (a file that may
    // be gone, such as the temporary script of a submission) is not run.
    // Without them the job runs that path: a file name, not shell text.
    if (script) params.erase("script");
    else if (const auto path = params.find("script"); path != params.end())
        params.insert_or_assign(std::string(SCRIPT_FILE_KEY), std::string(path->second));
    // The record shows GPUs per node one way (as --gres=gpu:N asks); a
    // script that asked with --gpus-per-node keeps its own option for them.
    if (auto gpus = params.find("gpus"); gpus != params.end() && !text::trim(gpus->second).empty()) {
        if (auto per_node = loaded.find("extra.gpus-per-node");
            per_node != loaded.end() && !text::trim(per_node->second).empty()) {
            params["extra.gpus-per-node"] = gpus->second;
            params.erase("gpus");
        }
    }
    state.values = new_composer_form().values;
    state.extra_params.clear();
    merge_params(state, loaded);
    load_params(state, params);
    if (script) return std::string("Job parameters loaded for resubmission");
    return std::string("Job parameters loaded for resubmission (Slurm no longer holds its script: it runs ") +
           (field_value(state, field::SCRIPT).empty() ? "no command"
                                                      : text::quoted(field_value(state, field::SCRIPT))) +
           ")";
}

Result<std::string> load_script_file(ComposerState& state, const std::string& path) {
    auto parsed = parse_script_file(path);
    if (!parsed) return failure(parsed.error());
    if (auto loaded = load_script_params(state, *parsed); !loaded) return failure(loaded.error());
    return "Loaded " + path;
}

}  // namespace kelvane
