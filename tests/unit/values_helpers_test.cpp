/*
 * Table-driven checks of the text helpers in values.h: reading a leading integer, building
 * sortable job-id keys, turning duration text into seconds, memory sizes into KiB, CPU usage into
 * a percentage, and MiB text into GiB text. Each case passes one string (and sometimes a run time)
 * and compares the result with the expected value. std::nullopt marks input the helper must
 * reject.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "values/values.h"

namespace kelvane {
namespace {

// Only plain ASCII digits after trimmed blanks are read, stopping at the first other character. A
// sign makes the input unreadable. A 20-digit value that overflows uint64 is rejected even when
// text follows it.
TEST(LeadingU64, ReadsLeadingDigits) {
    struct Case {
        std::string in;
        std::optional<uint64_t> want;
    };
    const Case cases[] = {
        {"  1234_5 \t", 1234},
        {"12abc", 12},
        {"007", 7},
        {"\u00a042\u2003", 42},  // Unicode blanks are trimmed
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"\u0661\u0662", std::nullopt},  // Arabic-Indic digits are not ASCII
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(leading_u64(c.in), c.want);
    }
}

TEST(JobIdOrder, ArrayThenKindThenTask) {
    using K = JobIdKind;
    struct Case {
        std::string in;
        std::optional<JobIdOrder> want;
    };
    // Keys compare by array id, then kind, then task number. The ascending list shows Plain before
    // Task before Remainder, and task numbers compared numerically (10_2 before 10_10). An
    // unreadable suffix falls back to Plain, but an overflowing number on either side rejects the
    // whole id.
    const Case cases[] = {
        {"42", JobIdOrder{42, K::Plain, 0}},
        {" 42\t", JobIdOrder{42, K::Plain, 0}},
        {"326_7", JobIdOrder{326, K::Task, 7}},
        {"326_0", JobIdOrder{326, K::Task, 0}},
        {"326_[3-20%2]", JobIdOrder{326, K::Remainder, 0}},
        {"326_[1,5]", JobIdOrder{326, K::Remainder, 0}},
        {"326+1", JobIdOrder{326, K::Plain, 0}},
        {"326_", JobIdOrder{326, K::Plain, 0}},
        {"326_x", JobIdOrder{326, K::Plain, 0}},
        {"326_99999999999999999999", std::nullopt},
        {"99999999999999999999_1", std::nullopt},
        {"x326_1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(job_id_order(c.in), c.want);
    }
    // Each id sorts before the next.
    const char* const ascending[] = {"9", "10", "10_1", "10_2", "10_10", "10_[11-20%2]", "11", "100_1"};
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(ascending[i]);
        EXPECT_LT(*job_id_order(ascending[i]), *job_id_order(ascending[i + 1]));
    }
}

TEST(DurationSecs, ReadsSlurmDurations) {
    struct Case {
        std::string in;
        double want;
    };
    // Worked values: "1-02:03:04" is 86400 + 2×3600 + 3×60 + 4. Two clock pieces are minutes and
    // seconds with or without a day, so "1-02:03" adds 123. A bare number or four pieces gives 0.
    const Case cases[] = {
        {"1-02:03:04", 86400 + 7384},
        {"05:30", 330},
        {"01:23.456", 83.456},
        {"2-", 2 * 86400},
        {"1-02:03", 86400 + 123},
        {"1-2", 86400},
        {"45", 0},
        {"UNLIMITED", 0},
        {"1:2:3:4", 0},
        {"x:30", 30},
        {"", 0},
        {"  00:01:00 ", 60},
        {"x-00:10", 10},          // unreadable day count counts 0
        {"1-2-3:04", 86400 + 4},  // clock part "2-3:04": its first piece counts 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_DOUBLE_EQ(duration_secs(c.in), c.want);
    }
}

TEST(MemKib, ScalesByUnitLetter) {
    struct Case {
        std::string in;
        std::optional<double> want;
    };
    // Units are binary: k is 1, M is 1024, G is 1024², and a lowercase t is 1024³. A bare number
    // is divided by 1024, so "2048" gives 2. An unknown letter such as P, or a missing number, is
    // rejected.
    const Case cases[] = {
        {"4G", 4194304},       {"512k", 512},      {"2048", 2},
        {"1.5M", 1536},        {" 4 G ", 4194304}, {"1t", 1073741824.0},
        {"G", std::nullopt},   {"", std::nullopt}, {"12P", std::nullopt},
        {"   ", std::nullopt}, {"0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::optional<double> got = mem_kib(c.in);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.want);
        }
    }
}

TEST(CpuPercent, FromPercentOrCpuTime) {
    struct Case {
        std::string in;
        double run_secs;
        double want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A percent value is capped at 100 but may be negative, and a space before % makes it read as
    // 0. A time value is CPU seconds over run seconds: 1800 / 3600 gives 50. A zero, negative or
    // NaN run time gives 0.
    const Case cases[] =
        {
            {"50%", 0, 50},       {"250%", 0, 100},       {"-5%", 0, -5},          {"abc%", 0, 0},
            {"50 %", 0, 0},       {"00:30:00", 3600, 50}, {"02:00:00", 3600, 100}, {"00:30:00", 0, 0},
            {"00:30:00", -10, 0}, {"00:30:00", nan, 0},   {"", 3600, 0},           {"  ", 3600, 0},
            {"nan%", 0, 100},  // never NaN: callers turn it into bar heights
        };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in + " / " + std::to_string(c.run_secs));
        EXPECT_DOUBLE_EQ(cpu_percent(c.in, c.run_secs), c.want);
    }
}

TEST(MibToGibText, OneDecimalKeepsPlus) {
    struct Case {
        std::string in, want;
    };
    // The MiB value is divided by 1024 and shown with one decimal (64000 gives 62.5), keeping a
    // trailing "+". Text that is not a number comes back unchanged.
    const Case cases[] = {
        {"64000", "62.5"},    {"128000+", "125.0+"}, {" 1024 ", "1.0"},
        {"256", "0.2"},  // 0.25 exactly: tie goes to even
        {"768", "0.8"},  // 0.75 exactly: tie goes to even
        {"(null)", "(null)"}, {"N/A", "N/A"},        {"", ""},
        {" + ", " + "},       {"12 +", "12 +"},  // the number is not trimmed again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(mib_to_gib_text(c.in), c.want);
    }
}

}  // namespace
}  // namespace kelvane
