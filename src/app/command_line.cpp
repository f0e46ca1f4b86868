/*
 * Turns argument texts into a CommandLine, and the raw process arguments into UTF-8 texts.
 */
#include "app/command_line.h"

#include "text/text.h"

namespace kelvane {

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cl;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // These flag tests run for every index, and `i` is not advanced after a value is taken, so
        // a value such as "--demo" also sets its flag.
        if (a == "-V" || a == "--version") cl.version = true;
        if (a == "-h" || a == "--help") cl.help = true;
        if (a == "--demo") cl.demo = true;
        bool has_next = i + 1 < args.size();
        if (a == "--since") {
            // "--since" given last keeps any earlier value.
            if (has_next) cl.since = args[i + 1];
        } else if (text::starts_with(a, "--since=")) {
            // 8 is the length of "--since=". A bare "--since=" gives an empty string, not nullopt.
            cl.since = a.substr(8);
        } else if (a == "--file") {
            if (has_next) cl.file = args[i + 1];
        } else if (text::starts_with(a, "--file=")) {
            // 7 is the length of "--file=".
            cl.file = a.substr(7);
        }
    }
    return cl;
}

std::vector<std::string> arguments_as_text(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        if (argv[i]) args.push_back(text::lossy_utf8(argv[i]));
    return args;
}

}  // namespace kelvane
