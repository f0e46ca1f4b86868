/*
 * Exercises the readers that turn Slurm and df command output into rows, using captured fixtures
 * from two Slurm versions alongside small hand-written inputs. Squeue JSON is read two ways, by
 * jobs_from_squeue_json over a parsed tree and by the streaming SqueueReader, and most job tests
 * require both to give equal results, including the same nullopt on unreadable text. Other tests
 * cover picking one job's element out of scontrol JSON, node records in text and JSON form, and
 * the line-based sinfo, sacct, df and GPU outputs. A final group checks the nesting depth at which
 * each JSON reader refuses its input.
 */
#include <gtest/gtest.h>

#include <map>

#include "slurm_api/parsers.h"
#include "slurm_api/squeue_fast.h"
#include "text/text.h"
#include "unit/slurm_test_util.h"

namespace kelvane {
namespace {

using testing_util::read_fixture;

// The clocks at which the two fixtures were captured (a little later).
constexpr int64_t NOW_22 = 1797258300;
constexpr int64_t NOW_24 = 1797259800;

// Copies a node's key and value pairs into an ordered map, so a record can be compared with a map
// literal whatever order NodeInfo keeps its entries in.
std::map<std::string, std::string> sorted(const NodeInfo& n) { return {n.begin(), n.end()}; }

TEST(SqueueJobs, Slurm22FixtureKeepsOnlyTheUsersJobs) {
    // The second argument names the user whose jobs are kept; the third is the clock, in seconds,
    // that elapsed times are measured against when a job carries no time of its own.
    auto jobs = jobs_from_squeue_json(read_fixture("slurm22/squeue-json.out"), "root", NOW_22);
    ASSERT_TRUE(jobs.has_value());
    std::vector<std::string> ids;
    for (const auto& j : *jobs) ids.push_back(j.job_id);
    // 11 belongs to alice: squeue 22.05 prints it although "-u root" was asked.
    // Jobs 15, 16 and 10 are the tasks 1 to 3 of array 10.
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10_1", "12", "13", "14",
                                             "10_2", "10_3"}));
    // Job is filled positionally as these cases use it: id, name, partition, state, elapsed time,
    // node count, reason. Pending jobs here have an empty elapsed time.
    struct Case {
        size_t index;
        Job want;
    };
    const std::vector<Case> cases = {
        {0, {"1", "hello", "debug", "COMPLETED", "00:00:00", "1", "None"}},
        {2, {"3", "memshort", "debug", "COMPLETED", "00:00:09", "1", "None"}},
        {3, {"4", "shortlimit", "debug", "RUNNING", "00:00:35", "1", "None"}},
        {5, {"6", "sleeper", "debug", "RUNNING", "00:00:32", "1", "JobHeldAdmin"}},
        {10, {"12", "held", "debug", "PENDING", "", "1", "JobHeldUser"}},
        {11, {"13", "bigjob", "long", "PENDING", "", "2", "Resources"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want.job_id);
        EXPECT_EQ((*jobs)[c.index], c.want);
    }
    // Read for alice, the same output yields only her job, so the filter goes by each job's user
    // name and not by what squeue was asked for.
    auto alice = jobs_from_squeue_json(read_fixture("slurm22/squeue-json.out"), "alice", NOW_22);
    ASSERT_TRUE(alice.has_value());
    ASSERT_EQ(alice->size(), 1u);
    EXPECT_EQ((*alice)[0], (Job{"11", "alicejob", "debug", "RUNNING", "00:00:21", "1", "None"}));
}

TEST(SqueueJobs, Slurm24FixtureWithNumberObjectsAndStateArrays) {
    // In this capture, counts arrive as number objects and states as arrays, yet the rows come out
    // in the same text form as from the older fixture.
    auto jobs = jobs_from_squeue_json(read_fixture("slurm24/squeue-json.out"), "root", NOW_24);
    ASSERT_TRUE(jobs.has_value());
    ASSERT_EQ(jobs->size(), 10u);
    EXPECT_EQ((*jobs)[0], (Job{"4", "shortlimit", "debug", "RUNNING", "00:01:00", "1", "None"}));
    EXPECT_EQ((*jobs)[1], (Job{"6", "sleeper", "debug", "RUNNING", "00:01:09", "1", "JobHeldAdmin"}));
    EXPECT_EQ((*jobs)[7], (Job{"13", "bigjob", "long", "PENDING", "", "2", "Resources"}));
}

