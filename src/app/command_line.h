// The command line: "--demo", "--file <PATH>", "--since <WINDOW>" (the
// last two also as "--file=PATH" and "--since=WINDOW"), "-V"/"--version",
// "-h"/"--help". Unknown arguments are ignored.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

inline constexpr std::string_view VERSION_LINE = "kelvane 0.1.8\n";
inline constexpr std::string_view USAGE_TEXT =
    "kelvane 0.1.8 \xE2\x80\x94 Terminal UI for the Slurm workload manager\n"
    "\n"
    "Usage: kelvane [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  --demo              Run with simulated cluster data\n"
    "  --file <PATH>       Load a .sbatch file into the Composer\n"
    "  --since <WINDOW>    Set initial history window (e.g. now-7days)\n"
    "  -V, --version       Print version\n"
    "  -h, --help          Print this help\n";

struct CommandLine {
    bool version = false;  // takes precedence over help
    bool help = false;
    bool demo = false;
    std::optional<std::string> since;
    std::optional<std::string> file;
    friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// Every argument, the program's name included, is examined once, in
// order; a value taken by "--file"/"--since" is examined again in its own
// turn; the last occurrence wins.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The process arguments as UTF-8 texts (invalid bytes become U+FFFD).
std::vector<std::string> arguments_as_text(int argc, char** argv);

}  // namespace kelvane
