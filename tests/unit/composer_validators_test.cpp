/*
 * Table-driven tests for the composer's input checks: time limits read into seconds, memory sizes
 * into megabytes, job names trimmed and checked, and GPU requests accepted or refused. Each row
 * feeds one string to the function. value_of and error_of split the result into its value and its
 * error text for comparison. SCOPED_TRACE tags every failure with the input that caused it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "composer/validators.h"
#include "result_test_util.h"

namespace kelvane {
namespace {

using testing::error_of;
using testing::value_of;

// The accepted rows fix what each form means. A bare number is minutes ("30" is 1800 s), two colon
// parts are minutes and seconds ("1:30" is 90 s), and three are hours, minutes and seconds. A day
// count before a dash takes hours, then minutes and seconds ("2-12" is 2 × 86400 + 12 × 3600).
// Parts above 59 are not refused ("0:99:99" is 6039 s).
TEST(ParseTimeLimit, AcceptedFormsAndRefusals) {
    struct Case {
        std::string text;
        std::optional<int64_t> seconds;  // none: refused
    };
    const Case cases[] = {
        {"30", 1800},
        {"1:30", 90},
        {"01:00:00", 3600},
        {"2-12", 2 * 86400 + 12 * 3600},
        {"1-00:30", 86400 + 30 * 60},
        {"3-01:02:03", 3 * 86400 + 3600 + 2 * 60 + 3},
        {"  45 \t", 2700},
        {"\u00a030\u2003", 1800},  // Unicode white space around
        {"0:99:99", 99 * 60 + 99},
        {"+2-1", 2 * 86400 + 3600},
        {"100", 6000},
        // No limit, as sbatch takes it.
        {"UNLIMITED", INT64_MAX},
        {" infinite ", INT64_MAX},
        {"UNLIMITEDX", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-5", std::nullopt},       // empty day part
        {"1a-02", std::nullopt},    // letter in the day part
        {"10:", std::nullopt},      // empty part after the colon
        {"1::2", std::nullopt},     // two colons in a row
        {"1:2:3:4", std::nullopt},  // four parts
        {"1- 02", std::nullopt},    // space after the day separator
        {"1-2-3", std::nullopt},    // second dash lands in a part
        {"abc", std::nullopt},
        {"1:x", std::nullopt},
        {"99999999999999999999", std::nullopt},  // beyond 64 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = parse_time_limit(c.text);
        EXPECT_EQ(value_of(r), c.seconds);
        // A refusal must carry a non-empty message and an accepted value none, so whether the
        // error text is empty has to match whether seconds were expected.
        EXPECT_EQ(error_of(r).value_or("").empty(), c.seconds.has_value());
    }
}

// Requires that day, minute and second counts each set to the largest 64-bit value still return a
// value rather than aborting on the overflowing sum.
TEST(ParseTimeLimit, HugeDayCountDoesNotTrap) {
    // The figure leaves the 64-bit range; only acceptance matters.
    EXPECT_TRUE(parse_time_limit("9223372036854775807-9223372036854775807:9223372036854775807").has_value());
}

// Units are case-blind K, M, G or T with an optional trailing B. Kilobytes divide by 1024 and drop
// the fraction, with one megabyte as the floor: "1536K" is 1 (1.5 rounded down), and "0" and
// "512K" both give 1. Only ASCII digits and letters count.
TEST(ParseMemoryMb, UnitsAndRefusals) {
    struct Case {
        std::string text;
        std::optional<int64_t> mb;
    };
    const Case cases[] = {
        {"4G", 4096},
        {"4g", 4096},
        {"4GB", 4096},
        {"4gb", 4096},
        {" 4 G ", 4096},
        {"512", 512},
        {"512M", 512},
        {"100B", 100},  // a lone B is no unit
        {"1T", 1048576},
        {"1536K", 1},
        {"2048k", 2},
        {"0", 1},
        {"512K", 1},
        {"4GiB", std::nullopt},
        {"1.5G", std::nullopt},
        {"", std::nullopt},
        {"G", std::nullopt},
        {"-4G", std::nullopt},
        {"4X", std::nullopt},
        {"12345678901234567890", std::nullopt},      // twenty digits
        {"\u0664G", std::nullopt},                   // Arabic-Indic digit four
        {"4\u0664G", std::nullopt},                  // an ASCII digit, then an Arabic-Indic one
        {"\uFF14G", std::nullopt},                   // full-width digit four
        {"\uFF14\uFF10\uFF19\uFF16", std::nullopt},  // full-width 4096
        {"4\u212A", std::nullopt},                   // the Kelvin sign is no K
        {"4\u212AB", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(value_of(parse_memory_mb(c.text)), c.mb);
    }
}

// A terabyte count this large overflows once scaled by 1048576, yet the parse must still return a
// value.
TEST(ParseMemoryMb, ScalingBeyondRangeStaysDefined) {
    EXPECT_TRUE(parse_memory_mb("9223372036854775807T").has_value());
}

// Trimming comes before the length check, so 201 spaces before "x" pass. The length check comes
// before the character check, so "!" plus 200 letters reports the length. Names may start with a
// digit but not with an underscore or a hyphen.
TEST(ValidateJobName, Messages) {
    const std::string bad_chars =
        "Job name contains invalid characters (use letters, digits, dots, underscores, @, colons, +, /, hyphens)";
    struct Case {
        std::string text;
        std::optional<std::string> name;
        std::string error;
    };
    const Case cases[] = {
        {"  my_job  ", "my_job", ""},
        {"a_.@:+/-", "a_.@:+/-", ""},
        {"9lives", "9lives", ""},
        {std::string(200, 'x'), std::string(200, 'x'), ""},
        {"", std::nullopt, "Job name must not be empty"},
        {" \t ", std::nullopt, "Job name must not be empty"},
        {"my job", std::nullopt, bad_chars},
        {"_job", std::nullopt, bad_chars},
        {"-job", std::nullopt, bad_chars},
        {"job\u00e9", std::nullopt, bad_chars},
        {"job\n", "job", ""},  // trailing line feed is trimmed white space
        {std::string(201, 'a'), std::nullopt, "Job name too long (max 200 chars)"},
        {std::string(201, ' ') + "x", "x", ""},
        {"!" + std::string(200, 'a'), std::nullopt, "Job name too long (max 200 chars)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = validate_job_name(c.text);
        EXPECT_EQ(value_of(r), c.name);
        EXPECT_EQ(error_of(r).value_or(""), c.error);
    }
}

// A value is a count, optionally signed with "+", or a non-empty type and a count joined by one
// colon. The count must be digits that fit in 32 bits, so 4294967296 is refused.
TEST(IsGpuRequest, CountOrTypeAndCount) {
    struct Case {
        std::string value;
        bool ok;
    };
    const Case cases[] = {
        {"1", true},
        {"+2", true},
        {"tesla:1", true},
        {"a100:2", true},
        {"h100_80gb-x.y:8", true},
        {"", false},
        {"a100", false},
        {"a100:", false},
        {":2", false},
        {"gpu:a100:2", false},
        {"a100:two", false},
        {"a 100:2", false},
        {"a100:-1", false},
        {"a100:4294967296", false},
        {"a100;x:1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(is_gpu_request(c.value), c.ok);
    }
}

}  // namespace
}  // namespace kelvane