// The fast reader must give exactly what the tree reader gives.
TEST(SqueueJobs, FastReaderAgreesWithTheTreeReader) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::vector<Job>> want;
    };
    using Jobs = std::vector<Job>;
    // The row an element gives when it holds none of the members read: every field empty and the
    // state UNKNOWN. Elements that are not objects still become such rows rather than being
    // skipped.
    const Job unknown{"", "", "", "UNKNOWN", "", "", ""};
    // Two failures are told apart: text that does not parse as a whole gives nullopt, while a
    // parsed document without a jobs array gives an empty list. The user filter drops a job only
    // when user_name is a string naming someone else. An elapsed of 3725 seconds prints as
    // 01:02:05 (3600 + 120 + 5), one that is not a 64-bit signed integer as 00:00:00; any other
    // time value is kept as its JSON text, and a present time stops start_time from being used.
    const std::vector<Case> cases = {
        {"empty text", "", std::nullopt},
        {"not JSON", "squeue: error: something", std::nullopt},
        {"truncated", R"({"jobs": [{"job_id": 1)", std::nullopt},
        {"trailing garbage", R"({"jobs": []} x)", std::nullopt},
        {"invalid UTF-8 in a string", "{\"jobs\": [{\"name\": \"a\xff\"}]}", std::nullopt},
        {"array document", "[]", Jobs{}},
        {"no jobs member", R"({"meta": {}})", Jobs{}},
        {"jobs not an array", R"({"jobs": {"job_id": 1}})", Jobs{}},
        {"elements that are not objects", R"({"jobs": [1, null, "x"]})", Jobs{unknown, unknown, unknown}},
        {"empty object", R"({"jobs": [{}]})", Jobs{unknown}},
        {"other user dropped, odd user kept", R"({"jobs": [{"job_id": 1, "user_name": "bob"},
            {"job_id": 2, "user_name": 5}, {"job_id": 3, "user_name": "root"}]})",
         Jobs{{"2", "", "", "UNKNOWN", "", "", ""}, {"3", "", "", "UNKNOWN", "", "", ""}}},
        {"time object", R"({"jobs": [{"time": {"elapsed": 3725}}]})",
         Jobs{{"", "", "", "UNKNOWN", "01:02:05", "", ""}}},
        {"time elapsed not an integer", R"({"jobs": [{"time": {"elapsed": 1.5}}]})",
         Jobs{{"", "", "", "UNKNOWN", "00:00:00", "", ""}}},
        {"time elapsed beyond 64 bits signed", R"({"jobs": [{"time": {"elapsed": 18446744073709551615}}]})",
         Jobs{{"", "", "", "UNKNOWN", "00:00:00", "", ""}}},
        {"time elapsed negative", R"({"jobs": [{"time": {"elapsed": -61}}]})",
         Jobs{{"", "", "", "UNKNOWN", "00:-1:-1", "", ""}}},
        {"time string", R"({"jobs": [{"time": "1-02:00:00"}]})", Jobs{{"", "", "", "UNKNOWN", "1-02:00:00", "", ""}}},
        {"time number and null", R"({"jobs": [{"time": 42}, {"time": null}]})",
         Jobs{{"", "", "", "UNKNOWN", "42", "", ""}, {"", "", "", "UNKNOWN", "null", "", ""}}},
        {"time present wins over start", R"({"jobs": [{"time": {}, "start_time": 5}]})",
         Jobs{{"", "", "", "UNKNOWN", "00:00:00", "", ""}}},
        {"node list when there is no count", R"({"jobs": [{"nodes": "n[1-2]"}, {"node_count": null, "nodes": "m"}]})",
         Jobs{{"", "", "", "UNKNOWN", "", "n[1-2]", ""}, {"", "", "", "UNKNOWN", "", "m", ""}}},
        {"job id as string and number object", R"({"jobs": [{"job_id": "7_1", "node_count": {"number": 4}}]})",
         Jobs{{"7_1", "", "", "UNKNOWN", "", "4", ""}}},
        {"duplicate names: the last counts", R"({"jobs": [], "jobs": [{"name": "a", "name": "b"}]})",
         Jobs{{"", "b", "", "UNKNOWN", "", "", ""}}},
        {"float and huge numbers", R"({"jobs": [{"job_id": 1.0, "node_count": 100000000000000000000}]})",
         Jobs{{"1.0", "", "", "UNKNOWN", "", "1e+20", ""}}},
    };
    // One reader serves every case, so each read has to stand on its own. Where node_count is
    // absent or null the node list text stands in, a repeated member keeps its last value, and
    // numbers that are not plain integers are written as JSON writes them, 1.0 as 1.0 and 10^20 as
    // 1e+20.
    SqueueReader reader;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both readers get the same text, user and clock and must return equal optionals, so a
        // case expecting nullopt also pins the fast reader's refusal.
        EXPECT_EQ(jobs_from_squeue_json(c.text, "root", NOW_22), c.want);
        EXPECT_EQ(reader.read(c.text, "root", NOW_22), c.want);
    }
    // The real captures are compared reader against reader rather than against written rows, with
    // the later clock for both.
    for (const char* name : {"slurm22/squeue-json.out", "slurm24/squeue-json.out"}) {
        SCOPED_TRACE(name);
        std::string text = read_fixture(name);
        EXPECT_EQ(reader.read(text, "root", NOW_24), jobs_from_squeue_json(text, "root", NOW_24));
    }
}

