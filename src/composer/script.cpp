#include "composer/script.h"

#include <algorithm>
#include <cstdlib>

#include "composer/sbatch_options.h"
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

std::string one_line(std::string_view value);

// The srun options of the form, each written by option_text (a value for
// the preview on one line).
std::vector<std::string> srun_options(const ComposerForm& form, std::string (*quote)(std::string_view)) {
    std::vector<std::string> options;
    for (const auto& [key, value] : sorted_directives(build_directives(form)))
        options.push_back(option_text(key, quote ? one_line(value) : value, quote));
    return options;
}

// A line break or NUL cannot stand in one line of a script nor in one
// argument of a command.
bool breaks_a_line(std::string_view value) {
    return value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

// One line of the script: every line feed, carriage return and NUL that a
// value holds is written as the visible escape "\n", "\r" or "\0", so
// that no value starts a line of its own (a reader of the preview would
// take it for a directive). validate_form refuses such a value before it
// is submitted.
std::string one_line(std::string_view value) {
    if (!breaks_a_line(value)) return std::string(value);
    std::string out;
    out.reserve(value.size() + 8);
    for (char c : value) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default: out += c;
        }
    }
    return out;
}

// The interpreter line of the script: the form's own "#!" line, or the
// default.
std::string shebang_line(const ComposerForm& form) {
    return one_line(own_shebang(form.values).value_or(std::string(DEFAULT_SHEBANG)));
}

// One multi-line field's lines: a line may not hold a carriage return or
// NUL of its own.
Result<void> check_field_lines(const ComposerForm& form, size_t field_index) {
    const std::string label(FORM_FIELDS[field_index].label);
    const std::string value = field_value(form, field_index);
    for (std::string_view line : text::split_lines(value))
        if (breaks_a_line(line)) return failure(label + ": a line must not hold a carriage return or NUL character");
    return {};
}

// Values that no script line or argument can carry, and option names that
// are no option (either would let one field add another option).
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
    if (const auto it = form.values.find(std::string(SHEBANG_KEY));
        it != form.values.end() && breaks_a_line(it->second))
        return failure("The #! line must not hold a line break or NUL character");
    for (size_t index : {field::MODULES, field::ENV, field::INIT})
        if (auto lines = check_field_lines(form, index); !lines) return lines;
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
        if (!extra.value.empty() || written_without_value(extra.key)) directives[extra.key] = extra.value;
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

    // Directive values are quoted for sbatch's own word splitting, so a
    // value is one option whatever it holds. Modules, environment settings,
    // init commands and the script path are shell text the user wrote, and
    // the script runs them as typed.
    std::vector<std::string> lines = {shebang_line(form)};
    for (const auto& [key, value] : sorted_directives(build_directives(form)))
        lines.push_back("#SBATCH " + option_text(key, one_line(value), sbatch_quote));

    const std::string modules = field_value(form, field::MODULES);
    const std::string env = field_value(form, field::ENV);
    const std::string init = field_value(form, field::INIT);
    if (!modules.empty() || !env.empty() || !init.empty()) lines.emplace_back();
    for (std::string_view line : text::split_lines(modules)) {
        const std::string_view names = text::trim(line);
        if (!names.empty()) lines.push_back("module load " + one_line(names));
    }
    if (!env.empty()) {
        lines.emplace_back();
        for (std::string_view line : text::split_lines(env)) {
            const std::string_view setting = text::trim(line);
            if (!setting.empty()) lines.push_back("export " + one_line(setting));
        }
    }
    if (!init.empty()) {
        lines.emplace_back();
        for (std::string_view line : text::split_lines(init)) lines.push_back(one_line(line));
    }
    if (const std::string script = field_value(form, field::SCRIPT); !script.empty()) {
        lines.emplace_back();
        lines.push_back(one_line(script));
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
