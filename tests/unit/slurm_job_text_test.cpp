// The text form of `scontrol show job` read into job details: captured
// records of Slurm 22.05 and 24.11, and the token rules on small texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "slurm_api/job_text.h"
#include "slurm_api/json_rules.h"
#include "unit/slurm_test_util.h"

namespace kelvane {
namespace {

using testing_util::read_fixture;

// Turns an expectation written as JSON text into a value that can be compared whole with what the
// readers return.
Json parse(const std::string& text) { return Json::parse(text); }

// scontrol prints local times: the expectations are written in UTC.
class JobText : public ::testing::Test {
protected:
    // scontrol prints times as local time, so the reader converts them through the process time
    // zone. Setting TZ to UTC makes an expected epoch such as submit_time 1797258266 the same on
    // every machine.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // The optional keeps apart a TZ that was never set and one set to some value, so TearDown
        // can restore exactly the state it found.
        saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC", 1);
        // Changing TZ alone does not update the zone that the C time functions already use. tzset
        // makes them read it again before the test converts any time.
        tzset();
    }
    // Restores the caller's zone so that later tests in the same process do not run in UTC by
    // accident.
    void TearDown() override {
        if (saved_tz_) setenv("TZ", saved_tz_->c_str(), 1);
        else unsetenv("TZ");
        // Without this second tzset, the zone restored above would not take effect for the
        // conversions that follow.
        tzset();
    }

private:
    // nullopt means TZ was unset when the test began, not that it was empty.
    std::optional<std::string> saved_tz_;
};

// The detail is compared to the whole expected object, so any member the reader adds beyond these
// fails the test. Leaving absent values out matters as much as getting the present ones right.
TEST_F(JobText, RunningJobOfSlurm22IsReadWhole) {
    const auto details = job_details_from_text(read_fixture("slurm22/scontrol-show-job-text.out"));
    // The fixture holds one record, so exactly one detail must come back.
    ASSERT_EQ(details.size(), 1u);
    // Command=(null), MinMemoryNode (not printed), Dependency=(null) and the
    // keys nothing reads are absent.
    EXPECT_EQ(details[0], parse(R"({
        "job_id": 6, "name": "sleeper", "user_name": "root", "user_id": 0,
        "account": "root", "qos": "normal", "job_state": "RUNNING", "state_reason": "JobHeldAdmin",
        "exit_code": {"return_code": 0, "signal": 0},
        "run_time": 13, "time_limit": 30,
        "submit_time": 1797258266, "start_time": 1797258268, "end_time": 1797260068,
        "partition": "debug", "nodes": "localhost", "batch_host": "localhost",
        "node_count": 1, "cpus": 1, "tasks": 1, "cpus_per_task": 1, "tasks_per_node": 0,
        "memory_per_cpu": 256, "minimum_tmp_disk_per_node": 0,
        "nice": 0, "requeue": true, "contiguous": false,
        "current_working_directory": "/tmp/slurm-jobs",
        "standard_input": "/dev/null",
        "standard_output": "/tmp/slurm-jobs/slurm-6.out",
        "standard_error": "/tmp/slurm-jobs/slurm-6.out"
    })"));
}

// Unlike the test above, each case checks only the members it lists plus the ones that must be
// missing. The records may carry other members freely.
TEST_F(JobText, CapturedRecordsOfBothVersions) {
    struct Case {
        std::string fixture, id;
        std::string members;              // JSON object: members that must hold these values
        std::vector<std::string> absent;  // members that must not exist
    };
    // An id of the form "10_2" names an array task. Its record still reports its own job_id (16)
    // next to array_job_id 10 and array_task_id 2.
    const std::vector<Case> cases = {
        {"slurm22/scontrol-show-job-script.out",
         "9",
         R"({"job_id": 9, "name": "writer", "command": "/tmp/slurm-jobs/writer.sh", "memory_per_node": 512,
             "time_limit": 20, "standard_output": "/tmp/slurm-jobs/writer-9.out",
             "standard_error": "/tmp/slurm-jobs/writer-9.err"})",
         {"memory_per_cpu", "state_reason"}},
        {"slurm24/scontrol-show-job-script.out",
         "9",
         R"({"job_id": 9, "command": "/tmp/slurm24-jobs/writer.sh", "memory_per_node": 512,
             "current_working_directory": "/tmp/slurm24-jobs"})",
         {"memory_per_cpu"}},
        {"slurm22/scontrol-show-job-array.out",
         "10_2",
         R"({"job_id": 16, "array_job_id": 10, "array_task_id": 2, "name": "arr",
             "standard_output": "/tmp/slurm-jobs/slurm-10_2.out"})",
         {}},
        {"slurm24/scontrol-show-job-array.out",
         "10_2",
         R"({"job_id": 16, "array_job_id": 10, "array_task_id": 2, "time_limit": 60})",
         {}},
        // Pending and held: no node, no start; 24.11 prints the node count as "1-1".
        {"slurm22/scontrol-show-job-held.out",
         "12",
         R"({"job_state": "PENDING", "state_reason": "JobHeldUser", "node_count": 1, "run_time": 0})",
         {"nodes", "batch_host", "start_time", "end_time"}},
        {"slurm24/scontrol-show-job-held.out",
         "12",
         R"({"job_state": "PENDING", "node_count": 1, "memory_per_cpu": 256})",
         {"nodes", "batch_host", "start_time", "end_time"}},
        // A comment keeps its blanks and what looks like a key.
        {"slurm22/scontrol-show-job-comment.out",
         "43",
         R"({"comment": "hello world x=1 Foo=bar", "cpus_per_task": 2, "cpus": 2, "time_limit": 7,
             "job_state": "COMPLETED", "standard_output": "/tmp/kvdetail-probe/out-43.log"})",
         {}},
        {"slurm24/scontrol-show-job-comment.out",
         "44",
         R"({"comment": "hello world x=1", "cpus_per_task": 2, "memory_per_cpu": 256,
             "standard_output": "/tmp/kvdetail-probe/out-44.log"})",
         {}},
        {"slurm22/scontrol-show-job-failed-gpu.out",
         "54",
         R"({"job_state": "FAILED", "state_reason": "NonZeroExitCode", "exit_code": {"return_code": 3, "signal": 0},
             "memory_per_node": 300, "tres_per_node": "gres:gpu:1"})",
         {"memory_per_cpu"}},
        // 22.05's `scontrol show job 1_1` for a held remainder 1_[1-19:2%2]
        // named "qn ArrayTaskId=1-999 MinMemoryNode=900G": one task.
        {"slurm22/scontrol-show-job-remainder-named.out",
         "1_1",
         R"({"job_id": 1, "array_job_id": 1, "array_task_id": 1, "name": "qn ArrayTaskId=1-999 MinMemoryNode=900G",
             "memory_per_cpu": 256, "standard_output": "/tmp/h25b/x-1_1.out"})",
         {"array_task_string", "memory_per_node"}},
        {"slurm24/scontrol-show-job-failed-gpu.out",
         "51",
         R"({"exit_code": {"return_code": 3, "signal": 0}, "memory_per_node": 300, "tres_per_node": "gres/gpu:1"})",
         {"memory_per_cpu"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        auto detail = job_detail_from_text(read_fixture(c.fixture), c.id);
        ASSERT_TRUE(detail.has_value());
        const Json want = parse(c.members);
        // value() with a default yields an empty Json when the member is missing. A missing member
        // therefore fails against any expected non-null value, and the streamed name shows which
        // one.
        for (const auto& [name, value] : want.items()) EXPECT_EQ(detail->value(name, Json()), value) << name;
        // Keys listed here must be left out entirely, not stored as null. For example, a pending
        // job has no nodes and no start_time.
        for (const std::string& name : c.absent) EXPECT_FALSE(detail->contains(name)) << name;
    }
}