// What the job list reader holds for an answer under way counts the rows it
// built, on a first read and on a later one (which also remembers each row
// for the next); a failed read's memory goes with drop().
TEST(SqueueJobs, HeldCountsTheRowsBuilt) {
    // Twenty thousand jobs make an answer far larger than one 4096-byte window, so the test can
    // tell a reader that lets go of consumed text from one that keeps it all.
    const size_t jobs = 20000;
    std::string text = R"({"jobs": [)";
    for (size_t i = 0; i < jobs; ++i) {
        if (i) text += ',';
        text += R"({"job_id": )";
        text += std::to_string(1000 + i);
        text += R"(, "user_name": "root", "name": "a job with a rather long name", "job_state": ["RUNNING"]})";
    }
    text += "]}";
    // Windows are cut from padded, so squeue_reader_padding() bytes of readable memory follow even
    // the final window, which ends at the text's end.
    const std::string padded = text + std::string(squeue_reader_padding(), ' ');
    SqueueReader reader;
    for (const char* read : {"first", "later, dropped"}) {
        SCOPED_TRACE(read);
        // start() hands back the consumer for one answer; held() before any input is the baseline
        // that row memory is measured from.
        OutputConsumer& consumer = reader.start("root", NOW_22);
        const size_t before = consumer.held();
        size_t gone = 0;
        // Each window runs from the first unreleased byte to the next multiple of 4096; release()
        // returns how many more leading bytes the consumer no longer needs, which moves the next
        // window's start. The loop stops short of the text's end, leaving the tail for the final
        // take.
        for (size_t end = 4096; end < text.size(); end += 4096) {
            consumer.take(std::string_view(padded).substr(gone, end - gone), false);
            gone += consumer.release();
        }
        EXPECT_GT(gone, text.size() / 2);  // read through a window
        // held() must have grown by at least sizeof(Job) for each of the 20000 jobs.
        EXPECT_GE(consumer.held(), before + jobs * sizeof(Job));
        if (std::string_view(read) == "first") {
            const std::string_view rest = std::string_view(padded).substr(gone, text.size() - gone);
            // The tail goes in with the last flag set, and finish() then yields one row per job.
            consumer.take(rest, true);
            EXPECT_EQ(reader.finish(rest, "root", NOW_22)->size(), jobs);
        } else {
            // 4 << 20 bytes is 4 MiB.
            reader.drop();
            EXPECT_LT(consumer.held(), size_t{4} << 20);
        }
    }
}

TEST(SqueueJobs, ElapsedFromStartAndEndWhenThereIsNoTime) {
    struct Case {
        const char* name;
        std::string members;
        std::string want;
    };
    const int64_t now = 1000;
    // With now at 1000: a start that is absent, zero, unset, null or after now gives an empty
    // time; an end counts only when above zero and not after now, otherwise now stands in; a span
    // below zero prints as zero. So start 400 with end 4000 gives 1000 - 400 = 600 s = 00:10:00,
    // and the number objects give 1000 - 1 = 999 s = 00:16:39, their end of 3662 lying after now.
    // A start given as text is read as its number.
    const std::vector<Case> cases = {
        {"running: now less start", R"("start_time": 400, "end_time": 4000)", "00:10:00"},
        {"finished: end less start", R"("start_time": 400, "end_time": 700)", "00:05:00"},
        {"end exactly now", R"("start_time": 400, "end_time": 1000)", "00:10:00"},
        {"no end", R"("start_time": 940)", "00:01:00"},
        {"end of 0", R"("start_time": 940, "end_time": 0)", "00:01:00"},
        {"number objects", R"("start_time": {"set": true, "number": 1}, "end_time": {"set": true, "number": 3662})",
         "00:16:39"},
        {"started just now", R"("start_time": 1000)", "00:00:00"},
        {"pending with start 0", R"("start_time": 0, "end_time": 0)", ""},
        {"unset start", R"("start_time": {"set": false, "number": 0})", ""},
        {"expected start in the future", R"("start_time": 1001)", ""},
        {"start null", R"("start_time": null)", ""},
        {"start as text", R"("start_time": "400")", "00:10:00"},
        {"end before start counts as no time", R"("start_time": 400, "end_time": 300)", "00:00:00"},
        {"no start", R"("end_time": 500)", ""},
    };
    SqueueReader reader;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's members make up the only job object of a jobs array.
        std::string text = std::string(R"({"jobs": [{)") + c.members + "}]}";
        auto tree = jobs_from_squeue_json(text, "u", now);
        ASSERT_TRUE(tree && tree->size() == 1);
        EXPECT_EQ((*tree)[0].elapsed, c.want);
        // The fast reader must agree with the tree, empty times included.
        EXPECT_EQ(reader.read(text, "u", now), tree);
    }
}

