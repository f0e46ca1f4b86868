// The splitting of a large JSON answer into its arrays' elements and a
// skeleton, and the job list read that way (whole, or piece by piece while
// the answer comes in) against the tree reader.
#include <gtest/gtest.h>

#include <random>

#include "slurm_api/json_split.h"
#include "slurm_api/parsers.h"
#include "slurm_api/squeue_fast.h"
#include "unit/slurm_test_util.h"

namespace kelvane {
namespace {

using testing_util::read_fixture;

constexpr int64_t NOW = 1797259800;

struct Element {
    size_t array;
    std::string text;
    friend bool operator==(const Element&, const Element&) = default;
};

struct Split {
    std::optional<std::string> skeleton;
    std::vector<Element> elements;
};

Split split(std::string_view text) {
    Split out;
    out.skeleton = split_root_arrays(text, [&](size_t array, std::string_view element) {
        out.elements.push_back({array, std::string(element)});
        return true;
    });
    return out;
}

// The text with room after it, as a command's output buffer has.
std::string padded(std::string_view text) {
    std::string s(text);
    s.reserve(s.size() + squeue_reader_padding());
    return s;
}

TEST(SplitRootArrays, SkeletonAndElements) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> skeleton;
        std::vector<Element> elements;
    };
    const std::vector<Case> cases = {
        {"objects in the jobs array",
         R"({"jobs": [{"a": 1}, {"b": [2, {"c": 3}]}], "x": 1})",
         R"({"jobs": [0,0], "x": 1})",
         {{0, R"({"a": 1})"}, {0, R"( {"b": [2, {"c": 3}]})"}}},
        {"every array of the root object, in order",
         R"({"errors": [], "jobs": [1, 2], "warnings": ["w"]})",
         R"({"errors": [], "jobs": [0,0], "warnings": [0]})",
         {{1, "1"}, {1, " 2"}, {2, R"("w")"}}},
        {"brackets, commas and escaped quotes inside strings",
         R"({"jobs": ["a,]\"[{", "\\", "\\\"}"]})",
         R"({"jobs": [0,0,0]})",
         {{0, R"("a,]\"[{")"}, {0, R"( "\\")"}, {0, R"( "\\\"}")"}}},
        {"arrays deeper down stay in the skeleton",
         R"({"meta": {"a": [1, 2]}, "jobs": [[3, 4]]})",
         R"({"meta": {"a": [1, 2]}, "jobs": [0]})",
         {{0, "[3, 4]"}}},
        {"white space alone is no element",
         "{\"jobs\": [ \n], \"e\": [ , 1]}",
         "{\"jobs\": [ \n], \"e\": [ ,0]}",
         {{1, " 1"}}},
        {"white space around the root", " \n{\"jobs\": [1]} \n", " \n{\"jobs\": [0]} \n", {{0, "1"}}},
        {"not an object", "[1, 2]", std::nullopt, {}},
        {"nothing at all", " \n", std::nullopt, {}},
        {"more closed than opened", R"({"jobs": [1]}]})", std::nullopt, {{0, "1"}}},
        {"a string that never ends is left to the parse", R"({"jobs": ["a]})", R"({"jobs": ["a]})", {}},
        {"pretty-printed elements end at their closing line",
         "{\n  \"jobs\": [\n    {\n      \"a\": \"}\\n    },\",\n      \"b\": {\n        \"c\": [1]\n      }\n    },"
         "\n    {\n    }\n  ]\n}",
         "{\n  \"jobs\": [0,0]\n}",
         {{0, "\n    {\n      \"a\": \"}\\n    },\",\n      \"b\": {\n        \"c\": [1]\n      }\n    }"},
          {0, "\n    {\n    }\n  "}}},
        {"an element on a line of its own that ends elsewhere",
         "{\n  \"jobs\": [\n    {\"a\": {\"b\": \"}\"}}, {\"c\": 2}\n  ],\n  \"x\": [\n    {}\n  ]\n}",
         "{\n  \"jobs\": [0,0],\n  \"x\": [0]\n}",
         {{0, "\n    {\"a\": {\"b\": \"}\"}}"}, {0, " {\"c\": 2}\n  "}, {1, "\n    {}\n  "}}},
        // Valid, but not as a pretty printer lays it out: the element is cut
        // at the inner line, which its parse then refuses.
        {"a closing line inside an element cuts it short",
         "{\n  \"jobs\": [\n    {\"a\": {\n    }, \"b\": 1}\n  ]\n}",
         std::nullopt,
         {{0, "\n    {\"a\": {\n    }"}, {0, " \"b\": 1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Split s = split(c.text);
        EXPECT_EQ(s.skeleton, c.skeleton);
        EXPECT_EQ(s.elements, c.elements);
    }
}

TEST(SplitRootArrays, TheSinkCanStopTheSplit) {
    size_t seen = 0;
    auto skeleton = split_root_arrays(R"({"jobs": [1, 2, 3]})", [&](size_t, std::string_view) { return ++seen < 2; });
    EXPECT_FALSE(skeleton.has_value());
    EXPECT_EQ(seen, 2u);
}

// Backslash runs and quotes of every length at every place around the
// 64-byte blocks the splitter works in.
TEST(SplitRootArrays, EscapesAcrossBlockBoundaries) {
    for (size_t pad = 0; pad < 70; ++pad) {
        for (size_t pairs = 0; pairs < 3; ++pairs) {
            const std::string escaped_pairs(2 * pairs, '\\');
            // An escaped quote, then brackets and a comma, all inside the
            // string; and a string that ends right after its backslashes.
            for (const std::string& value :
                 {std::string(pad, 'x') + escaped_pairs + "\\\"],[", std::string(pad, 'x') + escaped_pairs}) {
                const std::string text = R"({"jobs": [")" + value + R"(", 2]})";
                SCOPED_TRACE(text);
                const Split s = split(text);
                ASSERT_TRUE(s.skeleton.has_value());
                EXPECT_EQ(*s.skeleton, R"({"jobs": [0,0]})");
                ASSERT_EQ(s.elements.size(), 2u);
                EXPECT_EQ(s.elements[0].text, "\"" + value + "\"");
            }
        }
    }
}

// Fed the text as it grows (each time at another address), the splitter
// gives what it gives for the whole text.
// Also when an element that begins on a line of its own has no closing
// line, which is known only at the end.
TEST(SplitRootArrays, PiecesGiveWhatTheWholeGives) {
    const std::string long_string(5000, 'x');
    const std::string texts[] = {
        read_fixture("slurm24/squeue-json.out"),
        "{\n  \"jobs\": [\n    {\"a\": \"" + long_string + "\", \"b\": [\"}\", {}]}, {\"c\": \"" + long_string +
            "\"},\n    {}\n  ]\n}",
    };
    for (const std::string& text : texts) {
        const Split whole = split(text);
        ASSERT_TRUE(whole.skeleton.has_value());
        ASSERT_GE(whole.elements.size(), 3u);
        std::mt19937 rng(7);
        for (int round = 0; round < 20; ++round) {
            std::vector<Element> elements;
            RootArraySplitter splitter([&](size_t array, std::string_view element) {
                elements.push_back({array, std::string(element)});
                return true;
            });
            for (size_t cut = 0; cut < text.size(); cut += 1 + rng() % 3000) {
                const std::string prefix = text.substr(0, cut);
                ASSERT_TRUE(splitter.feed(prefix, false));
            }
            ASSERT_TRUE(splitter.feed(text, true));
            EXPECT_EQ(splitter.skeleton(text), whole.skeleton);
            EXPECT_EQ(elements, whole.elements);
        }
    }
}

// Realistic answers and answers damaged at random: the fast reader gives
// what the tree reader gives, whole or piece by piece.
TEST(SqueueJobs, FastReaderAgreesOnDamagedAnswers) {
    std::vector<std::string> bases = {read_fixture("slurm22/squeue-json.out"), read_fixture("slurm24/squeue-json.out")};
    bases.push_back(R"({"errors": [], "jobs": [{"job_id": 1, "user_name": "root"}, 7, {"job_id": 2}],)"
                    R"( "warnings": [[1], {"a": "]"}], "jobs2": [{"job_id": 3}]})");
    bases.push_back(R"({"jobs": [{"job_id": 1}], "meta": {"jobs": [{"job_id": 9}]}, "jobs": [{"job_id": 2}]})");
    // Elements on lines of their own whose closing line is not where a
    // pretty printer puts it.
    bases.push_back(
        "{\"jobs\": [\n    {\"job_id\": 1, \"a\": {\n    }, \"user_name\": \"root\"},\n    {\"job_id\": 2},"
        "\n    {\n      \"job_id\": 3\n    }\n]}");
    const std::string edits = "{}[],:\"\\ 0a\n";
    std::mt19937 rng(11);
    SqueueReader reader;
    SqueueReader streaming;
    size_t readable = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string text = bases[rng() % bases.size()];
        for (int e = int(rng() % 3); e >= 0; --e) {
            const size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
                case 0: text.insert(at, 1, edits[rng() % edits.size()]); break;
                case 1:
                    if (at < text.size()) text.erase(at, 1);
                    break;
                default:
                    if (at < text.size()) text[at] = edits[rng() % edits.size()];
                    break;
            }
        }
        SCOPED_TRACE(text);
        // For alice most jobs are another user's.
        const std::string user = round % 2 ? "alice" : "root";
        const auto want = jobs_from_squeue_json(text, user, NOW);
        readable += want.has_value();
        ASSERT_EQ(reader.read(padded(text), user, NOW), want);

        OutputConsumer& consumer = streaming.start(user, NOW);
        for (size_t cut = 0; cut < text.size(); cut += 1 + rng() % 700)
            consumer.take(padded(text.substr(0, cut)), false);
        const std::string whole = padded(text);
        consumer.take(whole, true);
        ASSERT_EQ(streaming.finish(whole, user, NOW), want);
    }
    // The damage left a fair share of the texts valid.
    EXPECT_GT(readable, 150u);
}

