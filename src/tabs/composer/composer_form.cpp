#include "tabs/composer/composer_form.h"

#include "composer/sbatch_parser.h"
#include "composer/script.h"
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

void apply_edited_preview(ComposerState& state) {
    apply_script_params(state, parse_batch_script(state.preview.text()));
    state.preview_modified = false;
}

void load_script_params(ComposerState& state, const ParamMap& map) {
    // A script is the whole job: nothing of the previous form stays.
    state.values = new_composer_form().values;
    state.extra_params.clear();
    load_params(state, map);
}

Result<std::string> load_script_file(ComposerState& state, const std::string& path) {
    auto parsed = parse_script_file(path);
    if (!parsed) return failure(parsed.error());
    load_script_params(state, *parsed);
    return "Loaded " + path;
}

}  // namespace kelvane
