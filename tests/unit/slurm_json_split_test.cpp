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

// The job list read as the runner reads a command's output: cut at random
// points, the text the reader lets go dropped from the front. When the
// reader fell short after that, the answer is read again whole, as the
// backend asks for it again.
std::optional<std::vector<Job>> read_through_window(SqueueReader& reader, const std::string& text,
                                                    const std::string& user, int64_t now, std::mt19937& rng,
                                                    size_t most_cut = 700) {
    OutputConsumer& consumer = reader.start(user, now);
    size_t dropped = 0;
    for (size_t cut = 0; cut < text.size(); cut += 1 + rng() % most_cut) {
        consumer.take(padded(text.substr(dropped, cut - dropped)), false);
        dropped += consumer.release();
    }
    const std::string rest = padded(text.substr(dropped));
    consumer.take(rest, true);
    auto jobs = reader.finish(rest, user, now);
    if (!jobs && reader.needs_whole_text()) return reader.read(padded(text), user, now);
    return jobs;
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
// gives what it gives for the whole text; also when the text it released
// is dropped from the front, as the runner's window does.
// Also when an element that begins on a line of its own has no closing
// line, which is known only at the end.
TEST(SplitRootArrays, PiecesGiveWhatTheWholeGives) {
    const std::string long_string(5000, 'x');
    const std::string texts[] = {
        read_fixture("slurm24/squeue-json.out"),
        read_fixture("slurm22/squeue-json.out"),
        "{\n  \"jobs\": [\n    {\"a\": \"" + long_string + "\", \"b\": [\"}\", {}]}, {\"c\": \"" + long_string +
            "\"},\n    {}\n  ]\n}",
        R"({"meta": {"a": [1, "]"]}, "jobs": [{"x": "\\"}, [], 3 , "s"], "errors": [ ], "w": [{}]})",
    };
    for (const std::string& text : texts) {
        const Split whole = split(text);
        ASSERT_TRUE(whole.skeleton.has_value());
        ASSERT_GE(whole.elements.size(), 3u);
        std::mt19937 rng(7);
        for (int round = 0; round < 40; ++round) {
            const bool window = round % 2 == 1;
            const size_t most_cut = round < 20 ? 3000 : 300;
            std::vector<Element> elements;
            RootArraySplitter splitter([&](size_t array, std::string_view element) {
                elements.push_back({array, std::string(element)});
                return true;
            });
            size_t dropped = 0;
            for (size_t cut = 0; cut < text.size(); cut += 1 + rng() % most_cut) {
                const std::string piece = text.substr(dropped, cut - dropped);
                ASSERT_TRUE(splitter.feed(piece, false));
                if (!window) continue;
                const size_t released = splitter.release();
                ASSERT_LE(released, piece.size());
                dropped += released;
            }
            ASSERT_TRUE(splitter.feed(text.substr(dropped), true));
            EXPECT_EQ(splitter.take_skeleton(), whole.skeleton);
            EXPECT_EQ(elements, whole.elements);
        }
    }
}

// The window stays small: the splitter keeps at most the element under
// way and a block, however long the text.
TEST(SplitRootArrays, TheWindowHoldsAboutOneElement) {
    const std::string text = read_fixture("slurm24/squeue-json.out");
    size_t longest_element = 0;
    (void)split_root_arrays(text, [&](size_t, std::string_view e) {
        longest_element = std::max(longest_element, e.size());
        return true;
    });
    RootArraySplitter splitter([](size_t, std::string_view) { return true; });
    size_t dropped = 0, most_kept = 0;
    for (size_t cut = 0; cut < text.size(); cut += 1000) {
        ASSERT_TRUE(splitter.feed(text.substr(dropped, cut - dropped), false));
        dropped += splitter.release();
        most_kept = std::max(most_kept, cut - dropped);
    }
    EXPECT_LE(most_kept, longest_element + 1000 + 64);
}

// Each block classifier the processor has gives what the byte-by-byte one
// gives: table blocks with one character of interest at every place, and
// random blocks dense with them, several blocks at a time from addresses
// of every alignment. What this processor lacks is skipped.
class BlockClassifier : public ::testing::TestWithParam<split_blocks::Classifier> {};