// The reader remembers the rows of the jobs it read: the same answer read
// again later, with a job changed in place, or for another user still
// gives what the tree reader gives.
TEST(SqueueJobs, ReadingAgainFollowsChangesAndTheClock) {
    const std::string answer = read_fixture("slurm24/squeue-json.out");
    std::string changed = answer;
    const size_t running = changed.find("\"RUNNING\"");
    ASSERT_NE(running, std::string::npos);
    changed.replace(running, 9, "\"PENDING\"");
    const std::string twice = R"({"jobs": [{"job_id": 1, "start_time": 400},{"job_id": 1, "start_time": 400}]})";
    struct Step {
        const char* name;
        const std::string& text;
        std::string user;
        int64_t now;
    };
    const Step steps[] = {
        {"first read", answer, "root", NOW},
        {"the same answer a minute later", answer, "root", NOW + 60},
        {"and another minute later", answer, "root", NOW + 120},
        {"one job's state changed", changed, "root", NOW + 120},
        {"for another user", changed, "alice", NOW + 120},
        {"for that user again", changed, "alice", NOW + 150},
        {"back to the first user", answer, "root", NOW + 180},
        {"two jobs of the same text", twice, "root", NOW + 240},
        {"the same two again", twice, "root", NOW + 300},
    };
    SqueueReader reader;
    SqueueReader streaming;
    std::optional<std::vector<Job>> before;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto want = jobs_from_squeue_json(step.text, step.user, step.now);
        ASSERT_TRUE(want.has_value());
        // Each step shows other rows than the one before.
        EXPECT_NE(want, before);
        before = want;
        const std::string text = padded(step.text);
        EXPECT_EQ(reader.read(text, step.user, step.now), want);
        OutputConsumer& consumer = streaming.start(step.user, step.now);
        consumer.take(padded(step.text.substr(0, step.text.size() / 2)), false);
        consumer.take(text, true);
        EXPECT_EQ(streaming.finish(text, step.user, step.now), want);
    }
}

// A stream that ends without its last piece (the command failed or was
// cut) leaves nothing behind: the next answer is read on its own.
TEST(SqueueJobs, AnUnfinishedStreamIsForgotten) {
    const std::string text = padded(read_fixture("slurm22/squeue-json.out"));
    SqueueReader reader;
    reader.start("root", NOW).take(padded(R"({"jobs": [{"job_id": 99})"), false);
    EXPECT_EQ(reader.finish(text, "root", NOW), jobs_from_squeue_json(text, "root", NOW));
}

}  // namespace
}  // namespace kelvane
