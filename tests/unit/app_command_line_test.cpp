/*
 * Checks how an argument list becomes a CommandLine, through a table of argument vectors each
 * paired with the flags and values parse_command_line must return. A second test runs raw argv
 * bytes through arguments_as_text before parsing. The table pins down which spellings count as
 * flags, that the last repeated option wins, and that a missing value leaves an option unset while
 * "=" with nothing after it gives an empty value.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"

namespace kelvane {
namespace {

// Each case lists argv with the program name and the expected result. A word after --file or
// --since becomes that option's value and is still examined as an argument of its own, so "--file
// -V" sets both file and version.
TEST(CommandLinePass, ReadsEveryArgumentOnce) {
    using V = std::vector<std::string>;
    auto cl = [](bool version, bool help, bool demo, std::optional<std::string> since,
                 std::optional<std::string> file) {
        return CommandLine{version, help, demo, since, file};
    };
    struct Case {
        V args;
        CommandLine want;
    };
    // Typed as nullopt_t so one bare name converts to either optional parameter of cl.
    const std::nullopt_t none = std::nullopt;
    const Case cases[] = {
        {{"kelvane"}, cl(false, false, false, none, none)},
        {{"kelvane", "--file", "-V"}, cl(true, false, false, none, "-V")},
        {{"kelvane", "-h", "-V"}, cl(true, true, false, none, none)},
        {{"-V"}, cl(true, false, false, none, none)},  // the program's own name is examined too
        {{"kelvane", "--help"}, cl(false, true, false, none, none)},
        {{"kelvane", "--since"}, cl(false, false, false, none, none)},
        {{"kelvane", "--since="}, cl(false, false, false, "", none)},
        {{"kelvane", "--since", "now-3days"}, cl(false, false, false, "now-3days", none)},
        {{"kelvane", "--file", "a", "--file=b"}, cl(false, false, false, none, "b")},
        {{"kelvane", "--file="}, cl(false, false, false, none, "")},
        {{"kelvane", "--file", "--demo"}, cl(false, false, true, none, "--demo")},
        {{"kelvane", "--file", "--since", "x"}, cl(false, false, false, "x", "--since")},
        {{"kelvane", "--demo=1", "--Demo", "extra"}, cl(false, false, false, none, none)},
        {{"kelvane", "--since=a=b", "--file=x y"}, cl(false, false, false, "a=b", "x y")},
    };
    for (const auto& c : cases) {
        // Joins the arguments with spaces so a failing case names its input.
        std::string trace;
        for (const auto& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(parse_command_line(c.args), c.want);
    }
}

// The bytes 0xFF and 0xFE are not valid UTF-8. Each is expected to become one replacement
// character, EF BF BD, with ".sh" kept, and the parser carries the replaced text as the file.
TEST(CommandLinePass, InvalidUtf8ArgumentsAreDecodedLeniently) {
    char a0[] = "kelvane";
    char a1[] = "--file=\xff\xfe.sh";
    char* argv[] = {a0, a1, nullptr};
    std::vector<std::string> args = arguments_as_text(2, argv);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(parse_command_line(args).file, std::optional<std::string>("\xEF\xBF\xBD\xEF\xBF\xBD.sh"));
}

}  // namespace
}  // namespace kelvane