// A plain id matches a record's JobId. An id "A_T" matches the record whose ArrayJobId is A and
// ArrayTaskId is T, and that record's JobId can differ from A.
TEST_F(JobText, TheAskedRecordOfSeveral) {
    // `scontrol show job 44` on 22.05 lists both tasks of array 44: the
    // first task is job 44 itself, the second job 45.
    const std::string text = read_fixture("slurm22/scontrol-show-job-array-all.out");
    // Both records of the text must parse before the lookup picks one, else the cases below would
    // test nothing.
    ASSERT_EQ(job_details_from_text(text).size(), 2u);
    struct Case {
        std::string id;
        std::optional<uint64_t> job_id;  // none: no record is the asked job
    };
    // "44_1" gives job 45 and "44_2" gives job 44, since task numbers and job numbers differ.
    // "45_1" finds nothing because no record has ArrayJobId 45.
    const std::vector<Case> cases = {{"44", 44},   {"45", 45},           {"44_1", 45},
                                     {"44_2", 44}, {"99", std::nullopt}, {"45_1", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto detail = job_detail_from_text(text, c.id);
        // The presence check comes first, so a wrong result stops the case before the detail is
        // dereferenced.
        ASSERT_EQ(detail.has_value(), c.job_id.has_value());
        if (detail) {
            EXPECT_EQ((*detail)["job_id"], *c.job_id);
        }
    }
    // Empty text, or an error message with no Key= token, holds no record. Both give nullopt, not
    // an empty detail.
    EXPECT_EQ(job_detail_from_text("", "44"), std::nullopt);
    EXPECT_EQ(job_detail_from_text("slurm_load_jobs error: Invalid job id specified\n", "44"), std::nullopt);
}

// Each case compares the complete list of details, so the count of records and their order are
// checked too.
TEST_F(JobText, TokensAndValues) {
    struct Case {
        std::string what, text, want;  // want: the JSON array of details
    };
    // Worked figures for these cases: RunTime 1-02:03:04 is 86400+7200+180+4 = 93784 seconds, and
    // RunTime 05:00 is 300 seconds. TimeLimit is in minutes, so 1-00:00:00 is 1440 and
    // 3650-00:00:00 is 3650·1440 = 5256000. 9999-23:59:59 is 9999·86400+86399 = 863999999. Memory
    // is in MB: 1.50G gives 1536 and 512K gives 0.5.
    const std::vector<Case> cases = {
        {"a value runs to the next Key= on its line",
         "JobId=1 JobName=my job x=1\n   JobState=PENDING Reason=Nodes are DOWN, DRAINED Dependency=(null)\n",
         R"([{"job_id": 1, "name": "my job x=1", "job_state": "PENDING", "state_reason": "Nodes are DOWN, DRAINED"}])"},
        {"paths and comments take the rest of their line",
         "JobId=2\n   Comment=a B=c  \n   WorkDir=/tmp/my dir\n   StdOut=/tmp/my dir/o X=1.log\n",
         R"([{"job_id": 2, "comment": "a B=c", "current_working_directory": "/tmp/my dir",
              "standard_output": "/tmp/my dir/o X=1.log"}])"},
        {"a line without a key continues the latest value", "JobId=3\n   Comment=first\nsecond line\n",
         R"([{"job_id": 3, "comment": "first second line"}])"},
        {"time limits and run times",
         "JobId=4 TimeLimit=UNLIMITED RunTime=1-02:03:04\n\nJobId=5 TimeLimit=1-00:00:00 RunTime=05:00\n\n"
         "JobId=6 TimeLimit=Partition_Limit RunTime=INVALID\n",
         R"([{"job_id": 4, "time_limit": {"set": false, "infinite": true, "number": 0}, "run_time": 93784},
             {"job_id": 5, "time_limit": 1440, "run_time": 300},
             {"job_id": 6}])"},
        {"a duration no count holds is unreadable; a long one is kept",
         "JobId=18 TimeLimit=99999999999999999999:00:00 RunTime=99999999999999999-00:00:00\n"
         "JobId=19 TimeLimit=3650-00:00:00 RunTime=9999-23:59:59\n",
         R"([{"job_id": 18}, {"job_id": 19, "time_limit": 5256000, "run_time": 863999999}])"},
        {"memory in MB, whatever the unit",
         "JobId=7 MinMemoryNode=4G MinMemoryCPU=1.50G\nJobId=8 MinMemoryNode=0 MinMemoryCPU=512\n"
         "JobId=9 MinMemoryNode=512K MinMemoryCPU=lots\n",
         R"([{"job_id": 7, "memory_per_node": 4096, "memory_per_cpu": 1536},
             {"job_id": 8, "memory_per_node": 0, "memory_per_cpu": 512},
             {"job_id": 9, "memory_per_node": 0.5}])"},
        {"node counts: a pending job's least and most, or one count",
         "JobId=10 NumNodes=3-3\nJobId=11 NumNodes=2-4\nJobId=12 NumNodes=N/A\nJobId=13 NumNodes=2\n",
         R"([{"job_id": 10, "node_count": 3, "max_nodes": 3}, {"job_id": 11, "node_count": 2, "max_nodes": 4},
             {"job_id": 12}, {"job_id": 13, "node_count": 2}])"},
        {"exit codes, users and the pending rest of an array",
         "JobId=13 ExitCode=0:15 UserId=alice(1001) ArrayJobId=13 ArrayTaskId=3-5%2\n"
         "JobId=14 ExitCode=x:y UserId=(null)(1002) NtasksPerN:B:S:C=4:0:*:*\n",
         R"([{"job_id": 13, "exit_code": {"return_code": 0, "signal": 15}, "user_name": "alice", "user_id": 1001,
              "array_job_id": 13, "array_task_string": "3-5%2"},
             {"job_id": 14, "user_id": 1002, "tasks_per_node": 4}])"},
        {"start and end that Slurm does not know",
         "JobId=15 StartTime=Unknown EndTime=None SubmitTime=2026-12-14T14:24:26x\n", R"([{"job_id": 15}])"},
        {"no record without a key", "\n\nno keys here\n=x y\n\n\n", "[]"},
        {"a lower-case word, or a key inside a word, is no key", "JobId=16 JobName=a b=c runX=1\n",
         R"([{"job_id": 16, "name": "a b=c runX=1"}])"},
        {"a job name takes the rest of its line, keys and all",
         "JobId=17 ArrayJobId=17 ArrayTaskId=1 JobName=qn ArrayTaskId=1-999 MinMemoryNode=900G\n"
         "   Partition=debug MinMemoryCPU=256M\n",
         R"([{"job_id": 17, "array_job_id": 17, "array_task_id": 1, "name": "qn ArrayTaskId=1-999 MinMemoryNode=900G",
              "partition": "debug", "memory_per_cpu": 256}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every record of the text is returned, including ones a later step would not look up.
        const std::vector<Json> got = job_details_from_text(c.text);
        // Wrapping the vector as a JSON array lets "[]" stand for no record and compares the
        // records in order.
        EXPECT_EQ(Json(got), parse(c.want));
    }
}

