#include "tabs/composer/composer_form.h"

#include <algorithm>

#include "composer/sbatch_parser.h"
#include "tabs/composer/script.h"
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

void take_extra_params(ComposerState& state) {
    std::vector<std::string> keys;
    auto it = state.values.cbegin();
    while (auto key = next_extra_key(it, state.values.cend())) keys.push_back(std::move(*key));

    constexpr std::string_view PREFIX = "extra.";
    for (const std::string& full_key : keys) {
        auto node = state.values.extract(full_key);
        std::string_view name = full_key;
        while (text::starts_with(name, PREFIX)) name.remove_prefix(PREFIX.size());
        if (name.empty()) continue;
        auto existing = std::find_if(state.extra_params.begin(), state.extra_params.end(),
                                     [&](const ExtraParam& p) { return p.key == name; });
        if (existing != state.extra_params.end()) {
            existing->value = std::move(node.mapped());
        } else {
            state.extra_params.push_back(ExtraParam{std::string(name), std::move(node.mapped())});
        }
    }
}

namespace {

// sbatch takes one of --mem, --mem-per-cpu and --mem-per-gpu: when the map
// names one, the form keeps none of the others (a job resubmitted with its
// memory per CPU must not also get the form's default memory per node).
void keep_one_memory_option(ComposerState& state, const ParamMap& map) {
    static constexpr std::string_view FIELD = "memory";
    static constexpr std::string_view EXTRAS[] = {"mem-per-cpu", "mem-per-gpu"};
    auto named = [&](std::string_view key) {
        auto it = map.find(std::string(key));
        return it != map.end() && !text::trim(it->second).empty();
    };
    auto extra_named = [&](std::string_view name) { return named("extra." + std::string(name)); };
    if (!named(FIELD) && std::none_of(std::begin(EXTRAS), std::end(EXTRAS), extra_named)) return;
    if (!named(FIELD)) {
        if (auto it = state.values.find(std::string(FIELD)); it != state.values.end()) it->second.clear();
    }
    std::erase_if(state.extra_params, [&](const ExtraParam& p) {
        return std::find(std::begin(EXTRAS), std::end(EXTRAS), p.key) != std::end(EXTRAS) && !extra_named(p.key);
    });
}

// Stores every entry of the map into the form, then files its extra
// parameters and takes the mode from the merged values.
void merge_into_form(ComposerState& state, const ParamMap& map) {
    for (const auto& [key, value] : map) state.values[key] = value;
    take_extra_params(state);
    keep_one_memory_option(state, map);
    const auto mode = state.values.find("mode");
    state.srun_mode = mode != state.values.end() && mode->second == "srun";
}

}  // namespace

void rebuild_preview(ComposerState& state) {
    state.preview = new_multiline_textarea(generate_script(state));
    state.preview_modified = false;
}

void load_params(ComposerState& state, const ParamMap& map) {
    merge_into_form(state, map);
    rebuild_preview(state);
}

void apply_edited_preview(ComposerState& state) {
    const ParamMap parsed = parse_batch_script(state.preview.text());
    // The form becomes what the text says: an extra parameter whose line
    // was removed goes too. One without a value is kept, since it never
    // had a line (only a flag is written without a value).
    std::erase_if(state.extra_params, [&](const ExtraParam& extra) {
        const ParamInfo* info = param_info(extra.key);
        const bool has_line = !extra.value.empty() || (info && info->is_flag);
        return has_line && !parsed.contains("extra." + extra.key);
    });
    merge_into_form(state, parsed);
    state.preview_modified = false;
}

void load_script_params(ComposerState& state, const ParamMap& map) {
    // A script is the whole job: nothing of the previous form stays.
    state.values = new_composer_state().values;
    state.extra_params.clear();
    load_params(state, map);
}

std::optional<size_t> partition_position(const std::vector<std::string>& choices, std::string_view text) {
    const auto it = std::find(choices.begin(), choices.end(), text);
    if (it == choices.end()) return std::nullopt;
    return size_t(it - choices.begin());
}

Result<std::string> load_script_file(ComposerState& state, const std::string& path) {
    auto parsed = parse_script_file(path);
    if (!parsed) return failure(parsed.error());
    load_script_params(state, *parsed);
    return "Loaded " + path;
}

}  // namespace kelvane
