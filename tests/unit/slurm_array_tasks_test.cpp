/*
 * Table-driven tests of the array-task helpers: task_count sums a remainder's ranges up to a cap,
 * remainder_tasks turns the bracketed set in an id into ranges or a reason, and unnamable_id
 * returns no value for an id it accepts or the reason it refuses one. Each case runs under
 * SCOPED_TRACE, so a failure names the case it came from.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "slurm_api/array_tasks.h"

namespace kelvane {
namespace {

constexpr uint64_t U64_MAX = UINT64_MAX;

// Counting stops at the cap without the sum of a range's tasks wrapping
// around, whatever the ranges hold.
TEST(ArrayTasks, CountStopsAtTheCapWithoutWrapping) {
    struct Case {
        const char* name;
        std::vector<TaskRange> ranges;
        uint64_t cap;
        uint64_t want;
    };
    // Worked numbers: {3,199,2} has (199-3)/2+1 = 99 tasks and {300,301,1} has 2, giving 101.
    // {0,U64_MAX,U64_MAX} holds 0 and U64_MAX, giving 2. Two halves of 2^63 tasks each add up to
    // 2^64, which would wrap to 0 in a uint64_t, so the expected U64_MAX shows that counting
    // stopped at the cap.
    const std::vector<Case> cases = {
        {"one task", {{7, 7, 1}}, 10, 1},
        {"stepped and plain", {{3, 199, 2}, {300, 301, 1}}, 10001, 101},
        {"exactly the cap", {{1, 10, 1}}, 10, 10},
        {"one past the cap", {{1, 11, 1}}, 10, 10},
        {"the cap reached by a later range", {{1, 5, 1}, {10, 14, 1}}, 10, 10},
        {"every 64-bit number, then more", {{0, U64_MAX, 1}, {5, 25, 2}}, 10001, 10001},
        {"every 64-bit number", {{0, U64_MAX, 1}}, 10001, 10001},
        {"two halves of the 64-bit range", {{0, U64_MAX / 2, 1}, {U64_MAX / 2 + 1, U64_MAX, 1}}, U64_MAX, U64_MAX},
        {"a step that leaves one task", {{0, U64_MAX, U64_MAX}}, 10, 2},
        {"cap 0", {{1, 3, 1}}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The remainder is built around each case's ranges, so the cap is the only other input.
        EXPECT_EQ(task_count(RemainderTasks{1, c.ranges, std::nullopt}, c.cap), c.want);
    }
}

// The sets a remainder's id can hold, and why those that name no task
// Slurm could have are refused.
TEST(ArrayTasks, SetsThatNameNoTaskSayWhy) {
    struct Case {
        const char* id;
        std::vector<TaskRange> ranges;  // empty: refused
        std::string why = "";
    };
    // Refusal messages start with the piece of the set that failed and end with one of these
    // suffixes.
    const std::string stop = ": task numbers stop at 4294967293";
    const std::string jobs = ": job numbers run from 1 to 4294967293";
    // A number too large for 64 bits, such as 99999999999999999999, gets the task-number reason
    // rather than "not an array's task set".
    const std::vector<Case> cases = {
        {"82_[3-199:2%5]", {{3, 199, 2}}},
        {"7_[1,3,5-9]", {{1, 1, 1}, {3, 3, 1}, {5, 9, 1}}},
        {"7_[0]", {{0, 0, 1}}},
        {"7_[4294967293]", {{4294967293, 4294967293, 1}}},
        {"4294967293_[1]", {{1, 1, 1}}},
        // Slurm takes a list in any order; only a range must run upwards.
        {"7_[5,1]", {{5, 5, 1}, {1, 1, 1}}},
        {"7_[0-18446744073709551615:1,5-25:2]", {}, "0-18446744073709551615:1" + stop},
        {"7_[0-18446744073709551615]", {}, "0-18446744073709551615" + stop},
        {"7_[1,99999999999999999999]", {}, "99999999999999999999" + stop},
        {"7_[4294967294]", {}, "4294967294" + stop},
        {"7_[4294967290-4294967299:3]", {}, "4294967290-4294967299:3" + stop},
        {"7_[5-1]", {}, "5-1: a range runs upwards"},
        {"7_[1,9-1:2]", {}, "9-1:2: a range runs upwards"},
        {"7_[1-9:0]", {}, "1-9:0: a step is at least 1"},
        {"0_[1]", {}, "0" + jobs},
        {"4294967294_[1]", {}, "4294967294" + jobs},
        {"7_[]", {}, "not an array's task set"},
        {"7_[1-3", {}, "not an array's task set"},
        {"7_1", {}, "not an array's task set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto tasks = remainder_tasks(c.id);
        // An empty ranges list marks a case that must be refused, and the exact message is then
        // compared.
        if (c.ranges.empty()) {
            ASSERT_FALSE(tasks.has_value());
            EXPECT_EQ(tasks.error(), c.why);
        } else {
            // On an unexpected refusal, the reason is printed with the failure.
            ASSERT_TRUE(tasks.has_value()) << tasks.error();
            EXPECT_EQ(tasks->ranges, c.ranges);
        }
    }
}

TEST(ArrayTasks, UnnamableIds) {
    // std::nullopt means the id is accepted; any string is the exact reason expected.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"1", std::nullopt},
        {"4294967293", std::nullopt},
        {"10_0", std::nullopt},
        {"10_4294967293", std::nullopt},
        {"10_[3-20]", std::nullopt},
        {"0", "0: job numbers run from 1 to 4294967293"},
        {"4294967294", "4294967294: job numbers run from 1 to 4294967293"},
        {"18446744073709551616", "18446744073709551616: job numbers run from 1 to 4294967293"},
        {"0_3", "0: job numbers run from 1 to 4294967293"},
        {"10_4294967294", "4294967294: task numbers stop at 4294967293"},
        {"10_[5-1]", "5-1: a range runs upwards"},
    };
    for (const auto& [id, why] : cases) {
        SCOPED_TRACE(id);
        // The optional is compared as a whole, so an unexpected refusal shows its message.
        EXPECT_EQ(unnamable_id(id), why);
    }
}

}  // namespace
}  // namespace kelvane