// Array jobs as the two versions print them: 22.05 with plain numbers and
// null for an unset task, 24.11 with number objects.
TEST(SqueueJobs, ArrayJobsAreNamedByArrayAndTask) {
    struct Case {
        const char* name;
        std::string members;
        std::string want;
    };
    // The two number-object shapes of 24.11 output: unset has set false, and set(n) gives an
    // object whose number is n.
    const std::string unset = R"({"set": false, "infinite": false, "number": 0})";
    auto set = [](int n) { return R"({"set": true, "infinite": false, "number": )" + std::to_string(n) + "}"; };
    // A job is named array_task when array_job_id is a positive integer, plain or as a number
    // object with set true, and array_task_id is an integer task (4294967294, null, an unset
    // object and 1.5 all count as no task). Without a task, a non-empty array_task_string gives
    // array_[text]; otherwise the plain job_id stands. A zero, negative or text array id, or an
    // object whose set is not true, gives a plain job.
    const std::vector<Case> cases = {
        {"22.05 task", R"("job_id": 15, "array_job_id": 10, "array_task_id": 1, "array_task_string": "")", "10_1"},
        {"22.05 task 0", R"("job_id": 15, "array_job_id": 10, "array_task_id": 0)", "10_0"},
        {"22.05 pending remainder", R"("job_id": 9, "array_job_id": 9, "array_task_id": null,
            "array_task_string": "3-20%2")",
         "9_[3-20%2]"},
        {"22.05 plain job", R"("job_id": 4, "array_job_id": 0, "array_task_id": null, "array_task_string": "")", "4"},
        {"task of no value", R"("job_id": 9, "array_job_id": 9, "array_task_id": 4294967294,
            "array_task_string": "1-3")",
         "9_[1-3]"},
        {"24.11 task", R"("job_id": 15, "array_job_id": )" + set(10) + R"(, "array_task_id": )" + set(2), "10_2"},
        {"24.11 pending remainder",
         R"("job_id": 9, "array_job_id": )" + set(9) + R"(, "array_task_id": )" + unset +
             R"(, "array_task_string": "1,3,5-7")",
         "9_[1,3,5-7]"},
        {"24.11 plain job",
         R"("job_id": 4, "array_job_id": )" + set(0) + R"(, "array_task_id": )" + unset +
             R"(, "array_task_string": "")",
         "4"},
        {"array id not set", R"("job_id": 4, "array_job_id": {"set": false, "number": 9}, "array_task_id": 1)", "4"},
        {"array id without its set flag", R"("job_id": 4, "array_job_id": {"number": 9}, "array_task_id": 1)", "4"},
        {"negative array id", R"("job_id": 4, "array_job_id": -9, "array_task_id": 1)", "4"},
        {"array id as text", R"("job_id": 4, "array_job_id": "9", "array_task_id": 1)", "4"},
        {"remainder without a task text", R"("job_id": 9, "array_job_id": 9, "array_task_id": null)", "9"},
        {"task not an integer", R"("job_id": 9, "array_job_id": 9, "array_task_id": 1.5,
            "array_task_string": "2-3")",
         "9_[2-3]"},
    };
    SqueueReader reader;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = R"({"jobs": [{)" + c.members + "}]}";
        auto tree = jobs_from_squeue_json(text, "root", NOW_22);
        ASSERT_TRUE(tree && tree->size() == 1);
        EXPECT_EQ((*tree)[0].job_id, c.want);
        EXPECT_EQ(reader.read(text, "root", NOW_22), tree);
    }
    // Captured from both clusters: tasks 1 and 2 running, 3 to 20 pending
    // behind a throttle of 2.
    struct Capture {
        const char* fixture;
        std::vector<std::string> ids;
    };
    const Capture captures[] = {
        {"slurm22/squeue-json-array.out", {"55_1", "55_2", "55_[3-20%2]"}},
        {"slurm24/squeue-json-array.out", {"52_1", "52_2", "52_[3-20%2]"}},
    };
    // Ids are compared in order, with the later clock for both captures.
    for (const auto& c : captures) {
        SCOPED_TRACE(c.fixture);
        const std::string text = read_fixture(c.fixture);
        auto tree = jobs_from_squeue_json(text, "root", NOW_24);
        ASSERT_TRUE(tree.has_value());
        std::vector<std::string> ids;
        for (const Job& j : *tree) ids.push_back(j.job_id);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(reader.read(text, "root", NOW_24), tree);
    }
}

TEST(JobDetail, TheElementOfTheAskedJob) {
    // 24.11 answers a question about one task with the whole array: the
    // pending remainder (job 52), task 2 (job 54) and task 1 (job 53).
    const std::string array = read_fixture("slurm24/scontrol-show-job-json-array-remainder.out");
    const std::string single = read_fixture("slurm24/scontrol-show-job-json.out");
    struct Case {
        const char* name;
        std::string text;
        std::string id;
        std::optional<uint64_t> want;  // "job_id" of the element chosen
    };
    // A plain number picks the element whose job_id equals it, so a task is also found by its own
    // id; array_task picks the element with that array_job_id and array_task_id even when its
    // job_id is the array's, as with job 10 task 3; a bracketed id leads to the element whose
    // job_id is the array number, and both lists here lead to 52. Task 3 has no element of its
    // own, so 52_3 finds nothing, and an id with no number, or text that is not an object with a
    // jobs array, gives nullopt.
    const std::vector<Case> cases = {
        {"task 1", array, "52_1", 53},
        {"task 2", array, "52_2", 54},
        {"the remainder", array, "52_[3-20]", 52},
        {"the remainder by a list", array, "52_[4,6-9]", 52},
        {"the array's own number", array, "52", 52},
        {"a task by its own number", array, "54", 54},
        {"a task of the remainder is not a task yet", array, "52_3", std::nullopt},
        {"another array", array, "53_1", std::nullopt},
        {"a plain job", single, "6", 6},
        {"another plain job", single, "7", std::nullopt},
        {"the last pending task keeps the array's number",
         R"({"jobs": [{"job_id": 11, "array_job_id": 10, "array_task_id": 2},
                      {"job_id": 10, "array_job_id": 10, "array_task_id": 3}]})",
         "10_3", 10},
        {"second of two plain jobs", R"({"jobs": [{"job_id": 6}, {"job_id": 7}]})", "7", 7},
        {"elements that are not objects", R"({"jobs": [7, "7", null]})", "7", std::nullopt},
        {"empty array", R"({"jobs": []})", "7", std::nullopt},
        {"jobs not an array", R"({"jobs": {"job_id": 7}})", "7", std::nullopt},
        {"not an object", R"([{"jobs": [{"job_id": 7}]}])", "7", std::nullopt},
        {"not JSON", "scontrol: unrecognized option '--json'", "7", std::nullopt},
        {"Slurm 24 unknown id", read_fixture("slurm24/scontrol-show-job-json-unknown.out"), "999999", std::nullopt},
        {"an id without a number", single, "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto detail = matching_job_detail(c.text, c.id);
        ASSERT_EQ(detail.has_value(), c.want.has_value());
        if (detail) {
            // The element comes back as Json, so its job_id member compares directly with the
            // expected number.
            EXPECT_EQ((*detail)["job_id"], *c.want);
        }
    }
    // The whole element is returned, not only its id: other members such as name come with it.
    auto detail = matching_job_detail(single, "6");
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ((*detail)["name"], "sleeper");
}