// Checks the detail through the same helpers the inspector and resubmission use, not through its
// raw members.
TEST_F(JobText, ReadThroughTheJsonRules) {
    // What the inspector and the resubmission make of a text-form detail.
    auto detail = job_detail_from_text(read_fixture("slurm22/scontrol-show-job-comment.out"), "43");
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(job_state_text(*detail), "COMPLETED");
    EXPECT_EQ(json_text((*detail)["cpus_per_task"]), "2");
    EXPECT_EQ(first_host(json_text((*detail)["nodes"])), std::optional<std::string>("localhost"));
    // Here 7 minutes of time_limit come back as "00:07:00", and memory_per_cpu 256 comes back as
    // "256M".
    ParamMap p = job_to_params(*detail);
    EXPECT_EQ(p["name"], "probe22");
    EXPECT_EQ(p["time"], "00:07:00");
    EXPECT_EQ(p["cpus"], "2");
    EXPECT_EQ(p["extra.mem-per-cpu"], "256M");
    // With memory given per CPU, the per-node memory option must be left out, so only one memory
    // figure reaches the form.
    EXPECT_EQ(p.count("memory"), 0u);  // the form keeps one memory option
    // The job's own number in the output path, 43 here, comes back as %j. A resubmitted job then
    // writes to a file named after itself.
    EXPECT_EQ(p["output"], "/tmp/kvdetail-probe/out-%j.log");
    EXPECT_EQ(p["error"], "");
}