TEST_P(BlockClassifier, AgreesWithTheScalarOne) {
    using split_blocks::BLOCK;
    using split_blocks::BlockMasks;
    using split_blocks::Classifier;
    const Classifier kind = GetParam();
    if (!split_blocks::supported(kind)) GTEST_SKIP() << "not supported by this processor";

    std::vector<std::string> blocks;
    const std::string specials = "\"\\{}[],";
    // Bytes that differ from a special one in a single bit (the folding of
    // brackets must not take them), and bytes above 0x7F.
    const std::string near = std::string("\x22\x5C\x7B\x7D\x5B\x5D\x2C\x3B\x3D\x7F\x80\xDB\xFB\xFD\xA2\xDC\x02");
    for (char c : specials + near)
        for (size_t at = 0; at < BLOCK; ++at) {
            std::string b(BLOCK, 'a');
            b[at] = c;
            blocks.push_back(b);
        }
    for (char c : specials) blocks.push_back(std::string(BLOCK, c));
    std::mt19937 rng(5);
    const std::string alphabet = specials + near + " a0\n";
    for (int i = 0; i < 2000; ++i) {
        std::string b(BLOCK, ' ');
        for (char& c : b) c = alphabet[rng() % alphabet.size()];
        blocks.push_back(b);
    }

    for (size_t run = 1; run <= 5; ++run)
        for (size_t first = 0; first + run <= blocks.size(); first += run) {
            const size_t offset = first % 7;  // loads from unaligned addresses
            std::string text(offset, 'x');
            for (size_t b = 0; b < run; ++b) text += blocks[first + b];
            const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + offset;
            std::vector<BlockMasks> want(run), got(run);
            ASSERT_TRUE(split_blocks::classify(Classifier::Scalar, p, run, want.data()));
            ASSERT_TRUE(split_blocks::classify(kind, p, run, got.data()));
            for (size_t b = 0; b < run; ++b) {
                SCOPED_TRACE(testing::PrintToString(blocks[first + b]));
                EXPECT_EQ(got[b].quote, want[b].quote);
                EXPECT_EQ(got[b].backslash, want[b].backslash);
                EXPECT_EQ(got[b].open, want[b].open);
                EXPECT_EQ(got[b].close, want[b].close);
                EXPECT_EQ(split_blocks::commas(kind, p + b * BLOCK),
                          split_blocks::commas(Classifier::Scalar, p + b * BLOCK));
                if (testing::Test::HasFailure()) return;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, BlockClassifier,
                         testing::Values(split_blocks::Classifier::Sse2, split_blocks::Classifier::Avx2,
                                         split_blocks::Classifier::Avx512),
                         [](const auto& info) {
                             switch (info.param) {
                                 case split_blocks::Classifier::Sse2: return "Sse2";
                                 case split_blocks::Classifier::Avx2: return "Avx2";
                                 case split_blocks::Classifier::Avx512: return "Avx512";
                                 default: return "Scalar";
                             }
                         });

// The scalar classifier itself, on a block whose every mask is known.
TEST(BlockClassifier, ScalarMasks) {
    using split_blocks::BlockMasks;
    std::string block(split_blocks::BLOCK, 'a');
    block[0] = '"';
    block[1] = '\\';
    block[2] = '{';
    block[3] = '[';
    block[62] = ']';
    block[63] = '}';
    block[10] = ',';
    block[11] = ';';     // '{' less 0x40
    block[12] = '\xFB';  // '{' with the high bit
    BlockMasks m;
    ASSERT_TRUE(split_blocks::classify(split_blocks::Classifier::Scalar,
                                       reinterpret_cast<const unsigned char*>(block.data()), 1, &m));
    EXPECT_EQ(m, (BlockMasks{1u << 0, 1u << 1, (1u << 2) | (1u << 3), (uint64_t{1} << 62) | (uint64_t{1} << 63)}));
    EXPECT_EQ(
        split_blocks::commas(split_blocks::Classifier::Scalar, reinterpret_cast<const unsigned char*>(block.data())),
        uint64_t{1} << 10);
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
    SqueueReader windowed;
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

        ASSERT_EQ(read_through_window(windowed, text, user, NOW, rng), want);
    }
    // The damage left a fair share of the texts valid.
    EXPECT_GT(readable, 150u);
}

// Every shape a member of a row can take, in every member a row is made
// of: the fast reader turns each into the text the tree reader gives.
TEST(SqueueJobs, EveryValueShapeGivesTheTreeReadersText) {
    const std::vector<std::string> members = {
        "job_id", "name",         "partition",    "job_state",     "start_time",        "end_time", "node_count",
        "nodes",  "state_reason", "array_job_id", "array_task_id", "array_task_string", "time"};
    const std::vector<std::string> values = {
        R"("text")",
        R"j("(null)")j",
        R"("")",
        R"("tab\t \"q\" \u00e9")",
        R"("1797259000.5")",
        "0",
        "7",
        "-3",
        "4294967294",
        "18446744073709551615",
        "1797259000",
        "2.5",
        "1e300",
        "-0.0",
        "true",
        "false",
        "null",
        "[]",
        R"(["PENDING", "REQUEUED"])",
        R"([7, "RUNNING"])",
        R"(["", "a", 3, "b"])",
        R"({"set": true, "infinite": false, "number": 42})",
        R"({"set": true, "infinite": false, "number": 4294967294})",
        R"({"set": false, "infinite": false, "number": 42})",
        R"({"set": true, "infinite": true, "number": 0})",
        R"({"infinite": "true", "number": 5})",
        R"({"set": true, "number": -1})",
        R"({"set": true, "number": 1797259000})",
        R"({"set": true, "number": 2.5})",
        R"({"set": true, "number": {"set": true, "number": 9}})",
        R"({"set": true, "set": false, "number": 3})",
        R"({"set": true, "number": 3, "number": 4})",
        R"({"b": 1, "a": [1.5, "x"]})",
        R"({"elapsed": 3725})",
        R"({})",
    };
    SqueueReader reader;
    for (const auto& member : members)
        for (const auto& value : values) {
            // Alone, and beside the members that make an array task's id.
            for (const std::string& extra :
                 {std::string(), std::string(R"(, "array_job_id": 5, "array_task_id": {"set": true, "number": 2})"),
                  std::string(R"(, "array_job_id": {"set": true, "number": 5}, "array_task_string": "3-9%2")")}) {
                const std::string text = R"({"jobs": [{"job_id": 11, "user_name": "root", ")" + member +
                                         "\": " + value + extra + R"(, "start_time": 1797259000}]})";
                SCOPED_TRACE(text);
                const auto want = jobs_from_squeue_json(text, "root", NOW);
                ASSERT_TRUE(want.has_value());
                EXPECT_EQ(reader.read(padded(text), "root", NOW), want);
            }
        }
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
    SqueueReader windowed;
    std::mt19937 rng(3);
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
        EXPECT_EQ(read_through_window(windowed, step.text, step.user, step.now, rng), want);
        EXPECT_EQ(windowed.last_path(), SqueueReader::ReadPath::Streamed);
    }
}

