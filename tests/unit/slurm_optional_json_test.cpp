/*
 * Tests OptionalJson, a holder that is either empty or carries a Json value. Its boolean test
 * reports whether a value is held, so a held JSON null counts as present while a default,
 * std::nullopt or empty std::optional does not. The second test checks that copies keep their own
 * value, and that reset, self-assignment, moves and assignment each act on the holder as expected.
 */
#include <optional>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "slurm_api/optional_json.h"

namespace kelvane {
namespace {

TEST(OptionalJson, TakesWhatAnOptionalHolds) {
    struct Case {
        const char* name;
        OptionalJson value;
        bool has;
    };
    const Case cases[] = {
        {"default", OptionalJson(), false},
        {"nullopt", OptionalJson(std::nullopt), false},
        {"empty optional", OptionalJson(std::optional<Json>()), false},
        {"null value", OptionalJson(Json()), true},
        {"set optional", OptionalJson(std::optional<Json>(Json{{"a", 1}})), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<bool>(c.value), c.has);
    }
}

TEST(OptionalJson, CopiesAreIndependent) {
    OptionalJson original = Json{{"job_id", 7}};
    OptionalJson copy = original;
    (*original)["job_id"] = 8;
    ASSERT_TRUE(copy);
    EXPECT_EQ((*copy)["job_id"], 7);

    OptionalJson assigned;
    assigned = original;
    original.reset();
    EXPECT_FALSE(original);
    ASSERT_TRUE(assigned);
    EXPECT_EQ(assigned->at("job_id"), 8);

    // Assigning a holder to itself through a reference must keep its value rather than clearing it
    // on the way.
    OptionalJson& self = assigned;
    assigned = self;
    ASSERT_TRUE(assigned);
    EXPECT_EQ(assigned->at("job_id"), 8);

    OptionalJson moved = std::move(assigned);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->at("job_id"), 8);

    assigned = OptionalJson();
    moved = assigned;
    EXPECT_FALSE(moved);
}

}  // namespace
}  // namespace kelvane
