#include "tabs/composer/composer_state.h"

#include "text/text.h"

namespace kelvane {

ComposerState new_composer_state() {
    ComposerState state;
    state.values = {
        {"mode", "sbatch"},      {"name", "my_job"},    {"partition", ""}, {"time", "01:00:00"},
        {"nodes", "1"},          {"ntasks", "1"},       {"cpus", "1"},     {"memory", "4G"},
        {"gpus", ""},            {"script", ""},        {"output", "%x-%j.out"},
        {"error", "%x-%j.err"},  {"modules", ""},       {"env", ""},       {"init", ""},
    };
    return state;
}

std::vector<size_t> visible_fields(const ComposerState& state) {
    const size_t count = state.srun_mode ? field::SRUN_VISIBLE : FORM_FIELD_COUNT;
    std::vector<size_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = i;
    return out;
}

std::string field_value(const ComposerState& state, size_t index) {
    if (index >= FORM_FIELD_COUNT) return {};
    const auto it = state.values.find(std::string(FORM_FIELDS[index].key));
    return it == state.values.end() ? std::string() : it->second;
}

void set_field(ComposerState& state, size_t index, std::string text) {
    if (index >= FORM_FIELD_COUNT) return;
    state.values[std::string(FORM_FIELDS[index].key)] = std::move(text);
}

std::string trimmed_value(const ComposerState& state, std::string_view key) {
    const auto it = state.values.find(std::string(key));
    return it == state.values.end() ? std::string() : std::string(text::trim(it->second));
}

std::optional<std::string> next_extra_key(ParamMap::const_iterator& it, ParamMap::const_iterator end) {
    for (; it != end; ++it) {
        if (text::starts_with(it->first, "extra.")) return (it++)->first;
    }
    return std::nullopt;
}

}  // namespace kelvane
