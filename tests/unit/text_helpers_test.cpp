/*
 * Checks the text helpers row by row against tables of expected results: Unicode white-space
 * trimming, full case mapping, grapheme splitting and display width, terminal-safe output,
 * one-line summaries, width truncation, lenient UTF-8 decoding and encoding, quoting, strict
 * number parsing and fixed-point formatting. Each test loops over a local Case table under
 * SCOPED_TRACE, so a failure names its row, and many traces go through quoted so control bytes
 * print legibly. The tests share no state: each helper is called on its own input with no setup.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "text/text.h"

namespace kelvane::text {
namespace {

// Expected outputs splice R in wherever the helper under test is expected to put a replacement
// character.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Only characters the helpers count as white space are stripped; the U+200B row stays intact and
// an invalid byte is kept as it is rather than replaced.
TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in, both, start, end;
    };
    const Case cases[] = {
        {"  a b  ", "a b", "a b  ", "  a b"},
        {"\xC2\xA0x\xE3\x80\x80", "x", "x\xE3\x80\x80", "\xC2\xA0x"},          // U+00A0, U+3000
        {"\t\n\v\f\r x \xE2\x80\xA8", "x", "x \xE2\x80\xA8", "\t\n\v\f\r x"},  // U+2028 too
        {"\xE2\x80\x8B"
         "a",
         "\xE2\x80\x8B"
         "a",
         "\xE2\x80\x8B"
         "a",
         "\xE2\x80\x8B"
         "a"},                                     // U+200B is not white space
        {" x\xFF ", "x\xFF", "x\xFF ", " x\xFF"},  // an invalid byte is kept
        {"   ", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        // Traced through quoted so control and white-space bytes show up legibly when a row fails.
        SCOPED_TRACE(text::quoted(c.in));
        EXPECT_EQ(trim(c.in), c.both);
        EXPECT_EQ(trim_start(c.in), c.start);
        EXPECT_EQ(trim_end(c.in), c.end);
    }
}

// Full case mapping can change the length, one character mapping to several; the row with an
// invalid byte shows that mapping replaces it with R in both directions.
TEST(Text, FullCaseMapping) {
    struct Case {
        std::string in, lower, upper;
    };
    const Case cases[] = {
        {"Running", "running", "RUNNING"},
        {"stra\xC3\x9F"
         "e",
         "stra\xC3\x9F"
         "e",
         "STRASSE"},                             // ß
        {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},   // İ keeps its dot
        {"\xEF\xAC\x81", "\xEF\xAC\x81", "FI"},  // ﬁ ligature
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
         "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},                          // final sigma
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1", "\xCE\xA3\xCE\x91"},  // sigma not at a word end
        {"\xCE\xA3", "\xCF\x83", "\xCE\xA3"},                          // a lone sigma
        {"A\xFF", "a" + R, "A" + R},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(to_lower(c.in), c.lower);
        EXPECT_EQ(to_upper(c.in), c.upper);
    }
}

// graphemes counts user-perceived characters and display_width counts terminal cells; they differ
// where a character is wide, as in the CJK row (2 graphemes, 4 cells), or takes no cell, as in the
// zero-width space row (2 graphemes, 1 cell).
TEST(Text, GraphemesAndDisplayWidth) {
    struct Case {
        const char* name;
        std::string in;
        size_t graphemes;
        size_t width;
    };
    const Case cases[] = {
        {"ascii", "abc", 3, 3},
        {"CJK", "中文", 2, 4},
        {"combining mark", "e\xCC\x81x", 2, 2},
        {"emoji", "\xF0\x9F\x98\x80", 1, 2},
        {"text heart", "\xE2\x9D\xA4", 1, 1},
        {"heart with VS16", "\xE2\x9D\xA4\xEF\xB8\x8F", 1, 2},
        {"flag pair", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 1, 2},
        {"two flags", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2, 4},
        {"ZWJ family", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1, 2},
        {"controls are one cell each, CR LF apart", "\t\r\n", 3, 3},
        {"invalid bytes", "\xFF\xE2\x82", 2, 2},
        {"zero-width space", "a\xE2\x80\x8B", 2, 1},
        {"halfwidth katakana", "\xEF\xBD\xB1", 1, 1},
        {"empty", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto gs = graphemes(c.in);
        EXPECT_EQ(gs.size(), c.graphemes);
        EXPECT_EQ(display_width(c.in), c.width);
        std::string joined;
        for (const auto& g : gs) joined += g.bytes;
        // Concatenating the graphemes must give back the input exactly, so splitting neither drops
        // nor repeats bytes, invalid ones included.
        EXPECT_EQ(joined, c.in) << "graphemes cover the text";
    }
}

TEST(Text, GraphemeCleanFlagMarksWhatMustBeReplaced) {
    struct Case {
        std::string in;
        bool clean;
    };
    const Case cases[] = {{"a", true},           {"\xC3\xA9", true}, {"\x1b", false},         {"\xC2\x85", false},
                          {"\x7f", false},       {"\xFF", false},    {"\xE2\x80\xAE", false}, {"\xE2\x81\xA6", false},
                          {"\xE2\x80\x8B", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(text::quoted(c.in));
        auto gs = graphemes(c.in);
        // Each input is a single grapheme, so gs[0].clean is the flag for the whole input.
        ASSERT_EQ(gs.size(), 1u);
        EXPECT_EQ(gs[0].clean, c.clean);
    }
}

// What may be written to a terminal outside the cell buffer: every control
// character a terminal acts on, and every character that reorders the text
// after it, becomes U+FFFD; everything else is kept byte for byte.
TEST(Text, TerminalSafeReplacesEveryControl) {
    // The same replacement character as R above, declared again locally.
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Only the control itself is replaced; the printable bytes after it remain, so the output
    // shows what was attempted without a terminal acting on it.
    const Case cases[] = {
        {"window title (OSC 0, BEL)", "\x1b]0;pwned\x07x", R + "]0;pwned" + R + "x"},
        {"clipboard (OSC 52, ST)", "\x1b]52;c;ZXZpbA==\x1b\\", R + "]52;c;ZXZpbA==" + R + "\\"},
        {"clear screen", "\x1b[2J\x1b[H", R + "[2J" + R + "[H"},
        {"C1 CSI and OSC",
         "\xC2\x9B"
         "2J\xC2\x9D",
         R + "2J" + R},
        {"line feed, CR, TAB, DEL", "a\nb\rc\td\x7f", "a" + R + "b" + R + "c" + R + "d" + R},
        {"right-to-left override and pop", "\xE2\x80\xAEgpj.exe\xE2\x80\xAC", R + "gpj.exe" + R},
        {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", R + R + R + R},
        {"marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", R + R + R},
        {"invalid UTF-8", "\xFFok\xE2\x82", R + "ok" + R},
        {"text kept", "debug gpu:2 caf\xC3\xA9 \xE4\xB8\xAD \xD7\xA2\xD7\x91",
         "debug gpu:2 caf\xC3\xA9 \xE4\xB8\xAD \xD7\xA2\xD7\x91"},
        {"zero-width joiner kept", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminal_safe(c.in), c.out);
    }
}

TEST(Text, OneLineJoinsLinesAndCuts) {
    struct Case {
        const char* name;
        std::string in;
        size_t max;
        std::string out;
    };
    // An 8 MiB line must still yield just max characters and the cut marker.
    const std::string huge(8u << 20, 'e');
    // Lines are trimmed, blank ones dropped and the rest joined with a separator; inner white
    // space stays but a TAB becomes a space; max counts characters, not bytes, and white space
    // counts toward it, so "ab      cd" with max 4 keeps "ab  " before the cut marker.
    const Case cases[] = {
        {"one line unchanged", "Job 5 submitted", 300, "Job 5 submitted"},
        {"two lines", "! scontrol: error: hold failed\nslurm_suspend error: Invalid job id", 300,
         "! scontrol: error: hold failed \xC2\xB7 slurm_suspend error: Invalid job id"},
        {"CRLF, blank and padded lines", "a\r\n\r\n  b  \n\n", 300, "a \xC2\xB7 b"},
        {"white space inside a line kept, TAB as a blank", "\t a \tb\t", 300, "a  b"},
        {"white space does not pass the limit", "ab      cd", 4, "ab  \xE2\x80\xA6"},
        {"cut after max characters", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
        {"exactly max characters", "abc", 3, "abc"},
        {"a next line after a full one", "abc\ndef", 3, "abc\xE2\x80\xA6"},
        {"a huge text", "! " + huge, 10, "! eeeeeeee\xE2\x80\xA6"},
        {"only blank lines", "\n \n", 300, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(one_line(c.in, c.max), c.out);
    }
}

// Width 3 on "ab中c" stops at "ab" because 中 takes 2 cells and would end at column 4; a letter with
// its combining mark takes 1 cell and is kept whole.
TEST(Text, TruncateToWidthNeverSplitsAGrapheme) {
    struct Case {
        std::string in;
        size_t width;
        std::string out;
    };
    const Case cases[] = {
        {"ab中c", 3, "ab"},
        {"ab中c", 4, "ab中"},
        {"e\xCC\x81"
         "f",
         1, "e\xCC\x81"},
        {"abc", 0, ""},
        {"abc", 9, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(truncate_to_width(c.in, c.width), c.out);
    }
}

// As the row names say, a truncated but well-started sequence becomes one R, while bytes that can
// never continue a valid sequence (overlong lead, surrogate, above the maximum) give one R each.
TEST(Text, LenientDecodingUsesMaximalSubparts) {
    struct Case {
        const char* name;
        std::string in, out;
        size_t chars;
    };
    const Case cases[] = {
        {"valid", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", 4},
        {"stray byte",
         "\xFF"
         "a",
         R + "a", 2},
        {"truncated sequence is one replacement", "\xE2\x82", R, 1},
        {"truncated then ASCII",
         "\xE2\x82"
         "A",
         R + "A", 2},
        {"overlong lead", "\xC0\xAF", R + R, 2},
        {"bad second byte after F0", "\xF0\x80\x80", R + R + R, 3},
        {"surrogate", "\xED\xA0\x80", R + R + R, 3},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, 4},
        {"lone continuation", "\x80", R, 1},
        {"empty", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lossy_utf8(c.in), c.out);
        // A string is valid exactly when lossy decoding leaves it unchanged.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
        EXPECT_EQ(char_count(c.in), c.chars);
        size_t n = 0;
        // Each call must advance pos by at least one byte, or this loop never ends; the number of
        // calls is the code point count.
        for (size_t pos = 0; pos < c.in.size(); ++n) next_code_point(c.in, pos);
        EXPECT_EQ(n, c.chars) << "next_code_point agrees with lossy_utf8";
    }
}

TEST(Text, AppendUtf8) {
    struct Case {
        char32_t c;
        std::string out;
    };
    // A surrogate and a value past the last code point are written as R rather than encoded.
    const Case cases[] = {{U'a', "a"}, {0xE9, "\xC3\xA9"}, {0x4E2D, "\xE4\xB8\xAD"}, {0x1F600, "\xF0\x9F\x98\x80"},
                          {0xD800, R}, {0x110000, R}};
    for (const auto& c : cases) {
        std::string out;
        append_utf8(out, c.c);
        EXPECT_EQ(out, c.out) << std::hex << uint32_t(c.c);
    }
}

TEST(Text, QuotedLiteral) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain text", "\"plain text\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\t\r\n\0", 4), "\"\\t\\r\\n\\0\""},
        {"\x1b[2J\x7f", "\"\\u{1b}[2J\\u{7f}\""},
        {"\xC2\xA0|\xE2\x80\x8B|\xE2\x80\xA8", "\"\\u{a0}|\\u{200b}|\\u{2028}\""},
        {"caf\xC3\xA9 中", "\"caf\xC3\xA9 中\""},
        {"'", "\"'\""},
        {"\xFF", "\"" + R + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(text::quoted(c.in), c.out);
    }
}

// Strict decimal: an optional sign and ASCII digits only, leading zeros allowed, no spaces,
// underscores, prefixes or other digit scripts. Each type accepts values up to its exact limit and
// rejects one past it instead of wrapping; "-0" is a valid signed value but is refused by the
// unsigned parsers.
TEST(Text, IntegerSyntaxes) {
    struct Case {
        std::string in;
        std::optional<int64_t> i64;
        std::optional<uint32_t> u32;
        std::optional<uint64_t> u64;
    };
    const auto none = std::nullopt;
    const Case cases[] = {
        {"0", 0, 0u, 0u},
        {"+5", 5, 5u, 5u},
        {"-5", -5, none, none},
        {"-0", 0, none, none},
        {"007", 7, 7u, 7u},
        {"4294967295", 4294967295, 4294967295u, 4294967295u},
        {"4294967296", 4294967296, none, 4294967296u},
        {"9223372036854775807", INT64_MAX, none, 9223372036854775807u},
        {"-9223372036854775808", INT64_MIN, none, none},
        {"9223372036854775808", none, none, 9223372036854775808u},
        {"-9223372036854775809", none, none, none},
        {"18446744073709551615", none, none, UINT64_MAX},
        {"18446744073709551616", none, none, none},
        {"", none, none, none},
        {"+", none, none, none},
        {"-", none, none, none},
        {"+-5", none, none, none},
        {" 5", none, none, none},
        {"5 ", none, none, none},
        {"1_000", none, none, none},
        {"0x10", none, none, none},
        {"\xD9\xA3", none, none, none},  // an Arabic-Indic digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::quoted(c.in));
        EXPECT_EQ(parse_i64(c.in), c.i64);
        EXPECT_EQ(parse_u32(c.in), c.u32);
        EXPECT_EQ(parse_u64(c.in), c.u64);
    }
}

TEST(Text, FloatSyntax) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string in;
        std::optional<double> out;
    };
    const Case cases[] = {
        {"1e3", 1000.0},
        {"+1.5", 1.5},
        {"-.5", -0.5},
        {"5.", 5.0},
        {"1E-2", 0.01},
        {"0.1", 0.1},
        {"9007199254740993", 9007199254740992.0},  // halfway: ties to even
        {"1.7976931348623157e308", DBL_MAX},
        {"4.9e-324", std::numeric_limits<double>::denorm_min()},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"inf", inf},
        {"-Infinity", -inf},
        {"+INF", inf},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"infinit", std::nullopt},
        {"0x1p3", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1,5", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::quoted(c.in));
        auto got = parse_float(c.in);
        // Whether a value was parsed must match before the value itself is compared.
        ASSERT_EQ(got.has_value(), c.out.has_value());
        if (got) {
            // Exact equality: 9007199254740993 is 2^53 + 1, halfway between two doubles, so
            // correct rounding to even gives 2^53; exponents out of range give infinity or zero
            // rather than failing.
            EXPECT_EQ(*got, *c.out);
        }
    }
    // NaN compares unequal to itself, so these are checked with isnan instead of through the
    // table.
    for (const char* s : {"nan", "NaN", "-nan", "+NAN"}) {
        auto got = parse_float(s);
        ASSERT_TRUE(got.has_value()) << s;
        EXPECT_TRUE(std::isnan(*got)) << s;
    }
}

TEST(Text, FormatFixedRoundsTheExactValueTiesToEven) {
    struct Case {
        double v;
        int decimals;
        std::string out;
    };
    // Rounding works on the exact binary value: 0.25 and 0.75 are exact ties and go to the even
    // digit (0.2, 0.8), as do 62.5 to 62, 2.5 to 2 and 1.5 to 2; -0.04 keeps its sign as "-0.0".
    const Case cases[] = {
        {256.0 / 1024, 1, "0.2"},  // exact tie 0.25 goes to the even digit
        {768.0 / 1024, 1, "0.8"},
        {62.5, 0, "62"},
        {2.5, 0, "2"},
        {1.5, 0, "2"},
        {15.625, 0, "16"},
        {0.05, 1, "0.1"},  // just above 0.05 in binary
        {0.15, 1, "0.1"},  // just below 0.15 in binary
        {-0.04, 1, "-0.0"},
        {125.0, 1, "125.0"},
        {1e20, 0, "100000000000000000000"},
        {std::nan(""), 1, "NaN"},
        {-HUGE_VAL, 1, "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(format_fixed(c.v, c.decimals), c.out);
    }
    // DBL_MAX has 309 integer digits; with the point and one decimal that makes 311 characters.
    EXPECT_EQ(format_fixed(DBL_MAX, 1).size(), 311u);  // longer than any fixed buffer
}

TEST(Text, SplitLinesAndWords) {
    using V = std::vector<std::string_view>;
    struct Case {
        std::string in;
        V lines;
        V words;
    };
    // split_lines breaks only at \n or \r\n: a lone \r stays in its line, a final newline adds no
    // empty line and empty input gives no lines. split_whitespace splits on Unicode white space,
    // \r included, and drops empty words.
    const Case cases[] = {
        {"a\nb", {"a", "b"}, {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}, {"a", "b"}},
        {"a\rb", {"a\rb"}, {"a", "b"}},
        {"x\r", {"x\r"}, {"x"}},
        {"\n", {""}, {}},
        {"a\n\nb", {"a", "", "b"}, {"a", "b"}},
        {"", {}, {}},
        {" p\xC2\xA0q\xE3\x80\x80 r ", {" p\xC2\xA0q\xE3\x80\x80 r "}, {"p", "q", "r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::quoted(c.in));
        EXPECT_EQ(split_lines(c.in), c.lines);
        EXPECT_EQ(split_whitespace(c.in), c.words);
    }
}

TEST(Text, NormaliseLineEnds) {
    struct Case {
        std::string in, out;
    };
    // \r\n counts as one break and a lone \r as another, so "\r\r\n" becomes two line feeds, as
    // does "\n\r".
    const Case cases[] = {
        {"a\r\nb", "a\nb"}, {"a\rb", "a\nb"}, {"a\r\r\nb", "a\n\nb"},     {"a\n\rb", "a\n\nb"},
        {"\r", "\n"},       {"", ""},         {"no breaks", "no breaks"}, {"x\r\n", "x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quoted(c.in));
        EXPECT_EQ(normalise_line_ends(c.in), c.out);
    }
}

}  // namespace
}  // namespace kelvane::text
