#include "composer/sbatch_parser.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "composer/form.h"
#include "composer/sbatch_options.h"
#include "sys/regular_file.h"
#include "text/pattern.h"
#include "text/text.h"

namespace kelvane {

namespace {

const Regex& module_load_pattern() {
    static const Regex re(R"((?i)^\s*module\s+load\s+(.+)$)");
    return re;
}
const Regex& export_pattern() {
    static const Regex re(R"(^\s*export\s+([A-Za-z_][A-Za-z0-9_]*=.+)$)");
    return re;
}

constexpr std::string_view FORM_KEYS[] = {"mode", "name",   "partition", "time",  "nodes",   "ntasks", "cpus", "memory",
                                          "gpus", "script", "output",    "error", "modules", "env",    "init"};

// sbatch splits its directive lines at the C locale's white space.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One word of the directive lines and the line it stands on.
struct DirectiveWord {
    std::string text;
    size_t line;
};

// Files an option by the name sbatch reads it as: an sbatch option under
// its long name (which may fill a form field), a name sbatch does not
// know as written, so that it is written back the way the user wrote it.
void file_option(const SbatchOption* option, std::string_view written, std::string_view value, ParamMap& result,
                 std::map<std::string, std::string>& extra) {
    if (option) {
        add_directive(option->name, value, result, extra);
    } else {
        extra[std::string(written)] = std::string(value);
    }
}

// Files the options of the directive lines' words the way sbatch reads
// them, as one argument list: "--name=value", "--name value" (the next
// word, on the next line too, when the option needs a value), a flag
// alone, an abbreviation sbatch takes, "-X value", "-Xvalue" and flags
// grouped behind one dash ("-Hk"). Words sbatch refuses (a stray word, an
// unknown letter) are skipped; a long option sbatch does not know is kept,
// with the next word on its line as its value unless that looks like an
// option.
void read_directive_words(const std::vector<DirectiveWord>& words, ParamMap& result,
                          std::map<std::string, std::string>& extra) {
    for (size_t i = 0; i < words.size(); ++i) {
        std::string_view word = words[i].text;
        const auto next_word = [&]() -> std::string_view {
            return i + 1 < words.size() ? std::string_view(words[++i].text) : std::string_view();
        };
        if (text::starts_with(word, "--")) {
            word.remove_prefix(2);
            const size_t eq = word.find('=');
            const std::string_view name = word.substr(0, eq);
            if (!is_option_name(name)) continue;
            const SbatchOption* option = resolve_long_option(name);
            if (eq != std::string_view::npos) {
                file_option(option, name, word.substr(eq + 1), result, extra);
            } else if (option) {
                file_option(option, name, option->value == OptionValue::Required ? next_word() : "", result, extra);
            } else {
                const bool takes_next = i + 1 < words.size() && words[i + 1].line == words[i].line &&
                                        !text::starts_with(words[i + 1].text, "-");
                file_option(nullptr, name, takes_next ? next_word() : "", result, extra);
            }
        } else if (word.size() >= 2 && word[0] == '-') {
            for (size_t k = 1; k < word.size(); ++k) {
                const SbatchOption* option = sbatch_short_option(word[k]);
                if (!option) continue;
                if (option->value == OptionValue::None) {
                    file_option(option, "", "", result, extra);
                    continue;
                }
                // The rest of the word is the value; a letter that needs
                // one and ends the word takes the next word.
                std::string_view value = word.substr(k + 1);
                if (value.empty() && option->value == OptionValue::Required) value = next_word();
                file_option(option, "", value, result, extra);
                break;
            }
        }
    }
}

// The text after "#SBATCH" when the line is a directive line: one that
// begins with it (sbatch needs no blank after it: "#SBATCH--hold").
std::optional<std::string_view> directive_text(std::string_view line) {
    constexpr std::string_view TAG = "#SBATCH";
    if (!text::starts_with(line, TAG)) return std::nullopt;
    return line.substr(TAG.size());
}

// sbatch's test for a line that ends its directives: one that holds
// something other than C-locale white space before a "#".
bool is_blank_or_comment(std::string_view line) {
    for (char c : line) {
        if (is_c_space(c)) continue;
        return c == '#';
    }
    return true;
}

// Characters that no shell gives a meaning to, outside quotes.
bool is_shell_plain(char c) {
    return text::is_ascii_letter(c) || text::is_ascii_digit(c) ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

// Characters that make a shell expand or interpret a text outside quotes.
bool is_shell_special(char c) { return std::string_view("$`;&|<>()*?[]{}~!#^").find(c) != std::string_view::npos; }

}  // namespace

bool is_option_name(std::string_view name) {
    if (name.empty() || !text::is_ascii_letter(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return text::is_ascii_letter(c) || text::is_ascii_digit(c) || c == '_' || c == '-';
    });
}

bool is_variable_name(std::string_view name) {
    if (name.empty() || text::is_ascii_digit(name.front())) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return text::is_ascii_letter(c) || text::is_ascii_digit(c) || c == '_'; });
}

