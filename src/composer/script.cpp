#include "composer/script.h"

#include <algorithm>
#include <cstdlib>

#include "composer/sbatch_parser.h"
#include "composer/validators.h"
#include "text/text.h"

namespace kelvane {

namespace {

struct DirectiveSource {
    std::string_view form_key;
    std::string_view directive;
    bool batch_only;
};

constexpr DirectiveSource FORM_DIRECTIVES[] = {
    {"partition", "partition", false}, {"time", "time", false},
    {"nodes", "nodes", false},         {"ntasks", "ntasks-per-node", false},
    {"cpus", "cpus-per-task", false},  {"memory", "mem", false},
    {"gpus", "gres", false},           {"name", "job-name", true},
    {"output", "output", true},        {"error", "error", true},
};

// "--key=value", or "--key" for an option without value; `quote` writes
// the value for whoever reads the text.
std::string option_text(const std::string& key, const std::string& value,
                        std::string (*quote)(std::string_view) = nullptr) {
    if (value.empty()) return "--" + key;
    return "--" + key + "=" + (quote ? quote(value) : value);
}

// The srun options of the form, each written by option_text.
std::vector<std::string> srun_options(const ComposerForm& form, std::string (*quote)(std::string_view)) {
    std::vector<std::string> options;
    for (const auto& [key, value] : sorted_directives(build_directives(form)))
        options.push_back(option_text(key, value, quote));
    return options;
}

// A line break or NUL cannot stand in one line of a script nor in one
// argument of a command.
bool breaks_a_line(std::string_view value) {
    return value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

// "export NAME=value" with the value quoted for the shell; "export NAME"
// for a bare name. A line that is neither is written as one quoted word,
// which the shell refuses as a name instead of running any of it.
std::string export_line(std::string_view setting) {
    const size_t eq = setting.find('=');
    const std::string_view name = setting.substr(0, eq);
    if (!is_variable_name(name)) return "export " + shell_quote(setting);
    if (eq == std::string_view::npos) return "export " + std::string(name);
    return "export " + std::string(name) + "=" + shell_quote(setting.substr(eq + 1));
}

// The words of a text split at blanks (spaces and tabs), as a shell splits
// a command line.
std::vector<std::string_view> split_blanks(std::string_view text) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// "module load" and the line's module names, each quoted for the shell.
std::string module_line(std::string_view names) {
    std::string line = "module load";
    for (std::string_view name : split_blanks(names)) {
        line += ' ';
        line += shell_quote(name);
    }
    return line;
}

// One multi-line field's lines, checked line by line.
Result<void> check_field_lines(const ComposerForm& form, size_t field_index, bool env) {
    const std::string label(FORM_FIELDS[field_index].label);
    const std::string value = field_value(form, field_index);
    for (std::string_view raw : text::split_lines(value)) {
        const std::string_view line = text::trim(raw);
        if (breaks_a_line(line)) return failure(label + ": a line must not hold a carriage return or NUL character");
        if (!env || line.empty()) continue;
        const std::string_view name = line.substr(0, line.find('='));
        if (!is_variable_name(name))
            return failure("Invalid environment variable name: " + text::quoted(name) +
                           " (use NAME=value; a name is letters, digits and underscores, not starting with a digit)");
    }
    return {};
}

// Values that no script line or argument can carry, option names that are
// no option, environment lines that set no variable, and #SBATCH lines
// among the init commands (an option the form would not show).
Result<void> check_values(const ComposerForm& form) {
    for (const DirectiveSource& src : FORM_DIRECTIVES) {
        if (src.batch_only && form.srun_mode) continue;
        if (breaks_a_line(trimmed_value(form, src.form_key)))
            return failure("--" + std::string(src.directive) + ": a value must not hold a line break or NUL character");
    }
    for (const ExtraParam& extra : form.extra_params) {
        if (!is_option_name(extra.key))
            return failure("Invalid option name: " + text::quoted(extra.key) +
                           " (letters, digits, underscores and hyphens, starting with a letter)");
        if (breaks_a_line(extra.value))
            return failure("--" + extra.key + ": a value must not hold a line break or NUL character");
    }
    if (form.srun_mode) return {};
    if (breaks_a_line(field_value(form, field::SCRIPT)))
        return failure("Script Path: a path must not hold a line break or NUL character");
    if (auto lines = check_field_lines(form, field::MODULES, false); !lines) return lines;
    if (auto lines = check_field_lines(form, field::ENV, true); !lines) return lines;
    const std::string init = field_value(form, field::INIT);
    for (std::string_view line : text::split_lines(init))
        if (text::starts_with(text::trim(line), "#SBATCH"))
            return failure("Init Cmds: an #SBATCH line is an option: set it in the form or as an extra parameter");
    return {};
}

}  // namespace

DirectiveMap build_directives(const ComposerForm& form) {
    DirectiveMap directives;
    for (const DirectiveSource& src : FORM_DIRECTIVES) {
        if (src.batch_only && form.srun_mode) continue;
        std::string value = trimmed_value(form, src.form_key);
        if (value.empty()) continue;
        if (src.form_key == "gpus") value = "gpu:" + value;
        directives[std::string(src.directive)] = std::move(value);
    }
    for (const ExtraParam& extra : form.extra_params) {
        // A key that is no option name could only smuggle words into the
        // script; validate_form refuses it.
        if (!is_option_name(extra.key)) continue;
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

std::vector<std::string> srun_command(const ComposerForm& form, bool for_run) {
    std::vector<std::string> args = {"srun", "--pty"};
    for (std::string& option : srun_options(form, nullptr)) args.push_back(std::move(option));
    if (!for_run) {
        args.emplace_back("$SHELL");
    } else if (const char* shell = std::getenv("SHELL"); shell && text::is_valid_utf8(shell)) {
        args.emplace_back(shell);
    } else {
        args.emplace_back("/bin/bash");
    }
    return args;
}

std::string generate_script(const ComposerForm& form) {
    if (form.srun_mode) {
        // Written for a shell, so that the command can be copied and run.
        std::vector<std::string> args = {"srun", "--pty"};
        for (std::string& option : srun_options(form, shell_quote)) args.push_back(std::move(option));
        args.emplace_back("$SHELL");
        return text::join(args, " \\\n  ");
    }

    // Every value is quoted for the reader of its line (sbatch for the
    // directives, the shell for the rest): no value can add an option or
    // run a command. Init commands are commands, written as they are.
    std::vector<std::string> lines = {"#!/bin/bash"};
    for (const auto& [key, value] : sorted_directives(build_directives(form)))
        lines.push_back("#SBATCH " + option_text(key, value, sbatch_quote));

    const std::string modules = field_value(form, field::MODULES);
    const std::string env = field_value(form, field::ENV);
    const std::string init = field_value(form, field::INIT);
    if (!modules.empty() || !env.empty() || !init.empty()) lines.emplace_back();
    for (std::string_view line : text::split_lines(modules)) {
        const std::string_view names = text::trim(line);
        if (!names.empty()) lines.push_back(module_line(names));
    }
    if (!env.empty()) {
        lines.emplace_back();
        for (std::string_view line : text::split_lines(env)) {
            const std::string_view setting = text::trim(line);
            if (!setting.empty()) lines.push_back(export_line(setting));
        }
    }
    if (!init.empty()) {
        lines.emplace_back();
        for (std::string_view line : text::split_lines(init)) lines.emplace_back(line);
    }
    if (const std::string script = field_value(form, field::SCRIPT); !script.empty()) {
        lines.emplace_back();
        const std::string_view path = text::trim(script);
        if (!path.empty()) lines.push_back(shell_quote(path));
    }
    return text::join(lines, "\n");
}

bool any_field_set(const ComposerForm& form, const std::vector<size_t>& fields) {
    return std::any_of(fields.begin(), fields.end(),
                       [&](size_t index) { return !text::trim(field_value(form, index)).empty(); });
}

Result<void> validate_form(const ComposerForm& form) {
    if (!form.srun_mode) {
        if (auto name = validate_job_name(field_value(form, field::NAME)); !name) return failure(name.error());
        if (field_value(form, field::SCRIPT).empty() && field_value(form, field::INIT).empty())
            return failure("Provide a script path or init commands");
    }
    if (const std::string time = field_value(form, field::TIME); !time.empty() && !parse_time_limit(time))
        return failure("Invalid time format: " + text::quoted(time));
    if (const std::string memory = field_value(form, field::MEMORY); !memory.empty() && !parse_memory_mb(memory))
        return failure("Invalid memory format: " + text::quoted(memory));
    return check_values(form);
}

}  // namespace kelvane
