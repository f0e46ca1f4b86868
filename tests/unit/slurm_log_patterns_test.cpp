/*
 * Checks whether an `#SBATCH` output or error pattern, expanded from a job record, gives the path
 * the job recorded, and that a script's patterns are put into the parameters only where they do.
 * The first test runs `log_pattern_gives` over records of two Slurm versions and hand-built
 * records, against recorded paths that should and should not match. The second runs
 * `keep_script_log_patterns` on the 24.11 record with several scripts, each over a fresh copy of
 * the same parameters. Every case runs under `SCOPED_TRACE`, so a failure names its case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "slurm_api/job_text.h"
#include "slurm_api/log_patterns.h"
#include "unit/slurm_test_util.h"

namespace kelvane {
namespace {

using testing_util::read_fixture;

// The held job of a script with
//   #SBATCH --output=/tmp/p29s/full-%x-%j.out
//   #SBATCH --error=rel-%u-%N-%4j-%%-%n-%t-%s-%J-%A-%a-%5x.err
//   #SBATCH -J myjob
// as `scontrol show job` (22.05, job 66) and `scontrol show job --json`
// (24.11, job 66) describe it.
Json record22() { return *job_detail_from_text(read_fixture("slurm22/scontrol-show-job-log-patterns.out"), "66"); }
// The 24.11 record is the first entry of the JSON's `jobs` array; the 22.05 one is built from the
// text for job 66.
Json record24() { return Json::parse(read_fixture("slurm24/scontrol-show-job-json-log-patterns.out"))["jobs"][0]; }

TEST(LogPatternGives, WhatTheRecordShows) {
    const std::string full = "/tmp/p29s/full-%x-%j.out";
    const std::string rel = "rel-%u-%N-%4j-%%-%n-%t-%s-%J-%A-%a-%5x.err";
    // The task's own id (45) differs from the array's (43), so the cases can tell `%j` from `%A`;
    // relative patterns land under `/d`.
    const Json array_task = {{"job_id", 45},
                             {"array_job_id", 43},
                             {"array_task_id", 4},
                             {"name", "arr"},
                             {"current_working_directory", "/d"}};
    // A pending remainder's record, whose expected path carries the array id and task number just
    // as this record gives them.
    const Json remainder = Json::parse(read_fixture("slurm24/scontrol-show-job-json-remainder-paths.out"))["jobs"][0];
    struct Case {
        const char* what;
        Json detail;
        std::string pattern, recorded;
        bool gives;
    };
    // Cases that give `false` keep the pattern but change the recorded path, or leave out what a
    // relative pattern needs. A record that is no object still matches a recorded path equal to
    // the raw pattern.
    const std::vector<Case> cases = {
        // 22.05 expands %j, %x, %u, %A, %a but neither a width nor %%.
        {"22.05: name and id", record22(), full, "/tmp/p29s/full-myjob-66.out", true},
        {"22.05: relative, symbols as written", record22(), rel,
         "/tmp/p29s/rel-root-%N-%4j-%%-%n-%t-%s-%J-66-4294967294-%5x.err", true},
        // 24.11 also pads and writes %% as %.
        {"24.11: name and id", record24(), full, "/tmp/p29s/full-myjob-66.out", true},
        {"24.11: relative, widths expanded", record24(), rel,
         "/tmp/p29s/rel-root-%N-0066-%-%n-%t-%s-%J-66-4294967294-myjob.err", true},
        {"the raw pattern (22.05 squeue --json)", record22(), full, full, true},
        {"an array task", array_task, "a-%A_%a-%j-%x.out", "/d/a-43_4-45-arr.out", true},
        {"a pending remainder", remainder, "/tmp/h25b/x-%A_%a.out", "/tmp/h25b/x-2_4294967294.out", true},
        {"a width never cuts", array_task, "%1j.out", "/d/45.out", true},
        {"a lone % at the end", record22(), "/tmp/p29s/x%", "/tmp/p29s/x%", true},
        // What the script says is not what the job wrote.
        {"another path on sbatch's command line", record22(), "/tmp/p29s/%x.out", "/tmp/p29s/custom.out", false},
        {"another job's id", record22(), full, "/tmp/p29s/full-myjob-67.out", false},
        {"another name", record22(), full, "/tmp/p29s/full-other-66.out", false},
        {"the array's id for the task's own", array_task, "a-%j.out", "/d/a-43.out", false},
        {"relative in another directory", record22(), "full-%x-%j.out", "/tmp/other/full-myjob-66.out", false},
        {"relative without a working directory", Json{{"job_id", 5}}, "o-%j.out", "/o-5.out", false},
        {"no recorded path", record22(), full, "", false},
        {"a record that is no object", Json(7), "/x-%j.out", "/x-%j.out", true},
        {"a path beyond the system's limit", record22(), "/" + std::string(5000, 'a') + "%j",
         "/" + std::string(5000, 'a') + "66", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(log_pattern_gives(c.detail, c.pattern, c.recorded), c.gives);
    }
}

TEST(KeepScriptLogPatterns, OnlyWhereTheyGiveTheRecordedPath) {
    const Json detail = record24();
    struct Case {
        const char* what;
        ParamMap script;
        ParamMap want;
    };
    // These values differ from the paths the record gives, so any entry of `want` that equals the
    // script's value shows it was put in from the script.
    const ParamMap recorded = {{"output", "/tmp/p29s/full-myjob-%j.out"}, {"error", "/tmp/p29s/rel-x.err"}};
    const std::vector<Case> cases = {
        {"the output pattern comes back",
         {{"output", "/tmp/p29s/full-%x-%j.out"}, {"error", "other-%j.err"}},
         {{"output", "/tmp/p29s/full-%x-%j.out"}, {"error", "/tmp/p29s/rel-x.err"}}},
        {"both",
         {{"output", "/tmp/p29s/full-%x-%j.out"}, {"error", "rel-%u-%N-%4j-%%-%n-%t-%s-%J-%A-%a-%5x.err"}},
         {{"output", "/tmp/p29s/full-%x-%j.out"}, {"error", "rel-%u-%N-%4j-%%-%n-%t-%s-%J-%A-%a-%5x.err"}}},
        {"a script without log options", {{"name", "myjob"}}, recorded},
        {"a plain path that matches is no pattern to keep", {{"output", "/tmp/p29s/full-myjob-66.out"}}, recorded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from its own copy, so one case's replacements never reach the next.
        ParamMap params = recorded;
        keep_script_log_patterns(detail, c.script, params);
        EXPECT_EQ(params, c.want);
    }
}

}  // namespace
}  // namespace kelvane
