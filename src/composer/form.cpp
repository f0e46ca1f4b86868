/*
 * Keeps the Submit form's values as a string map plus a list of extra sbatch options, and moves
 * values between the two. Values come in through set_field, merge_params or apply_script_params,
 * and the changes these make bump revision. merge_params copies a map into values, then
 * take_extra_params lifts every "extra." key out into extra_params. After that the memory options
 * are reduced to one and srun_mode is read from "mode". form_params goes the other way, folding
 * extra_params back into "extra." keys, and check_param_values vets a map before it is used.
 */
#include "composer/form.h"

#include <algorithm>
#include <iterator>

#include "composer/sbatch_options.h"
#include "text/text.h"

namespace kelvane {

ComposerForm new_composer_form() {
    ComposerForm form;
    // The keys are exactly those of FORM_FIELDS, and "mode" is "sbatch", which is why srun_mode
    // keeps its false default here.
    form.values = {
        {"mode", "sbatch"},      {"name", "my_job"},     {"partition", ""}, {"time", "01:00:00"}, {"nodes", "1"},
        {"ntasks", "1"},         {"cpus", "1"},          {"memory", "4G"},  {"gpus", ""},         {"script", ""},
        {"output", "%x-%j.out"}, {"error", "%x-%j.err"}, {"modules", ""},   {"env", ""},          {"init", ""},
    };
    return form;
}

std::vector<size_t> visible_fields(const ComposerForm& form) {
    // srun mode shows a prefix of FORM_FIELDS: with SRUN_VISIBLE 8 the result is {0, 1, ..., 7},
    // ending before NAME.
    const size_t count = form.srun_mode ? field::SRUN_VISIBLE : FORM_FIELD_COUNT;
    std::vector<size_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = i;
    return out;
}

std::string field_value(const ComposerForm& form, size_t index) {
    // An out-of-range index gives "" rather than touching FORM_FIELDS out of bounds; a key missing
    // from values also gives "".
    if (index >= FORM_FIELD_COUNT) return {};
    const auto it = form.values.find(std::string(FORM_FIELDS[index].key));
    return it == form.values.end() ? std::string() : it->second;
}

void set_field(ComposerForm& form, size_t index, std::string text) {
    if (index >= FORM_FIELD_COUNT) return;
    // revision is bumped even when the text equals the stored value.
    form.values[std::string(FORM_FIELDS[index].key)] = std::move(text);
    ++form.revision;
}

std::string trimmed_value(const ComposerForm& form, std::string_view key) {
    const auto it = form.values.find(std::string(key));
    return it == form.values.end() ? std::string() : std::string(text::trim(it->second));
}

// The post-increment hands back the found key and leaves it one past it, so repeated calls walk
// every "extra." key once, in the map's unspecified order.
std::optional<std::string> next_extra_key(ParamMap::const_iterator& it, ParamMap::const_iterator end) {
    for (; it != end; ++it) {
        if (text::starts_with(it->first, "extra.")) return (it++)->first;
    }
    return std::nullopt;
}

std::optional<std::string> own_shebang(const ParamMap& values) {
    const auto it = values.find(std::string(SHEBANG_KEY));
    if (it == values.end()) return std::nullopt;
    const std::string_view line = text::trim(it->second);
    // A default line counts as none even with blanks around it: "  #!/bin/bash " trims to
    // DEFAULT_SHEBANG and gives nullopt.
    if (!text::starts_with(line, "#!") || line == DEFAULT_SHEBANG) return std::nullopt;
    return std::string(line);
}

ParamMap form_params(const ComposerForm& form) {
    ParamMap map = form.values;
    // The stored line is erased and only a non-default "#!" line is put back, so a default or
    // malformed value never reaches the map; extra_params then override any same-named "extra."
    // key left in values.
    map.erase(std::string(SHEBANG_KEY));
    if (auto shebang = own_shebang(form.values)) map[std::string(SHEBANG_KEY)] = std::move(*shebang);
    for (const ExtraParam& extra : form.extra_params) map["extra." + extra.key] = extra.value;
    return map;
}

Result<void> check_param_values(const ParamMap& map) {
    static constexpr std::string_view MULTI_LINE[] = {"modules", "env", "init"};
    // The explicit length keeps the NUL inside the view; built from the literal alone it would
    // stop at the NUL. Keys are always checked against all three characters, and modules, env and
    // init values only against carriage return and NUL.
    static constexpr std::string_view BREAKS("\n\r\0", 3);
    static constexpr std::string_view BREAKS_IN_LINES("\r\0", 2);
    std::vector<const std::string*> refused;
    for (const auto& [key, value] : map) {
        const bool multi = std::find(std::begin(MULTI_LINE), std::end(MULTI_LINE), key) != std::end(MULTI_LINE);
        if (key.find_first_of(BREAKS) != std::string::npos ||
            value.find_first_of(multi ? BREAKS_IN_LINES : BREAKS) != std::string::npos)
            refused.push_back(&key);
    }
    if (refused.empty()) return {};
    // The first key in byte order, so the message does not depend on the
    // map's order.
    const std::string& key =
        **std::min_element(refused.begin(), refused.end(), [](auto* a, auto* b) { return *a < *b; });
    return failure("the value of " + text::quoted(key) + " holds a line break or NUL character");
}

void take_extra_params(ComposerForm& form) {
    // revision is bumped even when no "extra." key is found.
    ++form.revision;
    std::vector<std::string> keys;
    // Keys are gathered before any node is extracted, because extracting the element an iterator
    // points to would invalidate that iterator.
    auto it = form.values.cbegin();
    while (auto key = next_extra_key(it, form.values.cend())) keys.push_back(std::move(*key));

    constexpr std::string_view PREFIX = "extra.";
    for (const std::string& full_key : keys) {
        auto node = form.values.extract(full_key);
        std::string_view name = full_key;
        while (text::starts_with(name, PREFIX)) name.remove_prefix(PREFIX.size());
        if (name.empty()) continue;
        auto existing = std::find_if(form.extra_params.begin(), form.extra_params.end(),
                                     [&](const ExtraParam& p) { return p.key == name; });
        // A name already listed gets its value replaced in place, which keeps keys unique and the
        // list order unchanged.
        if (existing != form.extra_params.end()) {
            existing->value = std::move(node.mapped());
        } else {
            form.extra_params.push_back(ExtraParam{std::string(name), std::move(node.mapped())});
        }
    }
}

namespace {

// sbatch takes one of --mem, --mem-per-cpu and --mem-per-gpu: when the map
// names one, the form keeps none of the others (a job resubmitted with its
// memory per CPU must not also get the form's default memory per node).
void keep_one_memory_option(ComposerForm& form, const ParamMap& map) {
    static constexpr std::string_view FIELD = "memory";
    static constexpr std::string_view EXTRAS[] = {"mem-per-cpu", "mem-per-gpu"};
    auto named = [&](std::string_view key) {
        auto it = map.find(std::string(key));
        return it != map.end() && !text::trim(it->second).empty();
    };
    auto extra_named = [&](std::string_view name) { return named("extra." + std::string(name)); };
    // A map naming none of the three options with a non-blank value leaves the form's memory
    // setting untouched.
    if (!named(FIELD) && std::none_of(std::begin(EXTRAS), std::end(EXTRAS), extra_named)) return;
    if (!named(FIELD)) {
        if (auto it = form.values.find(std::string(FIELD)); it != form.values.end()) it->second.clear();
    }
    // Example: a map with only extra.mem-per-cpu "2G" clears the memory field, drops a mem-per-gpu
    // extra and keeps mem-per-cpu. A map with only memory "8G" drops both per-CPU and per-GPU
    // extras.
    std::erase_if(form.extra_params, [&](const ExtraParam& p) {
        return std::find(std::begin(EXTRAS), std::end(EXTRAS), p.key) != std::end(EXTRAS) && !extra_named(p.key);
    });
}

}  // namespace

void merge_params(ComposerForm& form, const ParamMap& map) {
    ++form.revision;
    // Keys absent from the map keep their old values. The order of the next two calls matters:
    // extra_params must already hold the merged values before the memory options are pruned.
    for (const auto& [key, value] : map) form.values[key] = value;
    take_extra_params(form);
    keep_one_memory_option(form, map);
    const auto mode = form.values.find("mode");
    // Only an exact "srun" sets srun mode; an absent or other value gives sbatch mode.
    form.srun_mode = mode != form.values.end() && mode->second == "srun";
}

void apply_script_params(ComposerForm& form, const ParamMap& parsed) {
    // An extra parameter without a value that is not written so is kept,
    // since it never had a line.
    std::erase_if(form.extra_params, [&](const ExtraParam& extra) {
        // A flag, an option sbatch does not know, or a non-empty value means the parameter had a
        // line of its own. An empty value for an option that needs one never had a line, so it
        // survives the script lacking it.
        const bool has_line = !extra.value.empty() || written_without_value(extra.key);
        return has_line && !parsed.contains("extra." + extra.key);
    });
    // Erased before merging so that a script without a "#!" line leaves none behind; a parsed
    // "shebang" key comes back through merge_params.
    form.values.erase(std::string(SHEBANG_KEY));
    merge_params(form, parsed);
}

std::optional<size_t> partition_position(const std::vector<std::string>& choices, std::string_view text) {
    // Gives the first match; empty choices or no match give nullopt.
    const auto it = std::find(choices.begin(), choices.end(), text);
    if (it == choices.end()) return std::nullopt;
    return size_t(it - choices.begin());
}

}  // namespace kelvane
