// Reads a batch script back into job parameters: #SBATCH directives (long
// and short options), "module load" lines, "export" lines and everything
// else as init commands.
#pragma once
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "composer/params.h"
#include "sys/result.h"

namespace kelvane {

// sbatch option name (long or short, case-sensitive) -> the form key it fills.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 16> OPTION_ALIASES{{
    {"job-name", "name"},
    {"J", "name"},
    {"partition", "partition"},
    {"p", "partition"},
    {"time", "time"},
    {"t", "time"},
    {"nodes", "nodes"},
    {"N", "nodes"},
    {"ntasks-per-node", "ntasks"},
    {"cpus-per-task", "cpus"},
    {"c", "cpus"},
    {"mem", "memory"},
    {"output", "output"},
    {"o", "output"},
    {"error", "error"},
    {"e", "error"},
}};

// Parses a script text. Always yields the 15 form keys (mode "sbatch",
// script ""), plus "extra.{}" for every directive no form key takes, and
// SHEBANG_KEY when the first line is a "#!" line. Directives are read as
// sbatch reads them: "#SBATCH" at the start of a line, before the first
// command; the words of all directive lines are one argument list, read
// with sbatch's own options (abbreviations, "-N1", "-Hk"; a one-letter
// option is filed under its long name). Then "module load" and "export" lines, in that order and
// before any other command, fill modules and env; every line from the
// first other command on is init, as written.
ParamMap parse_batch_script(std::string_view text);

// The 1-based number of the first line that holds a carriage return other
// than one directly before its line feed; none when there is none. The
// form cannot keep such a character: reading the text would break the line
// there.
std::optional<size_t> line_with_carriage_return(std::string_view text);

// Whether a shell line stands alone: no quote, "$(" or backquote left open
// at its end, no backslash continuing it and no here-document.
bool is_whole_shell_line(std::string_view line);

// The largest batch script read (sbatch's own default limit is 4 MB).
inline constexpr size_t MAX_SCRIPT_BYTES = size_t(4) << 20;

// Reads a file (regular files only, at most MAX_SCRIPT_BYTES) and parses it.
// Failure: "Cannot read file: {}".
Result<ParamMap> parse_script_file(const std::filesystem::path& path);

// ---- Words of a batch script

// The arguments sbatch reads from the text after "#SBATCH": split at ASCII
// white space; double or single quotes group and are removed; a backslash
// takes the next character literally, inside quotes too; an unquoted "#"
// ends the line. An unterminated quote runs to the end of the text.
std::vector<std::string> sbatch_words(std::string_view text);
// A directive value written so that sbatch (and sbatch_words) reads it back
// whole: unchanged when nothing in it needs quoting, else in double quotes
// with every '"' and '\' behind a backslash.
std::string sbatch_quote(std::string_view value);

// A word for the shell: unchanged when made only of characters that no shell
// treats specially, else in single quotes (an embedded ' written '\'').
std::string shell_quote(std::string_view word);
// The words of a shell text that holds only literal characters, quotes and
// backslash escapes; none when the shell would expand or interpret any part
// of it (variables, commands, globs, operators, a comment) or a quote is
// left open.
std::optional<std::vector<std::string>> shell_literal_words(std::string_view text);

// An sbatch long-option name: an ASCII letter, then letters, digits, "_"
// or "-".
bool is_option_name(std::string_view name);
// A shell variable name: an ASCII letter or "_", then letters, digits or "_".
bool is_variable_name(std::string_view name);

// Files one directive: a form key through OPTION_ALIASES, a --gres of
// "gpu:" and more into "gpus" (with "gpu:" removed), anything else into
// `extra`.
void add_directive(std::string_view name, std::string_view value, ParamMap& result,
                   std::map<std::string, std::string>& extra);

}  // namespace kelvane