// Options given on sbatch's command line live only in the job record: the
// same held jobs of both versions, read from 22.05's text and 24.11's JSON,
// give each option back with its value. 60: --mem=0 --gpus=1
// --cpus-per-gpu=2; 61: --gres=gpu:1 --mem-per-gpu=100M; 62: --ntasks=1
// --gpus-per-task=1; 63: -A root -q normal --mail-user=a@b.c
// --mail-type=END,FAIL --begin=2027-01-02T03:04:05 --nice=7 -x ghost
// -w localhost --no-requeue --tmp=10 --comment=hi --spread-job -s
// --time-min=2 --deadline=2027-02-03T04:05:06 --contiguous; 64: --exclusive
// -i /dev/zero. All with -H (the 24.11 JSON cut down to the members read).
TEST_F(JobText, CommandLineOptionsComeBackFromBothRecordForms) {
    // nullopt means the key must be missing from the parameters, while "" means it is present with
    // no value. Flag options such as extra.hold use the empty value.
    struct Case {
        std::string id, key;
        std::optional<std::string> want;  // none: the key is left out
    };
    const std::vector<Case> cases = {
        {"60", "memory", "0"},
        {"60", "extra.mem-per-cpu", std::nullopt},
        {"60", "extra.gpus", "1"},
        {"60", "extra.cpus-per-gpu", "2"},
        {"60", "gpus", std::nullopt},
        {"60", "extra.hold", ""},
        {"61", "gpus", "1"},
        {"61", "extra.mem-per-gpu", "100M"},
        {"61", "memory", std::nullopt},
        {"61", "extra.mem-per-cpu", std::nullopt},
        {"62", "extra.gpus-per-task", "1"},
        {"62", "extra.ntasks", "1"},
        {"62", "gpus", std::nullopt},
        {"62", "extra.gpus", std::nullopt},
        {"63", "extra.account", "root"},
        {"63", "extra.qos", "normal"},
        {"63", "extra.mail-type", "END,FAIL"},
        {"63", "extra.mail-user", "a@b.c"},
        {"63", "extra.begin", "2027-01-02T03:04:05"},
        {"63", "extra.deadline", "2027-02-03T04:05:06"},
        {"63", "extra.nice", "7"},
        {"63", "extra.exclude", "ghost"},
        {"63", "extra.nodelist", "localhost"},
        {"63", "extra.no-requeue", ""},
        {"63", "extra.tmp", "10M"},
        {"63", "extra.comment", "hi"},
        {"63", "extra.spread-job", ""},
        {"63", "extra.oversubscribe", ""},
        {"63", "extra.exclusive", std::nullopt},
        {"63", "extra.time-min", "00:02:00"},
        {"63", "extra.contiguous", ""},
        {"64", "extra.exclusive", ""},
        {"64", "extra.oversubscribe", std::nullopt},
        {"64", "extra.input", "/dev/zero"},
        // Slurm's defaults give no option.
        {"64", "extra.begin", std::nullopt},
        {"64", "extra.deadline", std::nullopt},
        {"64", "extra.mail-type", std::nullopt},
        {"64", "extra.nice", std::nullopt},
        {"64", "extra.no-requeue", std::nullopt},
        {"64", "extra.tmp", std::nullopt},
        {"64", "extra.time-min", std::nullopt},
        {"64", "extra.contiguous", std::nullopt},
        {"64", "extra.spread-job", std::nullopt},
        {"60", "extra.input", std::nullopt},
        // No CPUs per task asked for.
        {"64", "cpus", ""},
    };
    // Both record forms are read once and shared by every case.
    const std::string text = read_fixture("slurm22/scontrol-show-job-command-line-options.out");
    const Json doc = parse(read_fixture("slurm24/scontrol-show-job-json-command-line-options.out"));
    // The same cases run against both forms, so each option must come back identically from the
    // 22.05 text and from the 24.11 JSON.
    for (const char* version : {"22.05 text", "24.11 JSON"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(version) + ": job " + c.id + " " + c.key);
            std::optional<Json> detail;
            // The second character of the label, '2' or '4', chooses the form to read.
            if (version[1] == '2') {
                detail = job_detail_from_text(text, c.id);
            } else {
                // The 24.11 JSON lists jobs in an array, so the wanted one is the job whose job_id
                // prints as the case's id.
                for (const auto& j : doc["jobs"])
                    if (json_text(j["job_id"]) == c.id) detail = j;
            }
            // A job missing from either form stops the case here rather than failing every key
            // check after it.
            ASSERT_TRUE(detail);
            const ParamMap p = job_to_params(*detail);
            const auto it = p.find(c.key);
            // find tells a missing key apart from an empty one. That difference is the whole point
            // of flags such as extra.contiguous.
            EXPECT_EQ(it == p.end() ? std::nullopt : std::optional<std::string>(it->second), c.want);
        }
    }
}

}  // namespace
}  // namespace kelvane