std::vector<std::string> sbatch_words(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (true) {
        while (i < text.size() && is_c_space(text[i])) ++i;
        if (i >= text.size()) break;
        std::string word;
        char quote = 0;
        bool escaped = false, quoted = false, comment = false;
        for (; i < text.size() && (quote || escaped || !is_c_space(text[i])); ++i) {
            const char c = text[i];
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
                continue;
            } else if (quote) {
                if (c == quote) {
                    quote = 0;
                    continue;
                }
            } else if (c == '"' || c == '\'') {
                quote = c;
                quoted = true;
                continue;
            } else if (c == '#') {
                comment = true;
                break;
            }
            word += c;
        }
        // A pair of quotes with nothing between them is an empty word.
        if (!word.empty() || quoted) words.push_back(std::move(word));
        if (comment) break;
    }
    return words;
}

std::string sbatch_quote(std::string_view value) {
    const bool plain = !value.empty() && text::trim(value).size() == value.size() &&
                       std::none_of(value.begin(), value.end(), [](char c) {
                           return is_c_space(c) || c == '"' || c == '\'' || c == '\\' || c == '#';
                       });
    if (plain) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string shell_quote(std::string_view word) {
    if (!word.empty() && std::all_of(word.begin(), word.end(), is_shell_plain)) return std::string(word);
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::optional<std::vector<std::string>> shell_literal_words(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (true) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size()) break;
        std::string word;
        for (; i < text.size() && text[i] != ' ' && text[i] != '\t'; ++i) {
            const char c = text[i];
            if (c == '\'') {
                const size_t close = text.find('\'', i + 1);
                if (close == std::string_view::npos) return std::nullopt;
                word.append(text.substr(i + 1, close - i - 1));
                i = close;
            } else if (c == '"') {
                for (++i;; ++i) {
                    if (i >= text.size() || text[i] == '$' || text[i] == '`') return std::nullopt;
                    if (text[i] == '"') break;
                    if (text[i] == '\\' && i + 1 < text.size() &&
                        std::string_view("$`\"\\").find(text[i + 1]) != std::string_view::npos)
                        ++i;
                    word += text[i];
                }
            } else if (c == '\\') {
                if (++i >= text.size()) return std::nullopt;  // a line continuation
                word += text[i];
            } else if (is_shell_special(c) || (uint8_t(c) < 0x20 && c != '\t')) {
                return std::nullopt;
            } else {
                word += c;
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

bool is_whole_shell_line(std::string_view line) {
    char quote = 0;        // the quote open at this point
    int substitution = 0;  // "$(" open outside quotes
    bool backquote = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0;
        } else if (c == '\\') {
            if (++i == line.size()) return false;  // continued on the next line
        } else if (quote == '"') {
            if (c == '"') quote = 0;
        } else if (c == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            break;  // a comment runs to the end of the line
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '`') {
            backquote = !backquote;
        } else if (c == '(' && i > 0 && line[i - 1] == '$') {
            ++substitution;
        } else if (c == ')' && substitution > 0) {
            --substitution;
        } else if (c == '<' && i + 1 < line.size() && line[i + 1] == '<') {
            return false;  // a here-document's text follows
        }
    }
    return quote == 0 && substitution == 0 && !backquote;
}

void add_directive(std::string_view name, std::string_view value, ParamMap& result,
                   std::map<std::string, std::string>& extra) {
    for (const auto& [option, key] : OPTION_ALIASES) {
        if (option == name) {
            result[std::string(key)] = std::string(value);
            return;
        }
    }
    // The form's GPU field holds what follows "gpu:" in --gres; any other
    // --gres, and the other GPU options (per job, per node, per task), stay
    // the options they are.
    if (name == "gres" && value.size() > 4 && text::starts_with(value, "gpu:")) {
        result["gpus"] = std::string(value.substr(4));
        return;
    }
    extra[std::string(name)] = std::string(value);
}

ParamMap parse_batch_script(std::string_view input) {
    const std::string text = text::normalise_line_ends(input);

    ParamMap result;
    for (std::string_view key : FORM_KEYS) result[std::string(key)] = "";
    result["mode"] = "sbatch";

    std::vector<std::string> modules, exports, body;
    std::vector<DirectiveWord> directive_words;
    const std::vector<std::string_view> lines = text::split_lines(text);
    // sbatch runs the script with the interpreter its first line names.
    if (!lines.empty() && text::starts_with(text::trim(lines.front()), "#!"))
        result[std::string(SHEBANG_KEY)] = std::string(text::trim(lines.front()));

    // sbatch reads directives until the first command. After it come the
    // sections the script writer makes, in its order: "module load" lines,
    // then "export" lines, each a whole shell line; from the first line
    // that does not fit there on, the script is body, kept as written and
    // in order (a heredoc, a "module purge" or a quoted value spanning
    // lines keeps its meaning).
    enum class Part { Directives, Modules, Exports, Body };
    Part part = Part::Directives;
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        if (part == Part::Body) {
            body.emplace_back(line);
            continue;
        }
        const std::string_view t = text::trim(line);
        if (is_blank_or_comment(line)) {
            if (auto words = part == Part::Directives ? directive_text(line) : std::nullopt)
                for (std::string& word : sbatch_words(*words)) directive_words.push_back({std::move(word), n});
            continue;
        }
        if (is_whole_shell_line(t)) {
            if (auto caps = module_load_pattern().captures(t); caps && part <= Part::Modules) {
                modules.emplace_back(text::trim((*caps)[1].value_or("")));
                part = Part::Modules;
                continue;
            }
            if (auto exp = export_pattern().captures(t)) {
                exports.emplace_back(text::trim((*exp)[1].value_or("")));
                part = Part::Exports;
                continue;
            }
        }
        part = Part::Body;
        body.emplace_back(line);
    }
    while (!body.empty() && text::trim(body.back()).empty()) body.pop_back();

    std::map<std::string, std::string> extra;
    read_directive_words(directive_words, result, extra);
    result["modules"] = text::join(modules, "\n");
    result["env"] = text::join(exports, "\n");
    result["init"] = text::join(body, "\n");
    for (auto& [name, value] : extra) result["extra." + name] = value;
    return result;
}

std::optional<size_t> line_with_carriage_return(std::string_view text) {
    size_t line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') ++line;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return line;
    }
    return std::nullopt;
}

Result<ParamMap> parse_script_file(const std::filesystem::path& path) {
    auto fail = [](const std::string& why) { return failure("Cannot read file: " + why); };

    const auto content = sys::read_regular_file(path, MAX_SCRIPT_BYTES);
    if (!content) return fail(content.error());
    if (!text::is_valid_utf8(*content)) return fail("stream did not contain valid UTF-8");
    if (auto line = line_with_carriage_return(*content))
        return fail("line " + std::to_string(*line) + " holds a carriage return that does not end it");
    return parse_batch_script(*content);
}

}  // namespace kelvane