TEST(TextOutputs, ClusterName) {
    struct Case {
        std::string text, want;
    };
    // Only a line whose key, with spaces and tabs trimmed, is exactly ClusterName counts, so
    // ClusterNameX is passed over. Its value is everything after the first =, trimmed of spaces,
    // tabs and the carriage return but keeping inner spaces and later = signs. The first such line
    // wins, and a ClusterName with no = or no such line gives unknown.
    const std::vector<Case> cases = {
        {read_fixture("slurm22/scontrol-show-config.out"), "testcluster"},
        {"ClusterName=modern\n", "modern"},
        {"  ClusterName\t=  a b  \r\n", "a b"},
        {"ClusterNameX = y\nClusterName = z\n", "z"},
        {"ClusterName = first\nClusterName = second\n", "first"},
        {"ClusterName\nOther = 1\n", "unknown"},
        {"ClusterName = x=y\n", "x=y"},
        {"", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(parse_cluster_name(c.text), c.want);
    }
}

TEST(TextOutputs, PartitionNames) {
    struct Case {
        std::string text;
        std::vector<std::string> want;
    };
    // Each non-blank line, trimmed, is one name with all its trailing * removed, so a** becomes a
    // and a lone * an empty name; order and repeats are kept as printed.
    const std::vector<Case> cases = {
        {read_fixture("slurm22/sinfo-h-o-P.out"), {"debug", "long"}},
        {"  a**  \r\n\n   \nb\na\n", {"a", "b", "a"}},
        {"*\n", {""}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_partition_names(c.text), c.want);
    }
}

TEST(TextOutputs, PartitionRows) {
    struct Case {
        std::string text;
        std::vector<PartitionRow> want;
    };
    // A row needs at least nine |-separated fields: each is trimmed, only the first loses its
    // trailing stars (down* keeps its star), fields past the ninth are dropped, and a line of
    // eight gives no row. Nine empty fields still make a row.
    const std::vector<Case> cases = {
        {read_fixture("slurm22/sinfo-h-o-partition-format.out"),
         {{"debug", "up", "1:00:00", "1", "allocated", "localhost", "8", "22528", "gpu:tesla:2"},
          {"long", "up", "infinite", "1", "down*", "ghost", "2", "1024", "(null)"},
          {"long", "up", "infinite", "1", "allocated", "localhost", "8", "22528", "gpu:tesla:2"}}},
        {" p** | up |a|b|c|d|e|f| g |extra|more\n", {{"p", "up", "a", "b", "c", "d", "e", "f", "g"}}},
        {"p|up|a|b|c|d|e|f\n", {}},
        {"||||||||\n", {{"", "", "", "", "", "", "", "", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_partition_rows(c.text), c.want);
    }
}

TEST(NodeRecords, TextFormOfSlurm22) {
    // The text form keeps each value whole even when it holds spaces, as Reason and OS do, and
    // keeps an empty value such as AllocTRES as an empty string.
    auto nodes = parse_node_records(read_fixture("slurm22/scontrol-show-nodes.out"));
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].at("NodeName"), "ghost");
    EXPECT_EQ(nodes[0].at("State"), "DOWN+NOT_RESPONDING");
    EXPECT_EQ(nodes[0].at("CPULoad"), "N/A");
    EXPECT_EQ(nodes[0].at("Reason"), "fake node, never up");
    EXPECT_EQ(nodes[0].at("AllocTRES"), "");
    EXPECT_EQ(nodes[1].at("CPUTot"), "8");
    EXPECT_EQ(nodes[1].at("Partitions"), "debug,long");
    EXPECT_EQ(nodes[1].at("OS"), "Linux 6.18.44-fc-v1607 #1 SMP PREEMPT_DYNAMIC @0");
    EXPECT_EQ(nodes[1].at("CfgTRES"), "cpu=8,mem=22G,billing=8");
}

TEST(NodeRecords, TokensKeysAndContinuations) {
    using Map = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        std::string text;
        std::vector<Map> want;
    };
    // A token starts a new key when it is an upper-case letter followed by letters, digits or
    // underscores and then =; any other token, such as one beginning with =, a lower-case key or
    // one holding -, joins the latest key's value after one space, or alone when that value is
    // empty. The first = splits key from value, a repeated key overwrites, and a blank line ends
    // the record and forgets the latest key, so words before any key are lost. A record with no
    // key is not emitted.
    const std::vector<Case> cases = {
        {"a value of several words",
         "NodeName=a Reason=one  two\tthree\n",
         {{{"NodeName", "a"}, {"Reason", "one two three"}}}},
        {"a token beginning with = continues", "A=1 =x\n", {{{"A", "1 =x"}}}},
        {"a lower-case key continues", "A=1 b=2\n", {{{"A", "1 b=2"}}}},
        {"key characters", "X_1y=v Ab-c=w\n", {{{"X_1y", "v Ab-c=w"}}}},
        {"a continuation before any key is dropped", "lost words A=1\n", {{{"A", "1"}}}},
        {"further = belong to the value", "T=cpu=2,mem=1G\n", {{{"T", "cpu=2,mem=1G"}}}},
        {"empty value then continuation", "A= x\n", {{{"A", "x"}}}},
        {"a later value replaces an earlier one", "A=1\n  A=2\n", {{{"A", "2"}}}},
        {"blank lines end records, several add nothing", "A=1\n\n\n  \r\nA=2\n", {{{"A", "1"}}, {{"A", "2"}}}},
        {"latest key forgotten at a record end", "A=1\n\ncont B=2\n", {{{"A", "1"}}, {{"B", "2"}}}},
        {"continuation on a later line", "A=1\n more\n", {{{"A", "1 more"}}}},
        {"CRLF lines", "A=1\r\n\r\nB=2\r\n", {{{"A", "1"}}, {{"B", "2"}}}},
        {"nothing but words", "just words\n\n", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Map> got;
        for (const auto& n : parse_node_records(c.text)) got.push_back(sorted(n));
        EXPECT_EQ(got, c.want);
    }
}

TEST(NodeJson, Slurm24Nodes) {
    // The JSON fields take the text form's keys, name becoming NodeName, state State, free_mem
    // FreeMem and cpu_load CPULoad. Partitions comes out as debug, long, with a space, unlike the
    // text form's debug,long.
    auto nodes = nodes_from_json(read_fixture("slurm24/scontrol-show-nodes-json.out"));
    ASSERT_TRUE(nodes.has_value());
    ASSERT_EQ(nodes->size(), 2u);
    using Map = std::map<std::string, std::string>;
    // ghost's free memory is unknown: no FreeMem rather than 0.
    EXPECT_EQ(sorted((*nodes)[0]), (Map{{"NodeName", "ghost"},
                                        {"State", "DOWN+NOT_RESPONDING"},
                                        {"CPUTot", "2"},
                                        {"RealMemory", "1024"},
                                        {"Partitions", "long"},
                                        {"CPULoad", "0.00"}}));
    EXPECT_EQ(sorted((*nodes)[1]), (Map{{"NodeName", "localhost"},
                                        {"State", "ALLOCATED"},
                                        {"CPUTot", "8"},
                                        {"RealMemory", "22528"},
                                        {"FreeMem", "23118"},
                                        {"Gres", "gpu:tesla:2"},
                                        {"Partitions", "debug, long"},
                                        {"CPULoad", "0.46"}}));
}

TEST(NodeJson, ShapesAndUnknownFigures) {
    using Map = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::vector<Map>> want;
    };
    // Unlike the job readers, a document with no nodes member is refused, while a nodes member
    // that is not an array gives an empty list and an element that is not an object an empty
    // record. Figures of 4294967294, plain or inside a number object, and number objects with set
    // false are left out; a set zero is kept. Loads are hundredths: 1234 gives 12.34, 5 gives
    // 0.05, 250 gives 2.50. A state array keeps only its strings, joined with +, and (null) or
    // JSON null adds no key.
    const std::vector<Case> cases = {
        {"not JSON", "scontrol: unrecognized option '--json'", std::nullopt},
        {"empty output", "", std::nullopt},
        {"not an object", R"([{"nodes": []}])", std::nullopt},
        {"no nodes member", R"({"meta": {}})", std::nullopt},
        {"nodes not an array", R"({"nodes": {"name": "a"}})", std::vector<Map>{}},
        {"empty nodes", R"({"nodes": []})", std::vector<Map>{}},
        {"element not an object", R"({"nodes": [5]})", std::vector<Map>{{}}},
        {"state array with other kinds", R"({"nodes": [{"state": ["IDLE", 3, "DRAIN"]}]})",
         std::vector<Map>{{{"State", "IDLE+DRAIN"}}}},
        {"state empty array", R"({"nodes": [{"state": []}]})", std::vector<Map>{{}}},
        {"state text", R"({"nodes": [{"state": "idle"}]})", std::vector<Map>{{{"State", "idle"}}}},
        {"NO_VAL figures left out",
         R"({"nodes": [{"cpus": 4294967294, "real_memory": {"set": true, "number": 4294967294},
            "cpu_load": 4294967294, "free_mem": {"set": false, "infinite": false, "number": 0}}]})",
         std::vector<Map>{{}}},
        {"set figures", R"({"nodes": [{"free_mem": {"set": true, "infinite": false, "number": 0},
            "cpu_load": {"set": true, "number": 1234}}]})",
         std::vector<Map>{{{"FreeMem", "0"}, {"CPULoad", "12.34"}}}},
        {"load that is not a number", R"({"nodes": [{"cpu_load": "busy"}]})", std::vector<Map>{{{"CPULoad", "busy"}}}},
        {"load rounding", R"({"nodes": [{"cpu_load": 5}, {"cpu_load": 250}]})",
         std::vector<Map>{{{"CPULoad", "0.05"}}, {{"CPULoad", "2.50"}}}},
        {"partitions text and nulls", R"j({"nodes": [{"partitions": "a,b", "gres": "(null)", "name": null}]})j",
         std::vector<Map>{{{"Partitions", "a,b"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto nodes = nodes_from_json(c.text);
        std::optional<std::vector<Map>> got;
        if (nodes) {
            got.emplace();
            for (const auto& n : *nodes) got->push_back(sorted(n));
        }
        EXPECT_EQ(got, c.want);
    }
}

// Slurm never nests deeply, but output that does must not exhaust the
// stack when the value is copied or written: it is refused like text that
// is not JSON. Brackets inside strings do not count.
TEST(JsonReaders, NestingDepth) {
    // nested(d) writes d opening brackets then d closing ones, so nested(3) is [[[]]]. In each
    // document below, the value sits under the root object, the jobs or nodes array and one
    // element, three levels more.
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string brackets_in_text = '"' + std::string(1'000'000, '[') + '"';
    struct Case {
        const char* name;
        std::string value;  // put in "name" of a job and "gres" of a node
        bool readable;
    };
    // A million [ inside one string must not count toward depth; the last case opens its string
    // with an escaped quote, so a scanner taking \" as the string's end would see a hundred
    // thousand open braces.
    const std::vector<Case> cases = {
        {"shallow", nested(100), true},
        {"at the limit", nested(1000), true},
        {"a million levels", nested(1'000'000), false},
        {"objects a million deep",
         [] {
             std::string v;
             for (int i = 0; i < 1'000'000; ++i) v += "{\"a\":";
             return v + "1" + std::string(1'000'000, '}');
         }(),
         false},
        {"brackets inside a string", brackets_in_text, true},
        {"escaped quote before brackets", "\"\\\"" + std::string(100'000, '{') + "\"", true},
    };
    SqueueReader fast;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jobs = R"({"jobs": [{"job_id": 5, "name": )" + c.value + "}]}";
        auto slow_list = jobs_from_squeue_json(jobs, "root", NOW_22);
        EXPECT_EQ(slow_list.has_value(), c.readable);
        std::string padded = jobs;
        // The copy gets spare capacity of squeue_reader_padding() bytes past its text before the
        // fast reader sees it; its contents stay those of jobs.
        padded.reserve(jobs.size() + squeue_reader_padding());
        auto fast_list = fast.read(padded, "root", NOW_22);
        ASSERT_EQ(fast_list.has_value(), c.readable);
        if (c.readable) {
            ASSERT_EQ(fast_list->size(), 1u);
            EXPECT_EQ((*fast_list)[0].job_id, "5");
            EXPECT_EQ(*fast_list, *slow_list);
        }
        // The detail and node readers must refuse exactly the same inputs, and still find job 5
        // and node n1 whenever the value is readable.
        auto detail = matching_job_detail(jobs, "5");
        ASSERT_EQ(detail.has_value(), c.readable);
        if (c.readable) {
            EXPECT_EQ((*detail)["job_id"], 5);
        }
        auto nodes = nodes_from_json(R"({"nodes": [{"name": "n1", "gres": )" + c.value + "}]}");
        ASSERT_EQ(nodes.has_value(), c.readable);
        if (c.readable) {
            EXPECT_EQ((*nodes)[0].at("NodeName"), "n1");
        }
    }
}

TEST(TextOutputs, HistoryRowsFromBothClusters) {
    // The sixth row is step 3.batch with an empty partition; its elapsed, CPU time and memory are
    // copied from the row itself and so go unchecked there, and memory may be either capture's
    // figure.
    for (const char* name : {"slurm22/sacct-history.out", "slurm24/sacct-history-7days.out"}) {
        SCOPED_TRACE(name);
        auto rows = parse_history_rows(read_fixture(name));
        ASSERT_GE(rows.size(), 5u);
        EXPECT_EQ(rows[5], (HistoryRow{"3.batch", "batch", "", "COMPLETED", rows[5].elapsed(), rows[5].total_cpu(),
                                       rows[5].max_rss(), "0:0"}));
        EXPECT_TRUE(rows[5].max_rss() == "211328K" || rows[5].max_rss() == "211944K") << rows[5].max_rss();
    }
    struct Case {
        std::string text;
        std::vector<HistoryRow> want;
    };
    // The first field is the id and the last six are fixed, so everything between goes back
    // together, | included, into the name: in the second line, of ten fields, qp|pipe|FAILED is
    // the name and debug the partition. Only outer spaces are trimmed. A line of eight empty
    // fields still gives a row; a line of seven gives none.
    const std::vector<Case> cases = {
        // Only the name may hold "|": the fields around it are fixed.
        {" 1 | n |p|COMPLETED|00:01|00:02|5K|0:0|extra\n",
         {{"1", "n |p", "COMPLETED", "00:01", "00:02", "5K", "0:0", "extra"}}},
        {"7|qp|pipe|FAILED|debug|COMPLETED|00:00:01|00:00.02|4K|0:0\n8|||||||\n|a||||||\n",
         {{"7", "qp|pipe|FAILED", "debug", "COMPLETED", "00:00:01", "00:00.02", "4K", "0:0"},
          {"8", "", "", "", "", "", "", ""},
          {"", "a", "", "", "", "", "", ""}}},
        {"9||p|COMPLETED|00:01|00:02|5K|0:0\n", {{"9", "", "p", "COMPLETED", "00:01", "00:02", "5K", "0:0"}}},
        {"1|n|p|COMPLETED|00:01|00:02|5K\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_history_rows(c.text), c.want);
    }
}

TEST(TextOutputs, JobStats) {
    struct Case {
        std::string text;
        std::optional<JobStats> want;
    };
    // The first line holding three |-separated fields not all blank is read; its first three
    // fields are trimmed and any later ones ignored. Lines of only blank fields or fewer than
    // three fields are passed over, and with no such line the result is nullopt. Blank fields
    // inside a chosen line stay empty strings.
    const std::vector<Case> cases = {
        {"00:00:01|416112K|424116K\n", JobStats{"00:00:01", "416112K", "424116K"}},
        {"||\n 00:01 | 3.50M |9540K|x\n", JobStats{"00:01", "3.50M", "9540K"}},
        {" | |  \n", std::nullopt},
        {"a|b\n", std::nullopt},
        {"", std::nullopt},
        {"|5K|\n", JobStats{"", "5K", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_job_stats(c.text), c.want);
    }
}

TEST(TextOutputs, Filesystems) {
    auto rows = parse_filesystems(read_fixture("slurm22/df-hP.out"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2], (FilesystemRow{"/dev/vda", "252G", "17G", "80G", "17%", "/"}));
    struct Case {
        std::string text;
        std::vector<FilesystemRow> want;
    };
    // The first line is always taken as a heading and skipped, so a lone data line gives nothing.
    // A row needs six whitespace-separated fields; the sixth and any later ones are joined with
    // single spaces into the mount point, so my  disk here comes back with one space between
    // words.
    const std::vector<Case> cases = {
        {"a b c d e f\nfs 1G 0 1G 0% /mnt/my  disk here\n", {{"fs", "1G", "0", "1G", "0%", "/mnt/my disk here"}}},
        {"fs 1G 0 1G 0% /\n", {}},
        {"h\nfs 1G 0 1G 0%\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_filesystems(c.text), c.want);
    }
}

// df prints the mounts it can read and fails when one cannot be read: the
// table stands, and the first error line says why, as one clean line.
TEST(TextOutputs, DfAnswer) {
    const std::string table = "Filesystem Size Used Avail Use% Mounted on\n/dev/vda 252G 17G 80G 17% /\n";
    const std::vector<FilesystemRow> rows = {{"/dev/vda", "252G", "17G", "80G", "17%", "/"}};
    struct Case {
        const char* name;
        std::string out;
        bool failed;
        std::string err;
        FilesystemTable want;
    };
    // When df did not fail, its error text is ignored and no note is given. When it failed, the
    // note is the first non-blank error line without its line ending, or an empty string when
    // there is none, and the table is parsed either way, empty when only a heading or nothing came
    // back. The tab becomes a space, while the escape byte and the lone 0x9b byte each become
    // U+FFFD, written here as its three UTF-8 bytes.
    const std::vector<Case> cases = {
        {"all mounts read", table, false, "", {rows, std::nullopt}},
        {"warnings of a df that succeeded are not a note", table, false, "df: warning\n", {rows, std::nullopt}},
        {"permission denied", table, true, "df: /mnt/x: Permission denied\n", {rows, "df: /mnt/x: Permission denied"}},
        {"first of several, blank lines skipped",
         table,
         true,
         "\n  \r\ndf: /net/y: Stale file handle\r\ndf: /mnt/x: Permission denied\n",
         {rows, "df: /net/y: Stale file handle"}},
        {"no error text", table, true, "", {rows, ""}},
        {"nothing printed", "", true, "df: /net/y: Stale file handle\n", {{}, "df: /net/y: Stale file handle"}},
        {"heading only",
         "Filesystem Size Used Avail Use% Mounted on\n",
         true,
         "df: /a: Input/output error",
         {{}, "df: /a: Input/output error"}},
        {"controls cleaned",
         table,
         true,
         "df: /mnt/\x1b[2Jx\ty\x9b: Permission denied\n",
         {rows, "df: /mnt/\xEF\xBF\xBD[2Jx y\xEF\xBF\xBD: Permission denied"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_df_answer(c.out, c.failed, c.err), c.want);
    }
    // A long line is cut, not kept whole.
    const auto cut = read_df_answer(table, true, "df: /" + std::string(5000, 'm') + ": Permission denied\n");
    ASSERT_TRUE(cut.unreadable.has_value());
    EXPECT_EQ(text::char_count(*cut.unreadable), 201u);
    EXPECT_TRUE(text::ends_with(*cut.unreadable, "\u2026"));
}

TEST(TextOutputs, GpuValues) {
    // Each line is trimmed and read as a number; [N/A] and blank lines are skipped, and 1e2 reads
    // as 100.
    EXPECT_EQ(parse_gpu_values("45\n 30 \r\n[N/A]\n\n12.5\n1e2\n"), (std::vector<double>{45, 30, 12.5, 100}));
    EXPECT_EQ(parse_gpu_values(""), std::vector<double>{});
}

}  // namespace
}  // namespace kelvane
