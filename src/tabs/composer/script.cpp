/*
 * Turns the Submit form into Slurm options and then into a batch script or an srun command line,
 * and checks the form before submission. build_directives collects form fields, then the extra
 * parameters. sorted_directives orders them by key for both outputs. srun mode drops batch-only
 * directives and ends with a shell instead of a script body.
 */
#include "tabs/composer/script.h"

#include <algorithm>
#include <cstdlib>

#include "text.h"
#include "validators.h"

namespace kelvane {

namespace {

// Links a form key to the directive it fills; batch_only entries are left out in srun mode.
struct DirectiveSource {
    std::string_view form_key;
    std::string_view directive;
    bool batch_only;
};

constexpr DirectiveSource FORM_DIRECTIVES[] = {
    {"partition", "partition", false}, {"time", "time", false},          {"nodes", "nodes", false},
    {"ntasks", "ntasks-per-node", false}, {"cpus", "cpus-per-task", false}, {"memory", "mem", false},
    {"gpus", "gres", false},           {"name", "job-name", true},       {"output", "output", true},
    {"error", "error", true},
};

// "--key=value", or "--key" for an option without value.
std::string option_text(const std::string& key, const std::string& value) {
    // Example: ("mem", "4G") gives "--mem=4G"; ("exclusive", "") gives "--exclusive".
    return value.empty() ? "--" + key : "--" + key + "=" + value;
}

}  // namespace

DirectiveMap build_directives(const ComposerState& state) {
    DirectiveMap directives;
    for (const DirectiveSource& src : FORM_DIRECTIVES) {
        if (src.batch_only && state.srun_mode) continue;
        std::string value = trimmed_value(state, src.form_key);
        if (value.empty()) continue;
        // The GPU count becomes a generic resource: "2" gives gres=gpu:2.
        if (src.form_key == "gpus") value = "gpu:" + value;
        directives[std::string(src.directive)] = std::move(value);
    }
    // Extras come after the form, so an extra with a form directive's key replaces its value.
    for (const ExtraParam& extra : state.extra_params) {
        if (!extra.value.empty()) {
            directives[extra.key] = extra.value;
        } else if (const ParamInfo* info = param_info(extra.key); info && info->is_flag) {
            directives[extra.key] = "";
        }
    }
    return directives;
}

std::vector<std::pair<std::string, std::string>> sorted_directives(const DirectiveMap& directives) {
    std::vector<std::pair<std::string, std::string>> out(directives.begin(), directives.end());
    // std::string compares as unsigned bytes: UTF-8 byte order.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

std::vector<std::string> srun_command(const ComposerState& state, bool for_run) {
    std::vector<std::string> args = {"srun", "--pty"};
    // Example: partition "gpu" and gpus "1" give srun --pty --gres=gpu:1 --partition=gpu $SHELL,
    // as "gres" sorts first.
    for (const auto& [key, value] : sorted_directives(build_directives(state))) args.push_back(option_text(key, value));
    // For display the literal $SHELL stays; for running it is $SHELL when set and valid UTF-8,
    // else /bin/bash.
    if (!for_run) {
        args.emplace_back("$SHELL");
    } else if (const char* shell = std::getenv("SHELL"); shell && text::is_valid_utf8(shell)) {
        args.emplace_back(shell);
    } else {
        args.emplace_back("/bin/bash");
    }
    return args;
}

std::string generate_script(const ComposerState& state) {
    // One argument per line, each continued with a backslash.
    if (state.srun_mode) return text::join(srun_command(state, false), " \\\n  ");

    std::vector<std::string> lines = {"#!/bin/bash"};
    for (const auto& [key, value] : sorted_directives(build_directives(state)))
        lines.push_back("#SBATCH " + option_text(key, value));

    const std::string modules = field_value(state, field::MODULES);
    const std::string env = field_value(state, field::ENV);
    const std::string init = field_value(state, field::INIT);
    // The setup fields are tested untrimmed here.
    if (!modules.empty() || !env.empty() || !init.empty()) lines.emplace_back();
    // Each non-blank line becomes one trimmed module name.
    for (std::string_view line : text::split_lines(modules)) {
        const std::string_view name = text::trim(line);
        if (!name.empty()) lines.push_back("module load " + std::string(name));
    }
    if (!env.empty()) {
        lines.emplace_back();
        for (std::string_view line : text::split_lines(env)) {
            const std::string_view setting = text::trim(line);
            if (!setting.empty()) lines.push_back("export " + std::string(setting));
        }
    }
    if (!init.empty()) {
        lines.emplace_back();
        // Init lines go in unchanged, blank ones included.
        for (std::string_view line : text::split_lines(init)) lines.emplace_back(line);
    }
    if (const std::string script = field_value(state, field::SCRIPT); !script.empty()) {
        lines.emplace_back();
        lines.push_back(script);
    }
    return text::join(lines, "\n");
}

// An empty list of fields gives false.
bool any_field_set(const ComposerState& state, const std::vector<size_t>& fields) {
    return std::any_of(fields.begin(), fields.end(),
                       [&](size_t index) { return !text::trim(field_value(state, index)).empty(); });
}

std::optional<std::string> validate_form(const ComposerState& state) {
    // Name and script-or-init are required only for a batch job; an interactive session runs a
    // shell.
    if (!state.srun_mode) {
        if (auto name = validate_job_name(field_value(state, field::NAME)); !name.ok()) return name.error;
        if (field_value(state, field::SCRIPT).empty() && field_value(state, field::INIT).empty())
            return std::string("Provide a script path or init commands");
    }
    // Time and memory are checked in both modes, only when set; the first failing check in order
    // is returned.
    if (const std::string time = field_value(state, field::TIME); !time.empty() && !parse_time_limit(time).ok())
        return "Invalid time format: " + text::quoted(time);
    if (const std::string memory = field_value(state, field::MEMORY);
        !memory.empty() && !parse_memory_mb(memory).ok())
        return "Invalid memory format: " + text::quoted(memory);
    return std::nullopt;
}

}  // namespace kelvane
