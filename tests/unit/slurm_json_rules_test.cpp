/*
 * Table-driven unit tests for the helpers that turn a job's JSON detail from Slurm into text and
 * into the parameters of a new sbatch job. The scalar helpers come first: `json_text`,
 * `float_text`, `json_number`, `job_state_text`, `first_host` and `hms_text`. `job_to_params` is
 * then checked key by key and against captured fixtures. Each table row is parsed on its own, so
 * no case sees another's state. `SCOPED_TRACE` labels every failure with the row's input.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "slurm_api/json_rules.h"
#include "unit/slurm_test_util.h"

namespace kelvane {
namespace {

// Parses with no callback and with exceptions off, so malformed text gives a discarded value
// instead of throwing. The failed expectation is recorded with the text, and the discarded value
// is still returned so the calling test goes on.
Json parse(const std::string& text) {
    Json v = Json::parse(text, nullptr, false);
    EXPECT_FALSE(v.is_discarded()) << text;
    return v;
}

using testing_util::read_fixture;

// The rows fix the rendering rules. Null, an empty string and "(null)" all give "". Strings keep
// their spaces. Arrays join only their non-empty string elements with ", ". An object whose
// "infinite" is boolean true gives UNLIMITED whatever "set" says. Otherwise an object with a
// "number" member renders that member. Any other object is dumped compactly with its keys in byte
// order, so "B" comes before "_", which comes before "a".
TEST(JsonText, ScalarsArraysAndObjects) {
    struct Case {
        std::string json, want;
    };
    // The float rows show where the notation switches. 1e15 prints in full as "1000000000000000.0"
    // but 1e16 prints as "1e+16". 0.00001 stays plain but 1.5e-6 takes an exponent. Integral
    // floats keep ".0". 123456789012345678.0 comes back as the shortest text that reads back to
    // the same double, which has 17 significant digits.
    const std::vector<Case> cases = {
        {"null", ""},
        {R"("")", ""},
        {R"j("(null)")j", ""},
        {R"(" a b ")", " a b "},
        {"true", "true"},
        {"false", "false"},
        {"64000", "64000"},
        {"-5", "-5"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"64000.0", "64000.0"},
        {"1e16", "1e+16"},
        {"1e15", "1000000000000000.0"},
        {"1.5e-6", "1.5e-6"},
        {"0.00001", "0.00001"},
        {"0.000012345", "0.000012345"},
        {"0.0125", "0.0125"},
        {"0.5", "0.5"},
        {"-0.0", "-0.0"},
        {"0.0", "0.0"},
        {"12.5", "12.5"},
        {"345.25", "345.25"},
        {"2.5e20", "2.5e+20"},
        {"-1.25e-7", "-1.25e-7"},
        {"0.30000000000000004", "0.30000000000000004"},
        {"123456789012345678.0", "1.2345678901234568e+17"},
        {"1e300", "1e+300"},
        // A number too long for 64 bits is held as a float.
        {"18446744073709551616", "1.8446744073709552e+19"},
        {R"(["a", "", 1, null, "b"])", "a, b"},
        {"[]", ""},
        {R"j(["(null)"])j", "(null)"},
        {R"([["x"], {"a": "y"}, "z"])", "z"},
        {R"({"infinite": true, "number": 0})", "UNLIMITED"},
        {R"({"set": false, "infinite": true, "number": 0})", "UNLIMITED"},
        {R"({"infinite": false, "number": 0})", "0"},
        {R"({"infinite": "true", "number": 5})", "5"},
        {R"({"number": 1.5})", "1.5"},
        {R"({"number": null})", ""},
        {R"({"number": ["p", "q"]})", "p, q"},
        {R"({"number": {"z": 1, "a": 2}})", R"({"a":2,"z":1})"},
        {"{}", "{}"},
        {R"({"a": 1})", R"({"a":1})"},
        {R"({"b": 1, "a": [true, null]})", R"({"a":[true,null],"b":1})"},
        {R"({"B": 1, "a": 2, "_": 3})", R"({"B":1,"_":3,"a":2})"},
        {R"({"f": [0.5, -0.0, 1e16, -3]})", R"({"f":[0.5,-0.0,1e+16,-3]})"},
        {R"({"s": "q\"b\\n\n\t\b\f\r\u0001\u001f\u007f é"})",
         "{\"s\":\"q\\\"b\\\\n\\n\\t\\b\\f\\r\\u0001\\u001f\x7f \xc3\xa9\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json_text(parse(c.json)), c.want);
    }
}

// Doubles built in C++ rather than parsed must give the same text from `json_text` and from
// `float_text`. 9.999e15 is still below 1e16 and prints in full. 1e17 takes an exponent. 5e-324
// and 1.7976931348623157e308 probe the smallest and largest magnitudes a double holds.
TEST(JsonText, FloatsBuiltByTheProgram) {
    struct Case {
        double value;
        std::string want;
    };
    const std::vector<Case> cases = {
        {1.0, "1.0"},       {100.0, "100.0"},
        {0.1, "0.1"},       {1e-5, "0.00001"},
        {1e-6, "1e-6"},     {9.999e15, "9999000000000000.0"},
        {1e17, "1e+17"},    {-2.0, "-2.0"},
        {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(json_text(Json(c.value)), c.want);
        EXPECT_EQ(float_text(c.value), c.want);
    }
    // Integers built by the program stay integers.
    EXPECT_EQ(json_text(Json(uint64_t{7})), "7");
    // Only values stored as floats gain ".0": `int64_t` and `uint64_t` values print as plain
    // integers.
    EXPECT_EQ(json_text(Json(int64_t{-7})), "-7");
}

// A string is read as a number only when the whole string is one number. A leading or trailing
// space, or a trailing "abc", gives nullopt, but a leading "+" and the names inf and Infinity are
// accepted. Objects are read through their "number" member, recursively. An infinite object still
// yields its number, 0, not infinity. Booleans, null, arrays and objects without "number" give
// nullopt.
TEST(JsonNumber, ReadsNumbersStringsAndNumberObjects) {
    struct Case {
        std::string json;
        std::optional<double> want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"5", 5.0},
        {"-2.5", -2.5},
        {"18446744073709551615", 18446744073709551615.0},
        {R"("1e3")", 1000.0},
        {R"("-0.5")", -0.5},
        {R"("+7")", 7.0},
        {R"(" 5")", std::nullopt},
        {R"("5 ")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("12abc")", std::nullopt},
        {R"("inf")", inf},
        {R"("-Infinity")", -inf},
        {R"({"number": "7"})", 7.0},
        {R"({"infinite": true, "number": 0})", 0.0},
        {R"({"number": {"number": 3}})", 3.0},
        {R"({"a": 1})", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json_number(parse(c.json)), c.want);
    }
    // NaN is checked apart from the table because NaN never compares equal, so EXPECT_EQ on the
    // optional would always fail.
    auto nan = json_number(parse(R"("NaN")"));
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

// A string state is returned as it is, even when empty. An array gives its first element only when
// that element is a string. Everything else gives UNKNOWN: a number, null, a missing "job_state"
// key, or a root that is not an object.
TEST(JobStateText, StringsArraysAndEverythingElse) {
    struct Case {
        std::string json, want;
    };
    const std::vector<Case> cases = {
        {R"({"job_state": "RUNNING"})", "RUNNING"},
        {R"({"job_state": ""})", ""},
        {R"({"job_state": ["RUNNING", "COMPLETING"]})", "RUNNING"},
        {R"({"job_state": []})", "UNKNOWN"},
        {R"({"job_state": [3, "RUNNING"]})", "UNKNOWN"},
        {R"({"job_state": 3})", "UNKNOWN"},
        {R"({"job_state": null})", "UNKNOWN"},
        {R"({"state": "RUNNING"})", "UNKNOWN"},
        {"null", "UNKNOWN"},
        {R"(["RUNNING"])", "UNKNOWN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(job_state_text(parse(c.json)), c.want);
    }
}

// The list is trimmed of white space, which here includes the ideographic space U+3000 and tab,
// and its first comma-separated item is taken. A bracket range gives the prefix and the first
// number with its zero padding, so "node[001-004]" gives node001. An unclosed bracket still works,
// but an empty bracket or one starting with "-" or "," gives nullopt. A leading comma gives an
// empty string rather than nullopt.
TEST(FirstHost, HostListForms) {
    struct Case {
        std::string list;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"node[001-004]", "node001"},
        {"gpu[003,007]", "gpu003"},
        {"node12,node13", "node12"},
        {"  node9  ", "node9"},
        {"\u3000node9\t", "node9"},
        {"rack[1]n[2-3]", "rack1"},
        {"node[5", "node5"},
        {"node[]", std::nullopt},
        {"node[-3]", std::nullopt},
        {"node[,3]", std::nullopt},
        {",node1", ""},
        {"localhost", "localhost"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"(null)", std::nullopt},
        {" (null) ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(first_host(c.list), c.want);
    }
}

// Hours are never wrapped at 24: 360000 s is "100:00:00". Negative input gives each field negative
// and unpadded. For -3725 that is -1 h, then -125 s leaves -2 min and -5 s, so the result is
// "-1:-2:-5".
TEST(HmsText, HoursAreUnbounded) {
    struct Case {
        int64_t secs;
        std::string want;
    };
    const std::vector<Case> cases = {
        {0, "00:00:00"}, {3725, "01:02:05"}, {86400, "24:00:00"}, {360000, "100:00:00"}, {-3725, "-1:-2:-5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secs);
        EXPECT_EQ(hms_text(c.secs), c.want);
    }
}

// All nine keys of the bare form are always present, mostly empty. A null detail, an array and an
// empty object all give exactly this map.
TEST(JobToParams, NullDetailGivesTheBareForm) {
    // No node count: no --nodes, and sbatch's own least of one node.
    ParamMap want = {{"mode", "sbatch"}, {"name", ""},   {"partition", ""}, {"nodes", ""}, {"ntasks", ""},
                     {"cpus", ""},       {"script", ""}, {"output", ""},    {"error", ""}};
    EXPECT_EQ(job_to_params(Json(nullptr)), want);
    EXPECT_EQ(job_to_params(parse("[1, 2]")), want);
    EXPECT_EQ(job_to_params(parse("{}")), want);
}

// One member of the detail and the key it gives (none: the key is left out).
struct KeyCase {
    std::string detail, key;
    // nullopt means the key is absent from the map, which differs from "". Keys such as "nodes"
    // and "ntasks" are always present, so for them "" is how the cases expect an omitted flag.
    std::optional<std::string> want;
};

// Each detail is parsed and converted on its own. Looking the key up with `find` keeps an absent
// key apart from a key whose value is empty.
void check_keys(const std::vector<KeyCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail + " -> " + c.key);
        ParamMap p = job_to_params(parse(c.detail));
        auto it = p.find(c.key);
        std::optional<std::string> got = it == p.end() ? std::nullopt : std::optional<std::string>(it->second);
        EXPECT_EQ(got, c.want);
    }
}

// Limits are minutes, written as unbounded hours. 90 gives 01:30:00, and 100000 gives 1666 h with
// 40 min left over, so 1666:40:00. Only integers count: 90.0 is left out. So are 0, negatives,
// null and INT64 max. A "+90" string is read as a number, and the string "UNLIMITED" passes
// through unchanged.
TEST(JobToParams, TimeLimit) {
    check_keys({
        {R"({"time_limit": 90})", "time", "01:30:00"},
        {R"({"time_limit": 1440})", "time", "24:00:00"},
        {R"({"time_limit": 100000})", "time", "1666:40:00"},
        {R"({"time_limit": "+90"})", "time", "01:30:00"},
        {R"({"time_limit": {"set": true, "infinite": false, "number": 30}})", "time", "00:30:00"},
        // No limit stays no limit (sbatch takes --time=UNLIMITED).
        {R"({"time_limit": {"infinite": true, "number": 0}})", "time", "UNLIMITED"},
        {R"({"time_limit": {"set": false, "infinite": true, "number": 0}})", "time", "UNLIMITED"},
        {R"({"time_limit": 90.0})", "time", std::nullopt},
        {R"({"time_limit": 0})", "time", std::nullopt},
        {R"({"time_limit": -5})", "time", std::nullopt},
        {R"({"time_limit": null})", "time", std::nullopt},
        {R"({"time_limit": "UNLIMITED"})", "time", "UNLIMITED"},
        {R"({"time_limit": 9223372036854775807})", "time", std::nullopt},
    });
}

// `extra.ntasks` is written only when the count is above one, or when EXACT_TASK_COUNT_REQUESTED
// or a `tres_per_task` says it was asked for. The "ntasks" key itself follows `tasks_per_node`,
// where 0 gives "". The working directory comes from `current_working_directory` or
// `working_directory`, and an empty one is left out. `extra.array` needs a nonzero `array_job_id`.
// It takes the set task id, and otherwise `array_task_string`.
TEST(JobToParams, TasksWorkDirAndArray) {
    check_keys({
        // The number of tasks as recorded, beside the per-node count.
        {R"({"tasks": {"set": true, "number": 4}, "tasks_per_node": {"set": true, "number": 0}})", "extra.ntasks", "4"},
        {R"({"tasks": {"set": true, "number": 4}, "tasks_per_node": {"set": true, "number": 0}})", "ntasks", ""},
        {R"({"tasks": 2, "tasks_per_node": 2})", "ntasks", "2"},
        {R"({"tasks": {"set": false, "number": 0}})", "extra.ntasks", std::nullopt},
        {R"({"tasks": 1})", "extra.ntasks", std::nullopt},
        {R"({"tasks": 1, "flags": ["EXACT_TASK_COUNT_REQUESTED"]})", "extra.ntasks", "1"},
        {R"({"tasks": 1, "tres_per_task": "gres:gpu:1"})", "extra.ntasks", "1"},
        {R"({"tasks": 0})", "extra.ntasks", std::nullopt},
        {R"({"tasks": "1-4"})", "extra.ntasks", std::nullopt},
        // The directory the job ran in.
        {R"({"current_working_directory": "/tmp/w d"})", "extra.chdir", "/tmp/w d"},
        {R"({"working_directory": "/home/u/p"})", "extra.chdir", "/home/u/p"},
        {R"({"current_working_directory": ""})", "extra.chdir", std::nullopt},
        // An array task runs again as the same task of a new array; a
        // pending remainder as its task set.
        {R"({"array_job_id": {"set": true, "number": 8}, "array_task_id": {"set": true, "number": 2}})", "extra.array",
         "2"},
        {R"({"array_job_id": 8, "array_task_id": 0})", "extra.array", "0"},
        {R"({"array_job_id": {"set": true, "number": 8}, "array_task_id": {"set": false, "number": 0},
             "array_task_string": "2-3%1"})",
         "extra.array", "2-3%1"},
        {R"({"array_job_id": 1, "array_task_string": "5,7,9%2"})", "extra.array", "5,7,9%2"},
        // Outside an array (24.11 prints array_job_id 0, task unset).
        {R"({"array_job_id": {"set": true, "number": 0}, "array_task_id": {"set": false, "number": 0}})", "extra.array",
         std::nullopt},
        {R"({"array_task_id": 3})", "extra.array", std::nullopt},
        {R"({"array_job_id": 8, "array_task_id": "x"})", "extra.array", std::nullopt},
    });
}

// Figures are MiB, written in G only when they divide exactly by 1024. 256000 / 1024 = 250 gives
// 250G, and 262144 gives 256G. 16000 does not divide, so it stays 16000M. A zero minimum gives
// "0M", unlike the bare "0" that a zero `memory_per_node` gives below. An infinite object or an
// empty string leaves "memory" out.
TEST(JobToParams, MemoryFromTheMinimumPerNode) {
    check_keys({
        {R"({"minimum_memory_per_node": 1024})", "memory", "1G"},
        {R"({"minimum_memory_per_node": 1023})", "memory", "1023M"},
        {R"({"minimum_memory_per_node": 0})", "memory", "0M"},
        {R"({"minimum_memory_per_node": 256000})", "memory", "250G"},
        // Exactly as recorded: no rounding to whole gibibytes.
        {R"({"minimum_memory_per_node": 16000})", "memory", "16000M"},
        {R"({"minimum_memory_per_node": 64000})", "memory", "64000M"},
        {R"({"minimum_memory_per_node": 1536})", "memory", "1536M"},
        {R"({"minimum_memory_per_node": 1500})", "memory", "1500M"},
        {R"({"minimum_memory_per_node": 2560})", "memory", "2560M"},
        {R"({"minimum_memory_per_node": 32000})", "memory", "32000M"},
        {R"({"minimum_memory_per_node": 262144})", "memory", "256G"},
        {R"({"minimum_memory_per_node": 512.5})", "memory", "512.5M"},
        {R"({"minimum_memory_per_node": "512"})", "memory", "512M"},
        {R"({"minimum_memory_per_node": {"number": 2048}})", "memory", "2G"},
        {R"({"minimum_memory_per_node": {"infinite": true, "number": 0}})", "memory", std::nullopt},
        {R"({"minimum_memory_per_node": ""})", "memory", std::nullopt},
        // When present it wins, even over a larger per-node figure.
        {R"({"minimum_memory_per_node": 512, "memory_per_node": 4096})", "memory", "512M"},
    });
}

// A `memory_per_node` marked "set": false is ignored. `extra.mem-per-cpu` is written only when no
// per-node figure is in force, and a zero figure per CPU is left out. An unset minimum does not
// hide a `memory_per_node` of 2048, which gives 2G.
TEST(JobToParams, MemoryFromTheFiguresRealSlurmPrints) {
    check_keys({
        {R"({"memory_per_node": 1024})", "memory", "1G"},
        {R"({"memory_per_node": {"set": true, "infinite": false, "number": 3072}})", "memory", "3G"},
        {R"({"memory_per_node": {"set": true, "number": 500}})", "memory", "500M"},
        // 0 is all of the node's memory (sbatch --mem=0), unless the
        // figure per CPU is the one set.
        {R"({"memory_per_node": 0})", "memory", "0"},
        {R"({"memory_per_node": {"set": true, "infinite": false, "number": 0}})", "memory", "0"},
        {R"({"memory_per_node": 0, "memory_per_cpu": 256})", "memory", std::nullopt},
        {R"({"memory_per_node": {"set": false, "infinite": false, "number": 4096}})", "memory", std::nullopt},
        {R"({"memory_per_node": null, "memory_per_cpu": 256})", "memory", std::nullopt},
        {R"({"memory_per_node": null, "memory_per_cpu": 256})", "extra.mem-per-cpu", "256M"},
        {R"({"memory_per_node": {"set": false, "number": 0},
             "memory_per_cpu": {"set": true, "infinite": false, "number": 512}})",
         "extra.mem-per-cpu", "512M"},
        {R"({"memory_per_cpu": {"set": false, "number": 512}})", "extra.mem-per-cpu", std::nullopt},
        {R"({"memory_per_cpu": 0})", "extra.mem-per-cpu", std::nullopt},
        {R"({"memory_per_node": 2048, "memory_per_cpu": 256})", "extra.mem-per-cpu", std::nullopt},
        {R"({"minimum_memory_per_node": {"set": false, "number": 0}, "memory_per_node": 2048})", "memory", "2G"},
    });
}

// "nodes" stays empty for 0, null, "(null)", an unset count, or a single node with no maximum; a
// maximum of 0 counts as none. A maximum above the minimum gives a range such as "1-2", and an
// equal maximum gives the bare count. An infinite count gives UNLIMITED. The CPU rows show that a
// `cpus_per_tres` value suppresses "cpus" even at 2.
TEST(JobToParams, CountsThatSbatchWouldRefuse) {
    check_keys({
        {R"({"node_count": 3})", "nodes", "3"},
        {R"({"node_count": null})", "nodes", ""},
        {R"j({"node_count": "(null)"})j", "nodes", ""},
        {R"({"node_count": 0})", "nodes", ""},
        {R"({"node_count": {"set": false, "infinite": false, "number": 4}})", "nodes", ""},
        // One node at least and no most is what sbatch does unasked; a
        // most of its own is -N 1, or a range.
        {R"({"node_count": 1})", "nodes", ""},
        {R"({"node_count": {"set": true, "number": 1}, "max_nodes": {"set": true, "number": 0}})", "nodes", ""},
        {R"({"node_count": {"set": true, "number": 1}, "max_nodes": {"set": true, "number": 1}})", "nodes", "1"},
        {R"({"node_count": 1, "max_nodes": 2})", "nodes", "1-2"},
        {R"({"node_count": 2, "max_nodes": 2})", "nodes", "2"},
        {R"({"node_count": {"infinite": true, "number": 0}})", "nodes", "UNLIMITED"},
        {R"({"tasks_per_node": {"set": true, "infinite": false, "number": 0}})", "ntasks", ""},
        {R"({"tasks_per_node": 4})", "ntasks", "4"},
        {R"({"tasks_per_node": {"set": false, "number": 4}})", "ntasks", ""},
        {R"({"cpus_per_task": 0})", "cpus", ""},
        {R"({"cpus_per_task": {"set": true, "number": 8}})", "cpus", "8"},
        // One CPU is Slurm's own unless the job asked for it ("cpu=1" per
        // task), and CPUs per GPU exclude a count per task.
        {R"({"cpus_per_task": 1, "tres_per_task": ""})", "cpus", ""},
        {R"({"cpus_per_task": 1, "tres_per_task": "cpu=1"})", "cpus", "1"},
        {R"({"cpus_per_task": 2, "cpus_per_tres": "gres/gpu:2"})", "cpus", ""},
        {R"({"cpus_per_task": null})", "cpus", ""},
    });
}

// Counts must fit in 32 bits unsigned: 4294967295 is kept and 4294967296 is refused, as is -1. A
// leading "+" is kept as written, and spaces around the count are trimmed. A plain string works
// like a one-element array, but the string "[]" does not. `tres_per_node` takes the "gres/gpu" or
// "gres:gpu" entry and keeps its type, as in "tesla:2"; a bare "gres/gpu" means 1.
TEST(JobToParams, GpusFromGresDetail) {
    check_keys({
        {R"j({"gres_detail": ["gpu:a100:2(IDX:0-1)"]})j", "gpus", "2"},
        // Only the text before the first "(" counts; without one, the last count.
        {R"j({"gres_detail": ["gpu:a100:2(IDX:0-1)", "gpu:v100:3(IDX:0-2)"]})j", "gpus", "2"},
        {R"({"gres_detail": ["gpu:a100:2", "gpu:v100:3"]})", "gpus", "3"},
        {R"({"gres_detail": ["gpu:+2"]})", "gpus", "+2"},
        {R"j({"gres_detail": ["gpu: 4 (IDX:0)"]})j", "gpus", "4"},
        {R"j({"gres_detail": "gpu:tesla:1(IDX:0)"})j", "gpus", "1"},
        {R"({"gres_detail": ["gpu"]})", "gpus", std::nullopt},
        {R"({"gres_detail": ["gpu:a100"]})", "gpus", std::nullopt},
        {R"({"gres_detail": ["gpu:4294967296"]})", "gpus", std::nullopt},
        {R"({"gres_detail": ["gpu:4294967295"]})", "gpus", "4294967295"},
        {R"({"gres_detail": ["gpu:-1"]})", "gpus", std::nullopt},
        {R"({"gres_detail": []})", "gpus", std::nullopt},
        {R"({"gres_detail": "[]"})", "gpus", std::nullopt},
        {R"j({"gres_detail": "(null)"})j", "gpus", std::nullopt},
        // Without GPUs allocated (pending, or the text form): the request per node.
        {R"({"gres_detail": [], "tres_per_node": "gres/gpu:3"})", "gpus", "3"},
        {R"({"tres_per_node": "gres:gpu:1"})", "gpus", "1"},
        {R"({"tres_per_node": "gres/shard:2,gres/gpu:tesla:2"})", "gpus", "tesla:2"},
        {R"({"tres_per_node": "gres:gpu:tesla:1"})", "gpus", "tesla:1"},
        {R"({"tres_per_node": "gres/gpu:tesla:x"})", "gpus", std::nullopt},
        {R"({"tres_per_node": "gres/gpu:"})", "gpus", std::nullopt},
        {R"({"tres_per_node": "gres/gpufoo:1"})", "gpus", std::nullopt},
        {R"({"tres_per_node": "gres/shard:2"})", "gpus", std::nullopt},
        {R"({"tres_per_node": "gres/gpu"})", "gpus", "1"},
        // What the job asked for, which is what a new job asks for again.
        {R"j({"gres_detail": ["gpu:tesla:1(IDX:0)"], "tres_per_node": "gres/gpu:2"})j", "gpus", "2"},
    });
}

// The whole map is compared, so keys missing from `want`, such as "memory" and "gpus", must be
// absent from the result for this fixture.
TEST(JobToParams, DetailOfSlurm24) {
    Json doc = parse(read_fixture("slurm24/scontrol-show-job-json.out"));
    ParamMap want = {{"mode", "sbatch"},
                     {"name", "sleeper"},
                     {"partition", "debug"},
                     {"time", "00:30:00"},
                     // Neither asked for: no most of nodes, no "cpu=1" per task.
                     {"nodes", ""},
                     {"ntasks", ""},
                     {"cpus", ""},
                     {"extra.mem-per-cpu", "256M"},
                     {"extra.chdir", "/tmp/slurm24-jobs"},
                     {"extra.account", "root"},
                     {"extra.qos", "normal"},
                     {"script", ""},
                     // Slurm's default slurm-6.out: the new job names its own.
                     {"output", ""},
                     {"error", ""}};
    EXPECT_EQ(job_to_params(doc["jobs"][0]), want);
}

// Recorded log paths are turned back into patterns. The job id becomes %j, and the array id and
// task id become %A and %a, but only as whole numbers in the file name: "out-124-24-240" changes
// only its "24". Slurm's default name in the working directory gives "". An error path equal to
// the output path gives "" for error.
TEST(JobToParams, LogPathsNeverNameTheOldJobsFiles) {
    // Members shared by the cases: a plain job 24 of 24.11 (array ids as it
    // prints them for a job outside an array) in /tmp/j.
    const std::string plain24 = R"("job_id": 24, "current_working_directory": "/tmp/j",
        "array_job_id": {"set": true, "infinite": false, "number": 0},
        "array_task_id": {"set": false, "infinite": false, "number": 0})";
    // Task 2 of array 10, itself job 16.
    const std::string task24 = R"("job_id": 16, "current_working_directory": "/tmp/j",
        "array_job_id": {"set": true, "infinite": false, "number": 10},
        "array_task_id": {"set": true, "infinite": false, "number": 2})";
    const std::string remainder24 = R"("job_id": 52, "current_working_directory": "/tmp/j",
        "array_job_id": {"set": true, "infinite": false, "number": 52},
        "array_task_id": {"set": false, "infinite": false, "number": 0}, "array_task_string": "3-20%2")";
    const std::string task22 = R"("job_id": 1, "current_working_directory": "/tmp/j", "array_job_id": 1,
        "array_task_id": 1, "array_task_string": "1-19:2%2")";
    const std::string plain22 = R"("job_id": 9, "current_working_directory": "/tmp/j", "array_job_id": 0,
        "array_task_id": null)";
    // `ids` is a JSON fragment of members without braces. `out` and `err` are the recorded paths,
    // and `want_out` and `want_err` are the expected "output" and "error" values.
    struct Case {
        std::string what, ids, out, err, want_out, want_err;
    };
    const std::vector<Case> cases = {
        {"Slurm's default in the working directory", plain24, "/tmp/j/slurm-24.out", "/tmp/j/slurm-24.out", "", ""},
        {"the default name elsewhere is a chosen path", plain24, "/var/log/slurm-24.out", "", "/var/log/slurm-%j.out",
         ""},
        {"-o with %j, errors in the same file", plain24, "/tmp/x/out-24.log", "/tmp/x/out-24.log", "/tmp/x/out-%j.log",
         ""},
        {"-o and -e", plain24, "/tmp/x/out-24.log", "/tmp/x/err-24.log", "/tmp/x/out-%j.log", "/tmp/x/err-%j.log"},
        {"only whole numbers in the file name", plain24, "/tmp/run24/out-124-24-240.log", "",
         "/tmp/run24/out-124-%j-240.log", ""},
        {"a path without the id stays", plain24, "/tmp/x/fixed.log", "/tmp/x/fixed.err", "/tmp/x/fixed.log",
         "/tmp/x/fixed.err"},
        {"relative paths", plain24, "out-24.log", "slurm-24.out", "out-%j.log", ""},
        {"an array task's default", task24, "/tmp/j/slurm-10_2.out", "/tmp/j/slurm-10_2.out", "", ""},
        {"an array task's %A_%a and %j", task24, "/tmp/j/o-10_2.log", "/tmp/j/e-16.log", "/tmp/j/o-%A_%a.log",
         "/tmp/j/e-%j.log"},
        {"a plain job's number that matches nothing else", plain24, "/tmp/j/o-10_2.log", "", "/tmp/j/o-10_2.log", ""},
        // A pending remainder (array 52, job 52, no task of its own): Slurm
        // writes its paths with the task number 4294967294.
        {"a remainder's %A_%a", remainder24, "/tmp/j/x-52_4294967294.out", "/tmp/j/x-4294967294-52.err",
         "/tmp/j/x-%A_%a.out", "/tmp/j/x-%a-%j.err"},
        {"a remainder's default", remainder24, "/tmp/j/slurm-52_4294967294.out", "/tmp/j/slurm-52_4294967294.out", "",
         ""},
        // The job's own number, which each task has apart: %j keeps their files apart.
        {"a remainder's %j", remainder24, "/tmp/j/o-52.log", "", "/tmp/j/o-%j.log", ""},
        // 22.05 describes a remainder by its first task (task 1 of array 1,
        // itself job 1): the pair reads as %A_%a whatever the numbers.
        {"a task whose numbers are alike", task22, "/tmp/j/x-1_1.out", "", "/tmp/j/x-%A_%a.out", ""},
        {"22.05 JSON: the default is empty", plain22, "", "", "", ""},
        {"22.05 JSON: the raw pattern stays", plain22, "/tmp/j/writer-%j.out", "/tmp/j/writer-%j.err",
         "/tmp/j/writer-%j.out", "/tmp/j/writer-%j.err"},
        {"the text form's expanded path", plain22, "/tmp/j/writer-9.out", "/tmp/j/writer-9.err", "/tmp/j/writer-%j.out",
         "/tmp/j/writer-%j.err"},
        {"the simulated cluster's string id", R"("job_id": "100001", "working_directory": "/home/wen")",
         "/tmp/kelvane_demo/slurm-100001.out", "/tmp/kelvane_demo/slurm-100001.err", "/tmp/kelvane_demo/slurm-%j.out",
         "/tmp/kelvane_demo/slurm-%j.err"},
        {"no job id: nothing to turn back", R"("current_working_directory": "/tmp/j")", "/tmp/j/slurm-24.out", "",
         "/tmp/j/slurm-24.out", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fragment is wrapped in braces, and the two paths are set as JSON strings after
        // parsing, so the rows need not escape them.
        Json detail = parse("{" + c.ids + "}");
        detail["standard_output"] = c.out;
        detail["standard_error"] = c.err;
        ParamMap p = job_to_params(detail);
        EXPECT_EQ(p["output"], c.want_out);
        EXPECT_EQ(p["error"], c.want_err);
    }
}

// The memhog job is found by name because the fixture holds several jobs. Its per-node memory is
// set, so no figure per CPU may appear beside "memory".
TEST(JobToParams, MemoryAndGpuJobOfSlurm24) {
    Json doc = parse(read_fixture("slurm24/squeue-json.out"));
    const Json* memhog = nullptr;
    for (const auto& j : doc["jobs"])
        if (j["name"] == "memhog") memhog = &j;
    ASSERT_NE(memhog, nullptr);
    ParamMap p = job_to_params(*memhog);
    EXPECT_EQ(p["memory"], "1G");
    EXPECT_EQ(p["gpus"], "1");
    EXPECT_EQ(p.count("extra.mem-per-cpu"), 0u);
}

// The remainder's detail carries `array_task_string`, which comes back whole rather than as one
// task id. Its recorded output path turns back into the %A_%a pattern, and the error path comes
// back empty.
TEST(JobToParams, RemainderOfSlurm24ComesBackWhole) {
    // `scontrol show job 2_1 --json` for `sbatch -a 1-19:2%2 -o /tmp/h25b/x-%A_%a.out`.
    Json doc = parse(read_fixture("slurm24/scontrol-show-job-json-remainder-paths.out"));
    ParamMap p = job_to_params(doc["jobs"][0]);
    EXPECT_EQ(p["extra.array"], "1-19:2%2");
    EXPECT_EQ(p["output"], "/tmp/h25b/x-%A_%a.out");
    EXPECT_EQ(p["error"], "");
}

// The rows expect the command path verbatim, including spaces, ";", "'" and "$". A null or empty
// command gives "".
TEST(JobToParams, ScriptPathIsThePathItself) {
    // sbatch opens the path as it is; the script text quotes it where it
    // writes it.
    check_keys({
        {R"({"command": "/tmp/j/run.sh"})", "script", "/tmp/j/run.sh"},
        {R"({"command": "/tmp/my jobs/run.sh"})", "script", "/tmp/my jobs/run.sh"},
        {R"({"command": "a b;touch x"})", "script", "a b;touch x"},
        {R"({"command": "/tmp/it's $HOME.sh"})", "script", "/tmp/it's $HOME.sh"},
        {R"({"command": ""})", "script", ""},
        {R"({"command": null})", "script", ""},
    });
}

}  // namespace
}  // namespace kelvane