// The "errors" array is read on every path: element by element, piece by
// piece, and whole (simdjson's tree, or the tree reader for what simdjson
// refuses, here an integer wider than 64 bits).
TEST(SqueueJobs, ErrorsAreReportedOnEveryPath) {
    const std::string long_text(20000, 'e');
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> errors;
    };
    const std::vector<Case> cases = {
        {"22.05 shape", read_fixture("slurm22/squeue-json-errors.out"), "Invalid user id"},
        {"24.11 shape", read_fixture("slurm24/squeue-json-errors.out"), "Unable to query jobs"},
        {"an empty array", read_fixture("slurm24/squeue-json-unknown-user.out"), std::nullopt},
        {"after the jobs, two of them",
         R"({"jobs": [{"job_id": 1}], "errors": [{"description": "a"}, {"error": "b"}]})", "a; b"},
        {"the last errors member counts", R"({"errors": [{"error": "a"}], "jobs": [], "errors": []})", std::nullopt},
        {"not an array", R"({"errors": {"error": "a"}, "jobs": []})", std::nullopt},
        {"a long message", R"({"jobs": [], "errors": [{"description": ")" + long_text + R"("}]})", long_text},
        {"read by the tree reader",
         R"({"meta": 123456789012345678901234567890, "jobs": [], "errors": [{"error": "x"}]})", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = padded(c.text);
        SqueueReader reader;
        ASSERT_TRUE(reader.read(text, "root", NOW).has_value());
        EXPECT_EQ(reader.reported_errors(), c.errors);
        // Read twice: the second read finds the elements it kept.
        std::mt19937 rng(1);
        for (int round = 0; round < 2; ++round) {
            OutputConsumer& consumer = reader.start("root", NOW);
            consumer.take(padded(c.text.substr(0, c.text.size() / 3)), false);
            consumer.take(text, true);
            ASSERT_TRUE(reader.finish(text, "root", NOW).has_value());
            EXPECT_EQ(reader.reported_errors(), c.errors);
            ASSERT_TRUE(read_through_window(reader, c.text, "root", NOW, rng, 50).has_value());
            EXPECT_EQ(reader.reported_errors(), c.errors);
        }
    }
}

// Every answer captured from Slurm is read while it comes in, through the
// window: never the slow path that holds the whole text.
TEST(SqueueJobs, CapturedAnswersNeverTakeTheSlowPath) {
    const char* const fixtures[] = {
        "slurm22/squeue-json.out",
        "slurm22/squeue-json-array.out",
        "slurm22/squeue-json-unknown-user.out",
        "slurm22/squeue-json-errors.out",
        "slurm24/squeue-json.out",
        "slurm24/squeue-json-array.out",
        "slurm24/squeue-json-unknown-user.out",
        "slurm24/squeue-json-errors.out",
    };
    std::mt19937 rng(9);
    for (const char* name : fixtures) {
        SCOPED_TRACE(name);
        const std::string text = read_fixture(name);
        ASSERT_FALSE(text.empty());
        SqueueReader reader;
        // Cut at every byte, then at random points (rows kept from before).
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(read_through_window(reader, text, "root", NOW + round, rng, round == 0 ? 1 : 4096),
                      jobs_from_squeue_json(text, "root", NOW + round));
            EXPECT_EQ(reader.last_path(), SqueueReader::ReadPath::Streamed);
            EXPECT_FALSE(reader.needs_whole_text());
        }
    }
}

// What the window cannot follow is read again whole, with the same result
// as the tree reader: an integer wider than 64 bits in a job (simdjson
// refuses it, the tree reader does not), and an answer that is not JSON
// half way.
TEST(SqueueJobs, TheSlowPathReadsTheWholeAnswerAgain) {
    const std::string fixture = read_fixture("slurm22/squeue-json.out");
    std::string wide = fixture;
    wide.insert(wide.rfind("\"job_id\""), "\"wide\": 123456789012345678901234567890, ");
    std::string cut = fixture.substr(0, fixture.size() / 2) + "]]]";
    std::mt19937 rng(4);
    for (const std::string& text : {wide, cut}) {
        SqueueReader reader;
        EXPECT_EQ(read_through_window(reader, text, "root", NOW, rng, 2000), jobs_from_squeue_json(text, "root", NOW));
        EXPECT_EQ(reader.last_path(), SqueueReader::ReadPath::Whole);
    }
}

// A stream that ends without its last piece (the command failed or was
// cut) leaves nothing behind: the next answer is read on its own.
// Elements of equal text each find a row of the last answer once, in
// their order, also across a read left unfinished (its rows given back):
// no row is handed out twice (a row moved out before would come back
// empty), and more equal elements than last time are parsed anew.
TEST(SqueueJobs, EqualElementsEachFindOneRow) {
    const std::string a = R"({"job_id": 7, "name": "same", "start_time": 400})";
    const std::string b = R"({"job_id": 8, "name": "other", "start_time": 500})";
    const auto answer = [](std::initializer_list<const std::string*> jobs) {
        std::string text = R"({"jobs": [)";
        for (const std::string* job : jobs) text += (text.back() == '[' ? "" : ",") + *job;
        return text + "]}";
    };
    struct Step {
        const char* name;
        std::string text;
        bool unfinished;  // only its first element is handed over, and the next read starts
    };
    const std::vector<Step> steps = {
        {"first read", answer({&a, &a, &b}), false},
        {"remembered", answer({&a, &b, &a}), false},
        {"left unfinished after the first element", answer({&a, &a, &a, &b}), true},
        {"more equal elements than kept", answer({&a, &a, &a, &b, &a}), false},
        {"fewer", answer({&b, &a}), false},
        {"more again", answer({&a, &a, &a, &a}), false},
    };
    SqueueReader reader;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        OutputConsumer& consumer = reader.start("root", NOW);
        if (step.unfinished) {
            consumer.take(padded(step.text.substr(0, step.text.find('}') + 2)), false);
            continue;
        }
        const std::string text = padded(step.text);
        consumer.take(text, true);
        EXPECT_EQ(reader.finish(text, "root", NOW), jobs_from_squeue_json(step.text, "root", NOW));
    }
}

TEST(SqueueJobs, AnUnfinishedStreamIsForgotten) {
    const std::string text = padded(read_fixture("slurm22/squeue-json.out"));
    SqueueReader reader;
    reader.start("root", NOW).take(padded(R"({"jobs": [{"job_id": 99})"), false);
    EXPECT_EQ(reader.finish(text, "root", NOW), jobs_from_squeue_json(text, "root", NOW));
}

}  // namespace
}  // namespace kelvane
