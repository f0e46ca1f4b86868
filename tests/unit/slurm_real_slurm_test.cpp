// RealSlurm against stand-in commands: each Slurm tool is a small script in
// a private directory (the only one on PATH) that logs its arguments and
// answers with canned output, so command lines, parsing and messages can be
// checked without a cluster.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "composer/sbatch_parser.h"
#include "result_test_util.h"
#include "slurm_api/job_steps.h"
#include "slurm_api/json_rules.h"
#include "slurm_api/parsers.h"
#include "slurm_api/real_slurm.h"
#include "text/text.h"
#include "unit/slurm_test_util.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing_util::read_fixture;
using testing_util::row_count;
using Lines = std::vector<std::string>;

// Each command name is a symlink to this one script, so `n`, the base name of `$0`, says which
// tool it plays, and `d` is the directory that holds it. The `for last` loop leaves `last` as the
// final argument, or empty when there is none. Every run appends one log line: the name, then each
// argument in angle brackets. The script takes `answers/<n>@<last>` only when that key's `.rc`
// file exists, and `answers/<n>` otherwise. A missing file means no sleep, no output or exit 0.
// Absolute paths are needed because PATH holds only this directory.
const char* const FAKE_SCRIPT = R"sh(#!/bin/sh
d=${0%/*}; n=${0##*/}
last=
for last; do :; done
{ printf '%s' "$n"; for a in "$@"; do printf ' <%s>' "$a"; done; printf '\n'; } >> "$d/calls.log"
k="$d/answers/$n"
[ -e "$d/answers/$n@$last.rc" ] && k="$d/answers/$n@$last"
[ -e "$k.sleep" ] && /bin/sleep "$(/bin/cat "$k.sleep")"
[ -e "$k.out" ] && /bin/cat "$k.out"
[ -e "$k.err" ] && /bin/cat "$k.err" >&2
[ -e "$k.rc" ] && exit "$(/bin/cat "$k.rc")"
exit 0
)sh";

// Each test gets a new temporary directory holding the script, its symlinks, the answer files and
// the call log. PATH and USER are replaced for the test and put back in TearDown.
class FakeSlurm : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kelvane-fake-slurm-XXXXXX";
        // A failed ASSERT in SetUp ends the test before anything runs against an unset `dir_`.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directory(dir_ / "answers");
        // The temporary ofstream is flushed and closed at the end of this statement, so the script
        // is complete before its permissions change and before any run.
        std::ofstream(dir_ / "fake") << FAKE_SCRIPT;
        // owner_all replaces the mode with read, write and execute for the owner only, which is
        // enough to exec it.
        fs::permissions(dir_ / "fake", fs::perms::owner_all);
        // Besides the Slurm tools, `df` serves the filesystem queries, `ssh` the remote GPU
        // queries, and `nvidia-smi` and `gpu-query` the local GPU commands.
        for (const char* name : {"squeue", "sinfo", "sacct", "sstat", "scontrol", "scancel", "sbatch", "df", "ssh",
                                 "nvidia-smi", "gpu-query"})
            fs::create_symlink(dir_ / "fake", dir_ / name);
        // The values are saved before they are overwritten so TearDown can restore them. USERNAME
        // is saved as well, because CurrentUserFromTheEnvironment sets and unsets it.
        save_env("PATH");
        save_env("USER");
        save_env("USERNAME");
        // With this directory as the whole PATH, every tool RealSlurm runs by name resolves to a
        // symlink here. A removed symlink turns into a command that is not found, which the tests
        // see as rc 127.
        setenv("PATH", dir_.c_str(), 1);
        // Setting USER to root is why the default job list asks `squeue -u root`.
        setenv("USER", "root", 1);
    }
    // Restoring a saved nullopt unsets the variable, so a variable that was absent before the test
    // is absent again afterwards.
    void TearDown() override {
        for (const auto& [name, value] : saved_env_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        // The error_code overload keeps remove_all from throwing inside TearDown when removal
        // fails.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // What `name` answers; with `last_arg`, only when that is its last argument.
    void answer(const std::string& name, const std::string& out, int rc = 0, const std::string& err = "",
                const std::string& last_arg = "") {
        // The key matches the script's `$n@$last` lookup. For example, `answer("scontrol", out, 0,
        // "", "--json")` writes `scontrol@--json.*`, and the script uses those files only when
        // scontrol's last argument is `--json`.
        std::string key = last_arg.empty() ? name : name + "@" + last_arg;
        std::ofstream(dir_ / "answers" / (key + ".out")) << out;
        std::ofstream(dir_ / "answers" / (key + ".err")) << err;
        // The `.rc` file is written even for rc 0, because its presence is what makes the script
        // pick a keyed answer. All three files are rewritten on each call, so nothing is left over
        // from the previous answer of that key.
        std::ofstream(dir_ / "answers" / (key + ".rc")) << rc;
    }
    // The sleep file is only written under the plain name, so it applies when the unkeyed answer
    // is chosen. It stays in place until it is removed.
    void hang(const std::string& name, int secs) { std::ofstream(dir_ / "answers" / (name + ".sleep")) << secs; }
    // Removing the symlink makes later runs of that name fail as not found, while the other
    // commands keep working.
    void remove_command(const std::string& name) { fs::remove(dir_ / name); }

    // Every command run since the last call, as "name <arg> <arg>...".
    Lines take_calls() {
        // When no command has run there is no log, the stream fails, and the result is empty.
        Lines lines;
        std::ifstream in(dir_ / "calls.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // The log is deleted after reading, so each check sees only the commands run since the
        // previous one.
        fs::remove(dir_ / "calls.log");
        return lines;
    }

    fs::path dir_;
    // This object runs nvidia-smi for GPU load and gives each command a 5-second time-out. The
    // tests that check a time-out, or what an object remembers across polls, build their own
    // RealSlurm instead.
    RealSlurm slurm_{{"nvidia-smi"}, 5};

private:
    // An unset variable is saved as nullopt and not as an empty string, so TearDown can tell
    // unsetting apart from setting "".
    void save_env(const char* name) {
        const char* v = std::getenv(name);
        saved_env_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// The table shows the order of choice: USER when it is set and readable, then USERNAME, then the
// password entry for the real user id. An empty USER is still taken as it is. A value with a byte
// such as \xff is passed over.
TEST_F(FakeSlurm, CurrentUserFromTheEnvironment) {
    struct Case {
        std::optional<std::string> user, username;
        std::string want;
    };
    // Neither variable usable: the password database's name for the real
    // user id (not "unknown").
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const std::string own = entry->pw_name;
    // If the account itself were named "unknown", the fallback cases could not be told apart from
    // a default value.
    ASSERT_NE(own, "unknown");
    const std::vector<Case> cases = {
        {"alice", "bob", "alice"},     {std::nullopt, "bob", "bob"}, {"", "bob", ""},
        {"al\xff", "bob", "bob"},      {std::nullopt, "b\xc3", own}, {std::nullopt, std::nullopt, own},
        {"al\xff", std::nullopt, own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // Both variables are set or unset in every case, so nothing carries over from the case
        // before. The structured binding takes copies of the pairs from the initializer list.
        for (auto [name, value] : {std::pair{"USER", c.user}, std::pair{"USERNAME", c.username}}) {
            if (value) setenv(name, value->c_str(), 1);
            else unsetenv(name);
        }
        EXPECT_EQ(slurm_.current_user(), c.want);
    }
    // The user comes from the environment alone, so no command runs.
    EXPECT_TRUE(take_calls().empty());
    EXPECT_TRUE(slurm_.is_live());
}

TEST_F(FakeSlurm, ClusterName) {
    // The cluster name is read from the `scontrol show config` text in the fixture.
    answer("scontrol", read_fixture("slurm22/scontrol-show-config.out"));
    EXPECT_EQ(slurm_.cluster_name(), "testcluster");
    EXPECT_EQ(take_calls(), Lines{"scontrol <show> <config>"});
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);

    // On failure the name falls back to "unknown". The message joins the tool's name, its rc and
    // its standard error, with the leading spaces and the trailing line feed removed.
    answer("scontrol", "", 1, "  slurm_load_ctl_conf error: Unable to contact slurm controller\n");
    EXPECT_EQ(slurm_.cluster_name(), "unknown");
    EXPECT_EQ(slurm_.take_last_error(),
              "scontrol failed (rc=1): slurm_load_ctl_conf error: Unable to contact slurm controller");
    // take_last_error hands over the message and clears it, so a second call finds nothing.
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
}

// A failed query shows as a row count of none. The expected message is either the runner's text or
// a note that names the Slurm version the JSON form needs.
TEST_F(FakeSlurm, ListJobs) {
    struct Case {
        const char* name;
        std::optional<std::string> user;
        std::string out;
        int rc;
        std::string err;
        std::optional<size_t> jobs;  // none: the query failed
        std::string call;
        std::optional<std::string> message;
    };
    // The same answer gives 15 rows for root and 1 for alice, so the count depends on the user
    // asked for and not only on squeue's output.
    const std::string fixture = read_fixture("slurm22/squeue-json.out");
    // The rules traced by these cases: exit 0 with an `error:` line on standard error fails, with
    // that line as the message. A non-empty JSON "errors" array fails as "squeue: " plus each
    // entry's text joined by "; ". An entry without readable text is shown as its compact JSON,
    // such as `{"error":""}` or 7. A "jobs" value that is not a list gives zero rows and no
    // failure.
    const std::vector<Case> cases = {
        {"the current user's jobs only", std::nullopt, fixture, 0, "", 15, "squeue <-u> <root> <--json>", std::nullopt},
        {"another user", "alice", fixture, 0, "", 1, "squeue <-u> <alice> <--json>", std::nullopt},
        {"a user name that looks like an option stays one argument", "-x", R"({"jobs": []})", 0, "", 0,
         "squeue <-u> <-x> <--json>", std::nullopt},
        {"not JSON", std::nullopt, "JOBID PARTITION\n", 0, "", std::nullopt, "squeue <-u> <root> <--json>",
         "squeue --json returned non-JSON output \u2014 Slurm >= 20.11 with JSON support required"},
        {"JSON of another shape", std::nullopt, R"({"jobs": 3})", 0, "", 0, "squeue <-u> <root> <--json>",
         std::nullopt},
        {"invalid UTF-8 in a job name is replaced, not refused", std::nullopt,
         "{\"jobs\": [{\"job_id\": 5, \"name\": \"a\xff\"}]}", 0, "", 1, "squeue <-u> <root> <--json>", std::nullopt},
        {"no JSON support", std::nullopt, "", 1, "squeue: Unrecognized Option '--json'\n", std::nullopt,
         "squeue <-u> <root> <--json>", "squeue --json unsupported \u2014 Slurm >= 20.11 with JSON support required"},
        {"other failure", std::nullopt, "", 1, "squeue: error: Invalid user: root\n", std::nullopt,
         "squeue <-u> <root> <--json>", "squeue failed (rc=1): squeue: error: Invalid user: root"},
        // Exit status 0 with an error: the rows are not to be trusted.
        {"an unknown user on 22.05: other users' jobs and an error line", "nosuchuser",
         read_fixture("slurm22/squeue-json-unknown-user.out"), 0, read_fixture("slurm22/squeue-json-unknown-user.err"),
         std::nullopt, "squeue <-u> <nosuchuser> <--json>", "squeue: error: Invalid user: nosuchuser"},
        {"an unknown user on 24.11: no jobs and an error line", "nosuchuser",
         read_fixture("slurm24/squeue-json-unknown-user.out"), 0, read_fixture("slurm24/squeue-json-unknown-user.err"),
         std::nullopt, "squeue <-u> <nosuchuser> <--json>", "squeue: error: Invalid user: nosuchuser"},
        {"an error in the answer, 22.05 shape", std::nullopt, read_fixture("slurm22/squeue-json-errors.out"), 0, "",
         std::nullopt, "squeue <-u> <root> <--json>", "squeue: Invalid user id"},
        {"an error in the answer, 24.11 shape", std::nullopt, read_fixture("slurm24/squeue-json-errors.out"), 0, "",
         std::nullopt, "squeue <-u> <root> <--json>", "squeue: Unable to query jobs"},
        {"errors without a message, and one told by its text", std::nullopt,
         R"({"jobs": [], "errors": [{"error": ""}, 7, {"description": "lost"}]})", 0, "", std::nullopt,
         "squeue <-u> <root> <--json>", "squeue: {\"error\":\"\"}; 7; lost"},
        {"an empty errors array and warnings are no failure", std::nullopt,
         read_fixture("slurm24/squeue-json-unknown-user.out"), 0, "", 0, "squeue <-u> <root> <--json>", std::nullopt},
        {"standard error without an error line is no failure", std::nullopt, fixture, 0,
         "squeue: warning: something to know\n", 15, "squeue <-u> <root> <--json>", std::nullopt},
    };
    // Each case rewrites all three answer files for squeue, so the rc and standard error of one
    // case never leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer("squeue", c.out, c.rc, c.err);
        // row_count yields none when list_jobs fails, and the row count otherwise.
        EXPECT_EQ(row_count(slurm_.list_jobs(c.user)), c.jobs);
        EXPECT_EQ(take_calls(), Lines{c.call});
        EXPECT_EQ(slurm_.take_last_error(), c.message);
    }
}

// An answer the windowed read cannot follow (simdjson refuses an integer
// wider than 64 bits; the tree reader takes it) is asked for again and
// read whole; a failure of that second run is reported as any other.
TEST_F(FakeSlurm, ListJobsReadsAgainWholeWhatTheWindowCannotFollow) {
    // The wide number goes just before the last "job_id" key, so it lands inside the last job
    // object.
    std::string answer_text = read_fixture("slurm22/squeue-json.out");
    answer_text.insert(answer_text.rfind("\"job_id\""), "\"wide\": 123456789012345678901234567890, ");
    answer("squeue", answer_text);
    EXPECT_EQ(row_count(slurm_.list_jobs(std::nullopt)), 15u);
    // Two identical runs show the sequence: the windowed read gave up, and squeue was run again to
    // read its answer whole.
    EXPECT_EQ(take_calls(), (Lines{"squeue <-u> <root> <--json>", "squeue <-u> <root> <--json>"}));
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);

    // A usual answer after it is read through the window again.
    answer("squeue", read_fixture("slurm22/squeue-json.out"));
    // One run here shows that falling back to the whole read applies to that one answer and is not
    // remembered.
    EXPECT_EQ(row_count(slurm_.list_jobs(std::nullopt)), 15u);
    EXPECT_EQ(take_calls(), Lines{"squeue <-u> <root> <--json>"});
}

TEST_F(FakeSlurm, ListPartitions) {
    // The asterisk sinfo puts after a partition name is dropped from the listed name.
    answer("sinfo", "debug*\nlong\n");
    EXPECT_EQ(slurm_.list_partitions(), (Lines{"debug", "long"}));
    EXPECT_EQ(take_calls(), Lines{"sinfo <-h> <-o> <%P>"});
    // With an empty standard error, the message ends right after the colon and its space.
    answer("sinfo", "", 1, "");
    EXPECT_EQ(slurm_.list_partitions(), Lines{});
    EXPECT_EQ(slurm_.take_last_error(), "sinfo failed (rc=1): ");
}

// The cases compare what validate_job_id accepts with what the job commands are sent. The two can
// differ: a throttle is refused by the validator but cut from the commands, and some ids the
// validator accepts are still refused before any command runs.
TEST_F(FakeSlurm, JobIdsAreCheckedBeforeAnyCommand) {
    struct Case {
        std::string id;
        std::optional<std::string> valid;  // validate_job_id; none: refused
        std::optional<std::string> sent;   // what the job commands receive; none: nothing runs
        std::string detail;                // what scontrol show job receives
        std::string refusal = "";          // the message of a refused id; "": not a job id
    };
    // This builds the expected expansion of 3-199:2, which is the 99 odd tasks from 3 to 199:
    // "82_[3,5,...,199]".
    std::string every_other = "82_[3";
    for (int task = 5; task <= 199; task += 2) {
        every_other += ',';
        every_other += std::to_string(task);
    }
    every_other += "]";
    // The detail call always gets the first task as written (10_[5,1] asks for 10_5, not 10_1).
    // Stepped ranges are expanded into lists, while unstepped ranges stay as ranges:
    // 82_[2,5-10:2,20-21] becomes 82_[2,5,7,9,20-21]. A refusal quotes the id without its
    // throttle, as in 0_[1%2], which is quoted as 0_[1].
    const std::vector<Case> cases = {
        {"42", "42", "42", "42"},
        {"  42\t", "42", "42", "42"},
        {"10_2", "10_2", "10_2", "10_2"},
        {"10_[3-20]", "10_[3-20]", "10_[3-20]", "10_3"},
        {"10_[7]", "10_[7]", "10_[7]", "10_7"},
        {"10_[1,3,5-9]", "10_[1,3,5-9]", "10_[1,3,5-9]", "10_1"},
        // The throttle squeue shows is left out of the commands.
        {"326_[3-20%2]", std::nullopt, "326_[3-20]", "326_3"},
        {" 326_[12%10] ", std::nullopt, "326_[12]", "326_12"},
        {"", std::nullopt, std::nullopt, ""},
        {" ", std::nullopt, std::nullopt, ""},
        {"+42", std::nullopt, std::nullopt, ""},
        {"4.2", std::nullopt, std::nullopt, ""},
        {"abc", std::nullopt, std::nullopt, ""},
        {"-1", std::nullopt, std::nullopt, ""},
        {"1_", std::nullopt, std::nullopt, ""},
        {"_1", std::nullopt, std::nullopt, ""},
        {"1_2_3", std::nullopt, std::nullopt, ""},
        {"1 2", std::nullopt, std::nullopt, ""},
        {"42\n--all", std::nullopt, std::nullopt, ""},
        {"10_[]", std::nullopt, std::nullopt, ""},
        {"10_[3-]", std::nullopt, std::nullopt, ""},
        {"10_[-3]", std::nullopt, std::nullopt, ""},
        {"10_[3,]", std::nullopt, std::nullopt, ""},
        {"10_[3-20", std::nullopt, std::nullopt, ""},
        {"10_3-20", std::nullopt, std::nullopt, ""},
        {"10_[3-20]x", std::nullopt, std::nullopt, ""},
        {"10_[a]", std::nullopt, std::nullopt, ""},
        {"10_[3-20%]", std::nullopt, std::nullopt, ""},
        {"10_[%2]", std::nullopt, std::nullopt, ""},
        {"10_[3-20%2%2]", std::nullopt, std::nullopt, ""},
        {"10_[3-20]%2", std::nullopt, std::nullopt, ""},
        {"10%2", std::nullopt, std::nullopt, ""},
        {"10_[1-2],11", std::nullopt, std::nullopt, ""},
        // Only ASCII digits make an id: Arabic-Indic, full-width and other
        // scripts' digits are refused wherever they stand.
        {"\u0664\u0662", std::nullopt, std::nullopt, ""},
        {"\uFF14\uFF12", std::nullopt, std::nullopt, ""},
        {"4\u0662", std::nullopt, std::nullopt, ""},
        {"\u096A\u0968", std::nullopt, std::nullopt, ""},
        {"10_\u0662", std::nullopt, std::nullopt, ""},
        {"10_[\uFF11-3]", std::nullopt, std::nullopt, ""},
        {"10_[1,\u0663]", std::nullopt, std::nullopt, ""},
        {"326_[3-20%\uFF12]", std::nullopt, std::nullopt, ""},
        // Stepped remainders: both Slurm versions refuse ":step" in the
        // commands' ids, so the tasks are listed.
        {"82_[1-9:2]", "82_[1-9:2]", "82_[1,3,5,7,9]", "82_1"},
        {"82_[1-9:2%5]", std::nullopt, "82_[1,3,5,7,9]", "82_1"},
        {"82_[2,5-10:2,20-21]", "82_[2,5-10:2,20-21]", "82_[2,5,7,9,20-21]", "82_2"},
        {"82_[3-3:4]", "82_[3-3:4]", "82_[3]", "82_3"},
        {"82_[3-199:2%5]", std::nullopt, every_other, "82_3"},
        {"82_[1-9:0]", "82_[1-9:0]", std::nullopt, "", "Not a job id: \"82_[1-9:0]\" (1-9:0: a step is at least 1)"},
        {"82_[9-1:2]", "82_[9-1:2]", std::nullopt, "", "Not a job id: \"82_[9-1:2]\" (9-1:2: a range runs upwards)"},
        {"82_[1:2]", std::nullopt, std::nullopt, ""},
        {"82_[1-9:]", std::nullopt, std::nullopt, ""},
        {"82_[1-9:2:2]", std::nullopt, std::nullopt, ""},
        {"82_[1-40000:2]", "82_[1-40000:2]", std::nullopt, "",
         "Job 82_[1-40000:2] names more than 10000 array tasks to list one by one"},
        // Numbers no job or task can have: Slurm's are 32-bit, and a range
        // runs upwards. Task 0 is an array's first.
        {"10_[0]", "10_[0]", "10_[0]", "10_0"},
        {"10_[5,1]", "10_[5,1]", "10_[5,1]", "10_5"},
        {"4294967293_4294967293", "4294967293_4294967293", "4294967293_4294967293", "4294967293_4294967293"},
        {"10_[5-1]", "10_[5-1]", std::nullopt, "", "Not a job id: \"10_[5-1]\" (5-1: a range runs upwards)"},
        {"10_[0-18446744073709551615:1,5-25:2]", "10_[0-18446744073709551615:1,5-25:2]", std::nullopt, "",
         "Not a job id: \"10_[0-18446744073709551615:1,5-25:2]\" (0-18446744073709551615:1: task numbers stop at "
         "4294967293)"},
        {"10_[4294967295]", "10_[4294967295]", std::nullopt, "",
         "Not a job id: \"10_[4294967295]\" (4294967295: task numbers stop at 4294967293)"},
        {"10_4294967294", "10_4294967294", std::nullopt, "",
         "Not a job id: \"10_4294967294\" (4294967294: task numbers stop at 4294967293)"},
        {"0", "0", std::nullopt, "", "Not a job id: \"0\" (0: job numbers run from 1 to 4294967293)"},
        {"0_[1%2]", std::nullopt, std::nullopt, "",
         "Not a job id: \"0_[1]\" (0: job numbers run from 1 to 4294967293)"},
        {"18446744073709551615", "18446744073709551615", std::nullopt, "",
         "Not a job id: \"18446744073709551615\" (18446744073709551615: job numbers run from 1 to 4294967293)"},
    };
    // Empty answers with exit 0 let every command run. job_detail still gives none because "" is
    // not JSON, and job_stats gives none because sstat printed nothing.
    answer("scancel", "");
    answer("scontrol", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(validate_job_id(c.id), c.valid);
        // An id counts as usable only if the commands would be sent something, which is a
        // different test from the validator's answer.
        const bool ok = c.sent.has_value();
        EXPECT_EQ(slurm_.cancel_job(c.id), ok);
        EXPECT_EQ(slurm_.hold_job(c.id), ok);
        EXPECT_EQ(slurm_.release_job(c.id), ok);
        EXPECT_EQ(slurm_.job_detail(c.id), std::nullopt);  // "" is not JSON
        EXPECT_EQ(slurm_.job_stats(c.id), std::nullopt);
        if (ok) {
            const std::string& id = *c.sent;
            // sstat runs twice because the job step printed nothing and the batch step is asked
            // next.
            EXPECT_EQ(take_calls(),
                      (Lines{"scancel <-v> <" + id + ">", "scontrol <hold> <" + id + ">",
                             "scontrol <release> <" + id + ">", "scontrol <show> <job> <" + c.detail + "> <--json>",
                             "sstat <-n> <-P> <--format=AveCPU,MaxRSS,MaxVMSize> <-j> <" + id + ">",
                             "sstat <-n> <-P> <--format=AveCPU,MaxRSS,MaxVMSize> <-j> <" + id + ".batch>"}));
            // Neither the empty detail nor the empty statistics leave a message, so an accepted id
            // ends with none.
            EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
        } else {
            // A refused id must reach no command at all, so the log stays empty.
            EXPECT_EQ(take_calls(), Lines{});
            // A refused id says why (the detail asked last).
            const std::string trimmed(text::trim(c.id));
            EXPECT_EQ(slurm_.take_last_error(),
                      c.refusal.empty() ? "Not a job id: " + text::quoted(trimmed) : c.refusal);
        }
    }
}

// scancel exits 0 when Slurm refuses to signal a job (22.05 with the
// internal number of an array task); only its standard error tells, when
// it is asked to be verbose.
TEST_F(FakeSlurm, CancelFailsOnAnErrorLineDespiteExitZero) {
    // With rc 0, any line of standard error that begins with `error:`, alone or after `scancel: `,
    // is a failure. Spaces and carriage returns around the line are stripped, and the first such
    // line becomes the message. With a non-zero rc, the whole standard error follows "scancel
    // failed (rc=N): ".
    struct Case {
        const char* name;
        int rc;
        std::string err;
        bool ok;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases = {
        {"silent success", 0, "", true, std::nullopt},
        {"verbose success", 0, "scancel: Terminating job 55_[18-20]\n", true, std::nullopt},
        {"refused id", 0, "scancel: error: Kill job error on job id 315: Invalid job id specified\n", false,
         "scancel: error: Kill job error on job id 315: Invalid job id specified"},
        {"error after other lines", 0,
         "scancel: Terminating job 5\r\n  scancel: error: Kill job error on job id 5: Job/step already completing or "
         "completed  \nscancel: error: second\n",
         false, "scancel: error: Kill job error on job id 5: Job/step already completing or completed"},
        {"a bare error line", 0, "error: Invalid range\n", false, "error: Invalid range"},
        {"other messages are no failure", 0, "scancel: Terminating job 5\nscancel: warning: slow\n", true,
         std::nullopt},
        {"exit status 1", 1, "scancel: error: Invalid job id abc\n", false,
         "scancel failed (rc=1): scancel: error: Invalid job id abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer("scancel", "", c.rc, c.err);
        EXPECT_EQ(slurm_.cancel_job("315"), c.ok);
        // `-v` is always passed, because without it scancel would not print the error line this
        // check relies on.
        EXPECT_EQ(take_calls(), Lines{"scancel <-v> <315>"});
        EXPECT_EQ(slurm_.take_last_error(), c.message);
    }
}

TEST_F(FakeSlurm, JobControlFailures) {
    // A standard error of several lines keeps its inner line feed in the message. Only the final
    // line feed is removed.
    answer("scontrol", "", 1,
           "Invalid job id specified for job 999999\nslurm_suspend error: Invalid job id specified\n");
    EXPECT_FALSE(slurm_.hold_job("999999"));
    EXPECT_EQ(slurm_.take_last_error(),
              "scontrol failed (rc=1): Invalid job id specified for job 999999\n"
              "slurm_suspend error: Invalid job id specified");
    EXPECT_FALSE(slurm_.release_job("999999"));
    EXPECT_TRUE(slurm_.take_last_error().has_value());
    // Without the symlink, scancel cannot be found, and the message reports rc 127 and "command
    // not found".
    remove_command("scancel");
    EXPECT_FALSE(slurm_.cancel_job("5"));
    EXPECT_EQ(slurm_.take_last_error(), "scancel failed (rc=127): scancel: command not found");
}

TEST_F(FakeSlurm, JobDetail) {
    answer("scontrol", read_fixture("slurm24/scontrol-show-job-json.out"));
    auto detail = slurm_.job_detail("6");
    ASSERT_TRUE(detail.has_value());
    // The detail is the job's JSON object, so its fields are read by key.
    EXPECT_EQ((*detail)["job_id"], 6);

    // Every task of the array comes back: the asked one is chosen.
    answer("scontrol", read_fixture("slurm24/scontrol-show-job-json-array-remainder.out"));
    struct Case {
        std::string id, call;
        uint64_t job;
    };
    // A remainder id asks scontrol for its first task (52_3), yet the record chosen is job 52, the
    // remainder itself, not the task with job_id 54 or 53.
    const std::vector<Case> cases = {
        {"52_2", "scontrol <show> <job> <52_2> <--json>", 54},
        {"52_1", "scontrol <show> <job> <52_1> <--json>", 53},
        {"52_[3-20%2]", "scontrol <show> <job> <52_3> <--json>", 52},
    };
    // This clears the log of the earlier single-job call, so each case sees only its own call.
    take_calls();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        detail = slurm_.job_detail(c.id);
        ASSERT_TRUE(detail.has_value());
        EXPECT_EQ((*detail)["job_id"], c.job);
        EXPECT_EQ(take_calls(), Lines{c.call});
    }

    // 24.11 answers an id it has forgotten with an empty list and exit 0.
    answer("scontrol", read_fixture("slurm24/scontrol-show-job-json-unknown.out"));
    // An empty job list with exit 0 is read as a forgotten job, and the message names the id.
    EXPECT_EQ(slurm_.job_detail("999999"), std::nullopt);
    EXPECT_EQ(slurm_.take_last_error(), "Job 999999 is no longer known to the controller");
    // Output that is not a job list says nothing of the job.
    answer("scontrol", "garbage");
    EXPECT_EQ(slurm_.job_detail("999999"), std::nullopt);
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
}

TEST_F(FakeSlurm, JobDetailFromTheTextFormWhereJsonIsRefused) {
    const std::string refused =
        "scontrol: unrecognized option '--json'\nTry \"scontrol --help\" for more information\n";
    // The answers are keyed by last argument: `--json` picks the JSON answer and `6` picks the
    // text one, so both forms can be set up at once.
    const std::string json_call = "scontrol <show> <job> <6> <--json>", text_call = "scontrol <show> <job> <6>";
    struct Case {
        const char* name;
        int json_rc;
        std::string json_out, json_err;
        int text_rc;
        std::string text_out, text_err;
        std::optional<std::string> name_read;  // the detail's "name"; none: no detail
        std::optional<std::string> message;
        Lines first_calls, later_calls;  // the first poll, then each one after it
    };
    // Only the "unrecognized option '--json'" refusal makes the object switch to the text form for
    // good. Any other JSON failure is reported, the text form is not tried, and the next poll asks
    // for JSON again.
    const std::vector<Case> cases = {
        {"22.05: the text form, no message, --json never asked again",
         1,
         "",
         refused,
         0,
         read_fixture("slurm22/scontrol-show-job-text.out"),
         "",
         "sleeper",
         std::nullopt,
         {json_call, text_call},
         {text_call}},
        {"22.05 no longer knows the job: said plainly, with Slurm's words",
         1,
         "",
         refused,
         1,
         "",
         "slurm_load_jobs error: Invalid job id specified\n",
         std::nullopt,
         "Job 6 is no longer known to the controller (slurm_load_jobs error: Invalid job id specified)",
         {json_call, text_call},
         {text_call}},
        {"the text form's other failures keep the runner's message",
         1,
         "",
         refused,
         1,
         "",
         "slurm_load_jobs error: Unable to contact slurm controller (connect failure)\n",
         std::nullopt,
         "scontrol failed (rc=1): slurm_load_jobs error: Unable to contact slurm controller (connect failure)",
         {json_call, text_call},
         {text_call}},
        {"a text answer without the job",
         1,
         "",
         refused,
         0,
         "\n",
         "",
         std::nullopt,
         "Job 6 is no longer known to the controller",
         {json_call, text_call},
         {text_call}},
        {"24.11: JSON only",
         0,
         read_fixture("slurm24/scontrol-show-job-json.out"),
         "",
         0,
         "",
         "",
         "sleeper",
         std::nullopt,
         {json_call},
         {json_call}},
        {"another failure is reported and JSON asked again",
         1,
         "",
         "slurm_load_jobs error: Unable to contact slurm controller (connect failure)\n",
         0,
         read_fixture("slurm22/scontrol-show-job-text.out"),
         "",
         std::nullopt,
         "scontrol failed (rc=1): slurm_load_jobs error: Unable to contact slurm controller (connect failure)",
         {json_call},
         {json_call}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object per case, because whether JSON was refused is remembered by each RealSlurm
        // across polls.
        RealSlurm slurm({"nvidia-smi"}, 5);
        answer("scontrol", c.json_out, c.json_rc, c.json_err, "--json");
        answer("scontrol", c.text_out, c.text_rc, c.text_err, "6");
        // Three polls: the first shows the switch to the text form, and the later ones show
        // whether it is kept.
        for (int poll = 0; poll < 3; ++poll) {
            SCOPED_TRACE(poll);
            auto detail = slurm.job_detail("6");
            // The detail's "name" is compared, whichever form it was read from. The text fixture
            // and the JSON fixture both name the job "sleeper".
            EXPECT_EQ(detail ? std::optional<std::string>((*detail)["name"]) : std::nullopt, c.name_read);
            EXPECT_EQ(slurm.take_last_error(), c.message);
            EXPECT_EQ(take_calls(), poll == 0 ? c.first_calls : c.later_calls);
        }
    }
}

// The script a job ran comes back as its bytes, so that a resubmission can
// tell a script it cannot keep; none when Slurm holds none.
TEST_F(FakeSlurm, BatchScriptComesBackByteForByte) {
    // Even a failed run yields an empty optional and not an error, so only a runner failure makes
    // the Result itself an error.
    struct Case {
        std::string out;
        int rc;
        std::optional<std::string> script;
    };
    // Bytes that are not UTF-8 and a bare carriage return come back unchanged. Empty output, or rc
    // 1 with output, both mean the script is not held.
    const Case cases[] = {
        {"#!/bin/sh\necho \xff\xfe caf\xc3\xa9\n", 0, "#!/bin/sh\necho \xff\xfe caf\xc3\xa9\n"},
        {"#!/bin/sh\necho a\rb\n", 0, "#!/bin/sh\necho a\rb\n"},
        {"", 0, std::nullopt},
        {"#!/bin/sh\n", 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.out));
        answer("scontrol", c.out, c.rc);
        const auto read = slurm_.batch_script("7");
        // The Result must hold a value. On failure the message is printed to make the reason
        // plain.
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.script);
        // The last argument `-` asks scontrol to write the script to standard output.
        EXPECT_EQ(take_calls(), Lines{"scontrol <write> <batch_script> <7> <->"});
    }
}

// A script is read up to the size a script file may have; past it, or
// when scontrol did not run to its end, the read fails with the reason,
// which a script Slurm no longer holds (none) does not.
TEST_F(FakeSlurm, BatchScriptPastTheFileLimitIsAnError) {
    // A 1-second time-out keeps the hanging case short.
    RealSlurm quick({"nvidia-smi"}, 1);
    const std::string head = "#!/bin/sh\n";
    struct Case {
        const char* name;
        std::string out;
        int rc;
        bool hangs;
        Result<std::optional<std::string>> want;
    };
    // The bound is exact: MAX_SCRIPT_BYTES bytes are read in full, and one more byte fails. The
    // message states the limit as 4 MiB.
    const std::vector<Case> cases = {
        {"as large as a script file may be", head + std::string(MAX_SCRIPT_BYTES - head.size(), '#'), 0, false,
         head + std::string(MAX_SCRIPT_BYTES - head.size(), '#')},
        {"one byte more", head + std::string(MAX_SCRIPT_BYTES + 1 - head.size(), '#'), 0, false,
         failure("its script is too large (over 4 MiB)")},
        {"far larger", head + std::string(6 * MAX_SCRIPT_BYTES, '#'), 0, false,
         failure("its script is too large (over 4 MiB)")},
        {"timed out", head, 0, true, failure("scontrol timed out after 1s")},
        {"no longer held", "", 1, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Standard error carries text only in the rc 1 case, and even there the outcome is none
        // and not an error.
        answer("scontrol", c.out, c.rc, c.rc ? "scontrol: error: Invalid job id specified\n" : "");
        std::error_code ignored;
        // The sleep file from the hanging case would otherwise make the later "no longer held"
        // case hang too. The error_code overload tolerates the file being absent.
        fs::remove(dir_ / "answers" / "scontrol.sleep", ignored);
        if (c.hangs) hang("scontrol", 3);
        EXPECT_EQ(quick.batch_script("7"), c.want);
    }
}

// Each directive is passed as `--key=value`, or as `--key` when its value is empty. A value with a
// space stays one argument. A path starting with "-" gets "./" in front so sbatch does not take it
// for an option.
TEST_F(FakeSlurm, SubmitJob) {
    struct Case {
        const char* name;
        std::string path;
        DirectiveMap directives;
        std::string out;
        int rc;
        std::string err;
        Result<std::string> want;
        Lines calls;
    };
    // The job id is the last word of the output. With `--parsable`, the part before ";" is taken
    // (92;testcluster gives 92). Without it the word is kept whole ("b;c"). Unsafe keys and values
    // are refused before sbatch runs, so those cases expect no call.
    const std::vector<Case> cases = {
        {"value and answer",
         "/tmp/job.sh",
         {{"job-name", "x y"}},
         "Submitted batch job 42\n",
         0,
         "",
         Result<std::string>("42"),
         {"sbatch <--job-name=x y> </tmp/job.sh>"}},
        {"flag option",
         "job.sh",
         {{"hold", ""}},
         "Submitted batch job 7",
         0,
         "",
         Result<std::string>("7"),
         {"sbatch <--hold> <job.sh>"}},
        {"answer naming the cluster",
         "job.sh",
         {{"clusters", "testcluster"}},
         "Submitted batch job 91 on cluster testcluster\n",
         0,
         "",
         Result<std::string>("91"),
         {"sbatch <--clusters=testcluster> <job.sh>"}},
        {"parsable answer with the cluster",
         "job.sh",
         {{"parsable", ""}},
         "92;testcluster\n",
         0,
         "",
         Result<std::string>("92"),
         {"sbatch <--parsable> <job.sh>"}},
        {"last word whatever it is",
         "job.sh",
         {},
         "a\n  b;c \n",
         0,
         "",
         Result<std::string>("b;c"),
         {"sbatch <job.sh>"}},
        {"path that looks like an option",
         "-job.sh",
         {},
         "1\n",
         0,
         "",
         Result<std::string>("1"),
         {"sbatch <./-job.sh>"}},
        {"empty path", "", {}, "1\n", 0, "", Result<std::string>("1"), {"sbatch <>"}},
        {"refused",
         "job.sh",
         {{"partition", "nosuch"}},
         "",
         1,
         "sbatch: error: invalid partition specified: nosuch\n",
         failure("sbatch failed (rc=1): sbatch: error: invalid partition specified: nosuch"),
         {"sbatch <--partition=nosuch> <job.sh>"}},
        {"no word printed",
         "job.sh",
         {},
         " \n",
         0,
         "",
         failure("Unexpected sbatch output: \" \\n\""),
         {"sbatch <job.sh>"}},
        {"key with a space", "job.sh", {{"bad key", "1"}}, "", 0, "", failure("Unsafe parameter key: \"bad key\""), {}},
        {"key beginning with a digit",
         "job.sh",
         {{"1abc", ""}},
         "",
         0,
         "",
         failure("Unsafe parameter key: \"1abc\""),
         {}},
        {"key beginning with a dash", "job.sh", {{"-x", ""}}, "", 0, "", failure("Unsafe parameter key: \"-x\""), {}},
        {"value with a line feed",
         "job.sh",
         {{"comment", "a\nb"}},
         "",
         0,
         "",
         failure("Parameter value contains invalid characters: \"a\\nb\""),
         {}},
        {"value with a carriage return",
         "job.sh",
         {{"comment", "a\rb"}},
         "",
         0,
         "",
         failure("Parameter value contains invalid characters: \"a\\rb\""),
         {}},
        {"value with a NUL",
         "job.sh",
         {{"comment", std::string("a\0b", 3)}},
         "",
         0,
         "",
         failure("Parameter value contains invalid characters: \"a\\0b\""),
         {}},
    };
    // The answer is rewritten for every case, including the refused ones, whose answer is never
    // read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer("sbatch", c.out, c.rc, c.err);
        const Result<std::string> got = slurm_.submit_job(c.path, c.directives);
        // Errors and values are compared separately, so a mismatch shows which side went wrong.
        EXPECT_EQ(error_of(got), error_of(c.want));
        EXPECT_EQ(got.value_or(""), c.want.value_or(""));
        EXPECT_EQ(take_calls(), c.calls);
        // submit_job reports failures only through its Result and leaves nothing for
        // take_last_error.
        EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
    }
    remove_command("sbatch");
    const Result<std::string> missing = slurm_.submit_job("job.sh", {});
    EXPECT_EQ(error_of(missing), "sbatch failed (rc=127): sbatch: command not found");
}

TEST_F(FakeSlurm, SubmitJobPassesEveryDirective) {
    answer("sbatch", "Submitted batch job 3\n");
    // The check is on each argument's presence and the path's place at the end, not on the order
    // of the directives.
    const Result<std::string> got = slurm_.submit_job("j.sh", {{"time", "10"}, {"exclusive", ""}, {"job-name", "n"}});
    EXPECT_TRUE(got.has_value());
    Lines calls = take_calls();
    ASSERT_EQ(calls.size(), 1u);
    for (const char* arg : {" <--time=10>", " <--exclusive>", " <--job-name=n>"})
        EXPECT_NE(calls[0].find(arg), std::string::npos) << calls[0];
    EXPECT_TRUE(calls[0].ends_with(" <j.sh>")) << calls[0];
}

TEST_F(FakeSlurm, PartitionInfo) {
    // The fixture's rows are split on "|", the separator the `-o` format string sets between
    // fields.
    answer("sinfo", read_fixture("slurm22/sinfo-h-o-partition-format.out"));
    auto rows = slurm_.partition_info();
    ASSERT_EQ(row_count(rows), 3u);
    EXPECT_EQ((*rows)[0].partition, "debug");
    EXPECT_EQ(take_calls(), Lines{"sinfo <-h> <-o> <%P|%a|%l|%D|%T|%N|%c|%m|%G>"});
    answer("sinfo", "", 1, "sinfo: error: Unable to contact slurm controller\n");
    EXPECT_EQ(slurm_.partition_info(), std::nullopt);
    EXPECT_EQ(slurm_.take_last_error(), "sinfo failed (rc=1): sinfo: error: Unable to contact slurm controller");
}

TEST_F(FakeSlurm, NodeInfoPrefersJsonAndFallsBackToText) {
    // The JSON call ends in `--json` and the text call ends in `nodes`, which lets the two be
    // answered differently through keyed answers.
    const std::string json_call = "scontrol <show> <nodes> <--json>";
    const std::string text_call = "scontrol <show> <nodes>";
    const std::string text = read_fixture("slurm22/scontrol-show-nodes.out");
    const std::string refused = "scontrol: unrecognized option '--json'\n";
    struct Case {
        const char* name;
        std::string json_out;
        int json_rc;
        std::string json_err;
        int text_rc;
        std::optional<size_t> nodes;  // none: the query failed
        Lines first_calls, later_calls;
        std::optional<std::string> message;
    };
    // Only a refusal of `--json`, or JSON past NODES_JSON_MOST bytes, turns the JSON call off for
    // later polls. Output that is not JSON, JSON without "nodes", and other failures fall back to
    // text and retry JSON on each poll. A "nodes" value that is not a list gives zero rows with no
    // fallback. Only the text form's own failure leaves a message.
    const std::vector<Case> cases = {
        {"JSON",
         read_fixture("slurm24/scontrol-show-nodes-json.out"),
         0,
         "",
         0,
         2,
         {json_call},
         {json_call},
         std::nullopt},
        {"empty JSON list", R"({"nodes": []})", 0, "", 0, 0, {json_call}, {json_call}, std::nullopt},
        {"nodes not a list", R"({"nodes": "x"})", 0, "", 0, 0, {json_call}, {json_call}, std::nullopt},
        {"no JSON support: never asked again", "", 1, refused, 0, 2, {json_call, text_call}, {text_call}, std::nullopt},
        {"not JSON", "NodeName=x", 0, "", 0, 2, {json_call, text_call}, {json_call, text_call}, std::nullopt},
        {"JSON without nodes",
         R"({"meta": {}})",
         0,
         "",
         0,
         2,
         {json_call, text_call},
         {json_call, text_call},
         std::nullopt},
        {"another failure: JSON asked again",
         "",
         1,
         "scontrol: error: Unable to contact slurm controller\n",
         0,
         2,
         {json_call, text_call},
         {json_call, text_call},
         std::nullopt},
        {"JSON too large to read whole: the text form, read as it comes, from then on",
         R"({"nodes": [{"name": "j1"}], "pad": ")" + std::string(NODES_JSON_MOST, ' ') + R"("})",
         0,
         "",
         0,
         2,
         {json_call, text_call},
         {text_call},
         std::nullopt},
        {"both fail",
         "",
         1,
         refused,
         1,
         std::nullopt,
         {json_call, text_call},
         {text_call},
         "scontrol failed (rc=1): down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object per case, because turning JSON off is remembered within one object.
        RealSlurm slurm({"nvidia-smi"}, 5);
        answer("scontrol", c.json_out, c.json_rc, c.json_err, "--json");
        // The text answer's standard error "down" only shows up in a message when the text form
        // fails too.
        answer("scontrol", text, c.text_rc, "down\n", "nodes");
        for (int poll = 0; poll < 2; ++poll) {
            SCOPED_TRACE(poll);
            EXPECT_EQ(row_count(slurm.node_info()), c.nodes);
            EXPECT_EQ(take_calls(), poll == 0 ? c.first_calls : c.later_calls);
            EXPECT_EQ(slurm.take_last_error(), c.message);
        }
    }
}

TEST_F(FakeSlurm, JobHistory) {
    // `-n` and `-P` ask sacct for no header and "|"-separated fields. User and start time, when
    // given, are appended as `-u` and `-S`.
    const std::string base =
        "sacct <-n> <-P> <--format=JobID,JobName,Partition,State,Elapsed,TotalCPU,MaxRSS,ExitCode>";
    answer("sacct", read_fixture("slurm22/sacct-history.out"));
    struct Case {
        std::optional<std::string> user, since;
        std::optional<std::string> call;  // none: refused, nothing run
    };
    // A user or start time that is empty, or that holds white space or ";", is refused before
    // sacct runs. A user made of letters, digits and `.@+/_-` is passed through.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, base},
        {std::nullopt, "now-7days", base + " <-S> <now-7days>"},
        {"alice", "2026-12-01T00:00:00", base + " <-u> <alice> <-S> <2026-12-01T00:00:00>"},
        {"a.b@c+d/e_f-g", std::nullopt, base + " <-u> <a.b@c+d/e_f-g>"},
        {"", std::nullopt, std::nullopt},
        {"al ice", std::nullopt, std::nullopt},
        {" alice", std::nullopt, std::nullopt},
        {"alice\n", std::nullopt, std::nullopt},
        {std::nullopt, "now-7days ", std::nullopt},
        {std::nullopt, "", std::nullopt},
        {std::nullopt, "now;rm", std::nullopt},
        {"bob", "now 7", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user.value_or("-") + " " + c.since.value_or("-"));
        auto rows = slurm_.job_history(c.user, c.since);
        if (c.call) {
            EXPECT_EQ(row_count(rows), 14u);  // the 26 fixture rows with their steps folded
            EXPECT_EQ(take_calls(), Lines{*c.call});
        } else {
            EXPECT_EQ(rows, std::nullopt);
            EXPECT_EQ(take_calls(), Lines{});
        }
        // Refused arguments give no rows and no message.
        EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
    }
    // The failure message carries sacct's rc and its trimmed standard error.
    answer("sacct", "", 1, "sacct: error: Problem talking to the database\n");
    EXPECT_EQ(slurm_.job_history(std::nullopt, "now-1days"), std::nullopt);
    EXPECT_EQ(slurm_.take_last_error(), "sacct failed (rc=1): sacct: error: Problem talking to the database");
}

// 22.05 has no JSON form of `scontrol show job`, and describes a pending
// remainder A_[S] by its first task: the set and throttle come from the id.
TEST_F(FakeSlurm, RemainderDetailKeepsItsWholeTaskSet) {
    // JSON is refused through the `--json` key, and the text answer is keyed to the first task,
    // 1_1, which is the id sent for the remainder.
    answer("scontrol", "", 1, "scontrol: unrecognized option '--json'\n", "--json");
    answer("scontrol", read_fixture("slurm22/scontrol-show-job-remainder-named.out"), 0, "", "1_1");
    auto detail = slurm_.job_detail("1_[1-19:2%2]");
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(take_calls(), (Lines{"scontrol <show> <job> <1_1> <--json>", "scontrol <show> <job> <1_1>"}));
    // extra.array comes from the asked id with its step and throttle, not from scontrol's text. A
    // key=value lookalike inside the job name stays part of the name.
    ParamMap p = job_to_params(*detail);
    EXPECT_EQ(p["extra.array"], "1-19:2%2");
    EXPECT_EQ(p["output"], "/tmp/h25b/x-%A_%a.out");
    EXPECT_EQ(p["name"], "qn ArrayTaskId=1-999 MinMemoryNode=900G");
    EXPECT_EQ(p.count("memory"), 0u);
    // An array task is itself, and 24.11's own set stays as Slurm gives it.
    detail = slurm_.job_detail("1_1");
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(job_to_params(*detail)["extra.array"], "1");
    // A separate object is needed, because slurm_ has already stored the `--json` refusal and
    // would not ask for JSON again.
    RealSlurm slurm24({"nvidia-smi"}, 5);
    answer("scontrol", read_fixture("slurm24/scontrol-show-job-json-array-remainder.out"), 0, "", "--json");
    detail = slurm24.job_detail("52_[3-20%5]");
    ASSERT_TRUE(detail.has_value());
    // With JSON, the set and throttle come from Slurm's answer ("3-20%2"), not from the asked
    // "%5".
    EXPECT_EQ(job_to_params(*detail)["extra.array"], "3-20%2");
}

// An answer of many pieces, read through the window: the rows are those of
// the whole text as the runner would have handed it over (invalid UTF-8 as
// U+FFFD), with steps folded wherever they stand, also in a piece already
// let go.
TEST_F(FakeSlurm, JobHistoryReadThroughAWindow) {
    // The text is large enough to arrive in many reads. The expected rows are computed by the same
    // parsers over the whole text, so the windowed read must match them exactly.
    std::string text;
    for (int i = 0; i < 30000; ++i) {  // about 2.5 MB: several reads of the pipe
        const std::string id = std::to_string(100000 + i);
        text += id + "|job-" + id + "|debug|COMPLETED|00:01:00|||0:0\n";
        text += id + ".batch|batch||COMPLETED|00:01:00|00:00:0" + std::to_string(i % 10) + "|" +
                std::to_string(i % 977) + "K|0:0\n";
        // This step belongs to job 100005, printed many rows after that job, so folding must reach
        // back into a part already read.
        if (i == 10) text += "100005.0|step||COMPLETED|00:00:01|00:00:09|2G|0:0\n";  // long after its job
        if (i == 15000) text += "100007|again|debug|FAILED|00:00:02|||1:0\n";        // the same id again
        if (i == 20000) text += "100020|bad \xff\xc3 name|debug|COMPLETED|00:00:03|||0:0\n";
    }
    // This row has two more fields than the format, so the extra ones join the name: JobID is the
    // first field and the last six fields are fixed.
    text += "130000|qp|pipe|FAILED|debug|COMPLETED|00:00:04|||0:0\n";  // "|" in its name
    // The final row has no line feed and must still be read.
    text += "100020.batch|batch||COMPLETED|00:00:03|00:00:01|5M|0:0";  // no line end
    answer("sacct", text);
    const auto want = merge_job_steps(parse_history_rows(text::lossy_utf8(text)));
    // 30000 jobs, plus the repeated 100007, the second 100020 row and 130000, make 30003 rows. The
    // extra step and the batch lines fold into their jobs.
    ASSERT_EQ(want.size(), 30003u);
    EXPECT_EQ(want.back(), (HistoryRow{"130000", "qp|pipe|FAILED", "debug", "COMPLETED", "00:00:04", "", "", "0:0"}));
    const auto rows = slurm_.job_history(std::nullopt, "now-30days");
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, want);
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
    // A sacct that fails after printing most of its answer gives no rows;
    // the next refresh reads the whole answer again.
    answer("sacct", text.substr(0, text.size() - 100), 1, "sacct: error: lost the database\n");
    EXPECT_EQ(slurm_.job_history(std::nullopt, "now-30days"), std::nullopt);
    EXPECT_EQ(slurm_.take_last_error(), "sacct failed (rc=1): sacct: error: lost the database");
    // A complete answer after the failure gives exactly the full rows, so nothing was kept from
    // the cut-short run.
    answer("sacct", text);
    EXPECT_EQ(slurm_.job_history(std::nullopt, "now-30days"), want);
}

TEST_F(FakeSlurm, JobStatsAsksTheBatchStepWhenTheJobHasNone) {
    struct Case {
        const char* name;
        std::string job_out;
        int job_rc;
        std::string batch_out;
        int batch_rc;
        std::optional<JobStats> want;
    };
    // The job step's line is used when it exits 0 and its fields are not all blank. Otherwise the
    // batch step is asked. A failed batch step gives none even when it printed a line.
    const std::vector<Case> cases = {
        {"job step answers", "00:00:02|5M|9M\n", 0, "", 0, JobStats{"00:00:02", "5M", "9M"}},
        {"nothing for the job, batch answers", "", 0, "00:00:01|416112K|424116K\n", 0,
         JobStats{"00:00:01", "416112K", "424116K"}},
        {"blank fields for the job", "||\n", 0, "00:00:01|3288K|9540K\n", 0, JobStats{"00:00:01", "3288K", "9540K"}},
        {"job fails, batch answers", "00:09|1K|1K\n", 1, "00:00:03|1K|2K\n", 0, JobStats{"00:00:03", "1K", "2K"}},
        {"nothing anywhere", "", 0, "", 0, std::nullopt},
        {"batch fails with output", "", 0, "00:00:03|1K|2K\n", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keys on the last argument, so the job step (`8`) and the batch step (`8.batch`) answer
        // differently.
        answer("sstat", c.job_out, c.job_rc, "", "8");
        answer("sstat", c.batch_out, c.batch_rc, "sstat: error\n", "8.batch");
        EXPECT_EQ(slurm_.job_stats("8"), c.want);
        // The batch step's "sstat: error" leaves no message in any case, failing or not.
        EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
    }
}

// df fails when one mount cannot be read and still prints the others; a
// df that did not run to its end read nothing. None leaves a message.
TEST_F(FakeSlurm, Filesystems) {
    const std::string table = read_fixture("slurm22/df-hP.out");
    // The expected rows come from the same parser, so the cases only check which rows and note the
    // query keeps.
    const std::vector<FilesystemRow> rows = parse_filesystems(table);
    ASSERT_EQ(rows.size(), 4u);
    struct Case {
        const char* name;
        std::string out;
        int rc;
        std::string err;
        std::optional<FilesystemTable> want;
    };
    // A df exit of 1 still yields its rows, with the first line of standard error kept as a note.
    // An rc of 126 gives no table.
    const std::vector<Case> cases = {
        {"every mount read", table, 0, "", FilesystemTable{rows, std::nullopt}},
        {"one mount not readable", table, 1, "df: /mnt/x: Permission denied\n",
         FilesystemTable{rows, "df: /mnt/x: Permission denied"}},
        {"a stale network mount", table, 1, "df: /net/y: Stale file handle\n",
         FilesystemTable{rows, "df: /net/y: Stale file handle"}},
        {"nothing printed", "", 1, "df: /net/y: Stale file handle\n",
         FilesystemTable{{}, "df: /net/y: Stale file handle"}},
        {"a df that cannot run", "", 126, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer("df", c.out, c.rc, c.err);
        EXPECT_EQ(slurm_.filesystems(), c.want);
        EXPECT_EQ(take_calls(), Lines{"df <-hP>"});
        // Whatever df does, filesystems leaves nothing for take_last_error.
        EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
    }

    // Killed by a signal after printing its table.
    remove_command("df");
    // This script prints a small table and then kills itself with SIGKILL, so output exists but
    // the run did not end normally. `%%` is printf's literal percent sign.
    std::ofstream(dir_ / "df") << "#!/bin/sh\nprintf 'H\\nfs 1G 0 1G 1%% /\\n'\nkill -9 $$\n";
    fs::permissions(dir_ / "df", fs::perms::owner_all);
    EXPECT_EQ(slurm_.filesystems(), std::nullopt);
    // Not found.
    remove_command("df");
    // A df that cannot be found also gives none and leaves no message.
    EXPECT_EQ(slurm_.filesystems(), std::nullopt);
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
}

// Answers read whole and parsed afterwards take many times their text, so
// each has a bound far below the 1 GiB of the answers read as they come;
// df's rows are counted as they come, within a bound of their own. Past
// it the query fails with the runner's message (no "failed (rc=1)": the
// command did not fail) and nothing of the answer is used; df's own
// failure beside it gives no note.
TEST_F(FakeSlurm, AnswersPastTheirBoundAreNotRead) {
    // Lines are appended until the text is longer than `past`, so the answer ends just over the
    // bound it is meant to cross.
    const auto repeated = [](std::string_view head, std::string_view line, size_t past) {
        std::string text(head);
        while (text.size() <= past) text += line;
        return text;
    };
    // The padding makes the detail larger than JOB_DETAIL_MOST, while the job object at the front
    // is well formed.
    const std::string detail_json =
        R"({"jobs": [{"job_id": 7, "name": "big"}], "pad": ")" + std::string(JOB_DETAIL_MOST, ' ') + R"("})";
    struct Case {
        const char* name;
        std::string command, last_arg, out;
        int rc;
        std::function<bool(const RealSlurm&)> used;  // whether anything of the answer was used
        std::optional<std::string> message;
    };
    // The bounds appear in the messages: 4 MiB for the small answers and 16 MiB for the job detail
    // and df. Job statistics leave no message, and df failing beside its size overflow keeps only
    // the size message.
    const std::vector<Case> cases = {
        {"cluster name", "scontrol", "config", repeated("ClusterName=big\n", "Key=value\n", SMALL_ANSWER_MOST), 0,
         [](const RealSlurm& s) { return s.cluster_name() != "unknown"; },
         "scontrol: answer too large (over 4 MiB), stopped"},
        {"partition names", "sinfo", "%P", repeated("", "debug\n", SMALL_ANSWER_MOST), 0,
         [](const RealSlurm& s) { return !s.list_partitions().empty(); },
         "sinfo: answer too large (over 4 MiB), stopped"},
        {"job statistics", "sstat", "", repeated("", "01:00|2M|3M\n", SMALL_ANSWER_MOST), 0,
         [](const RealSlurm& s) { return s.job_stats("7").has_value(); }, std::nullopt},
        {"GPU load", "nvidia-smi", "", repeated("", "50\n", SMALL_ANSWER_MOST), 0,
         [](const RealSlurm& s) { return !s.gpu_utilization(std::nullopt).empty(); },
         "GPU monitor failed: nvidia-smi: answer too large (over 4 MiB), stopped"},
        {"job detail", "scontrol", "--json", detail_json, 0,
         [](const RealSlurm& s) { return s.job_detail("7").has_value(); },
         "scontrol: answer too large (over 16 MiB), stopped"},
        {"storage", "df", "",
         repeated("Filesystem Size Used Avail Use% Mounted\n", "fs 1G 0 1G 1% /m\n", DF_ANSWER_MOST), 0,
         [](const RealSlurm& s) { return s.filesystems().has_value(); }, "df: answer too large (over 16 MiB), stopped"},
        {"storage, df failing too", "df", "",
         repeated("Filesystem Size Used Avail Use% Mounted\n", "fs 1G 0 1G 1% /m\n", DF_ANSWER_MOST), 1,
         [](const RealSlurm& s) { return s.filesystems().has_value(); }, "df: answer too large (over 16 MiB), stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Standard error is only set for the failing df case.
        answer(c.command, c.out, c.rc, c.rc ? "df: /x: Permission denied\n" : "", c.last_arg);
        // Each lambda calls the query and reports whether any of the oversized answer reached the
        // result.
        EXPECT_FALSE(c.used(slurm_));
        EXPECT_EQ(slurm_.take_last_error(), c.message);
        // The large output file is deleted so it does not stay on disk for the rest of the test.
        // The `.rc` and `.err` files stay in place.
        fs::remove(dir_ / "answers" / ((c.last_arg.empty() ? c.command : c.command + "@" + c.last_arg) + ".out"));
    }
    // sbatch's answer is one line: the job is not taken from a larger one.
    answer("sbatch", repeated("", " ", SMALL_ANSWER_MOST) + "Submitted batch job 42\n");
    EXPECT_EQ(error_of(slurm_.submit_job("job.sh", {})), "sbatch: answer too large (over 4 MiB), stopped");
}

TEST_F(FakeSlurm, FilesystemsOfAHangingDfAreNotRead) {
    RealSlurm quick({"nvidia-smi"}, 1);
    answer("df", read_fixture("slurm22/df-hP.out"), 1, "df: /net/y: Stale file handle\n");
    // The sleep outlasts the 1-second time-out, so df is stopped before it has printed its table
    // and its Stale note.
    hang("df", 5);
    EXPECT_EQ(quick.filesystems(), std::nullopt);
    // A df that timed out gives none and, as with its other failures, leaves no message.
    EXPECT_EQ(quick.take_last_error(), std::nullopt);
}

TEST(GpuQuery, ArgumentVector) {
    struct Case {
        std::vector<std::string> command;
        std::optional<std::string> host;
        Lines want;
    };
    // These options are appended only when the command is the single word nvidia-smi, bare or with
    // a directory. Any extra argument, or another name, leaves the command as given.
    const Lines query = {"--query-gpu=utilization.gpu", "--format=csv,noheader,nounits"};
    auto with = [](Lines a, const Lines& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A host puts ssh in front, with batch mode and a 2-second connect time-out, before the whole
    // command.
    const std::vector<Case> cases = {
        {{"nvidia-smi"}, std::nullopt, with({"nvidia-smi"}, query)},
        {{"nvidia-smi"},
         "node001",
         with({"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=2", "node001", "nvidia-smi"}, query)},
        {{"/usr/bin/nvidia-smi"}, std::nullopt, with({"/usr/bin/nvidia-smi"}, query)},
        {{"nvidia-smi", "-q"}, std::nullopt, {"nvidia-smi", "-q"}},
        {{"rocm-smi", "--showuse"},
         "n1",
         {"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=2", "n1", "rocm-smi", "--showuse"}},
        {{"nvidia-smi.sh"}, std::nullopt, {"nvidia-smi.sh"}},
    };
    for (const auto& c : cases) {
        // The last element of the expected argument list labels each case.
        SCOPED_TRACE(c.want.back());
        EXPECT_EQ(gpu_query_argv(c.command, c.host), c.want);
    }
}

TEST_F(FakeSlurm, GpuUtilization) {
    // A line that is not a number, here "[N/A]", is skipped, so three lines give two values.
    answer("ssh", "45\n[N/A]\n15\n");
    EXPECT_EQ(slurm_.gpu_utilization("node001"), (std::vector<double>{45, 15}));
    EXPECT_EQ(take_calls(), Lines{"ssh <-o> <BatchMode=yes> <-o> <ConnectTimeout=2> <node001> <nvidia-smi> "
                                  "<--query-gpu=utilization.gpu> <--format=csv,noheader,nounits>"});

    // ssh's rc 255 shows in the message, with the trailing carriage return and line feed removed.
    answer("ssh", "", 255, "ssh: connect to host node001 port 22: Connection refused\r\n");
    EXPECT_TRUE(slurm_.gpu_utilization("node001").empty());
    EXPECT_EQ(slurm_.take_last_error(),
              "GPU monitor failed (rc=255): ssh: connect to host node001 port 22: Connection refused");
    take_calls();

    // A host that ssh would take for an option never reaches it.
    EXPECT_TRUE(slurm_.gpu_utilization("-oProxyCommand=touch /tmp/x").empty());
    EXPECT_EQ(take_calls(), Lines{});
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);

    // A custom command is run as given, with no query options added.
    RealSlurm custom({"gpu-query", "--all"}, 5);
    answer("gpu-query", "70\n");
    EXPECT_EQ(custom.gpu_utilization(std::nullopt), std::vector<double>{70});
    EXPECT_EQ(take_calls(), Lines{"gpu-query <--all>"});

    // Without nvidia-smi, the empty result comes with a message reporting rc 127.
    remove_command("nvidia-smi");
    EXPECT_TRUE(slurm_.gpu_utilization(std::nullopt).empty());
    EXPECT_EQ(slurm_.take_last_error(), "GPU monitor failed (rc=127): nvidia-smi: command not found");
}

TEST_F(FakeSlurm, LastErrorKeepsOnlyTheLatestMessage) {
    // sinfo's failure is recorded first and sacct's then replaces it.
    answer("sinfo", "", 2, "first\n");
    answer("sacct", "", 3, "second\n");
    slurm_.list_partitions();
    slurm_.job_history(std::nullopt, std::nullopt);
    answer("sinfo", "debug\n");
    // A later success does not clear the stored message, so sacct's message is still the one
    // returned.
    slurm_.list_partitions();  // a success does not clear it
    EXPECT_EQ(slurm_.take_last_error(), "sacct failed (rc=3): second");
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
}

TEST_F(FakeSlurm, TimedOutCommandReportsTheRunnerMessage) {
    // The 5-second sleep is longer than the 1-second time-out, so the run is stopped and the name
    // falls back to "unknown".
    RealSlurm quick({"nvidia-smi"}, 0);  // a time-out of 0 acts as 1 second
    EXPECT_EQ(quick.timeout_secs(), 1u);
    answer("scontrol", "ClusterName=late\n");
    hang("scontrol", 5);
    EXPECT_EQ(quick.cluster_name(), "unknown");
    EXPECT_EQ(quick.take_last_error(), "scontrol timed out after 1s");
}

// Slurm's tools die of signals too (an OOM kill, a crash): the message
// says which, where the exit status would stand.
TEST_F(FakeSlurm, CommandEndedByASignalSaysWhich) {
    // Both scripts write to standard error and then kill themselves with SIGKILL. The message adds
    // the signal's number and name after the standard error, joined by "; ".
    for (const char* name : {"sinfo", "sbatch"}) {
        remove_command(name);
        std::ofstream(dir_ / name) << "#!/bin/sh\necho 'dying' >&2\nkill -9 $$\n";
        fs::permissions(dir_ / name, fs::perms::owner_all);
    }
    EXPECT_TRUE(slurm_.list_partitions().empty());
    EXPECT_EQ(slurm_.take_last_error(), "sinfo failed (rc=1): dying; killed by signal 9 (SIGKILL)");
    // The same text reaches submit_job's error, so both paths report a signal the same way.
    const Result<std::string> submitted = slurm_.submit_job("job.sh", {});
    ASSERT_FALSE(submitted);
    EXPECT_EQ(submitted.error(), "sbatch failed (rc=1): dying; killed by signal 9 (SIGKILL)");
}

// A Slurm command (a site's wrapper) that prints its answer and ends but
// leaves a process in a session of its own holding its output open: the
// refresh reads what it printed once it ended, instead of waiting for the
// time-out, and the rows are those of the answer.
TEST_F(FakeSlurm, AnAnswerIsReadOnceTheCommandEndedThoughAProcessItLeftHoldsItsOutput) {
    struct Case {
        const char* name;
        std::string command;
        std::function<std::optional<size_t>(const RealSlurm&)> rows;
        std::string text;
        size_t want;
    };
    const std::vector<Case> cases = {
        {"jobs", "squeue", [](const RealSlurm& s) { return row_count(s.list_jobs(std::nullopt)); },
         read_fixture("slurm22/squeue-json.out"), 15},
        {"history", "sacct", [](const RealSlurm& s) { return row_count(s.job_history(std::nullopt, std::nullopt)); },
         read_fixture("slurm24/sacct-history-7days.out"), 13},
    };
    const RealSlurm patient({"nvidia-smi"}, 60);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir_ / "answer.txt") << c.text;
        remove_command(c.command);
        // The script starts a sleep in a new session with setsid, which keeps the script's output
        // open. It records that sleep's process id and then prints the answer.
        std::ofstream(dir_ / c.command) << "#!/bin/sh\n/usr/bin/setsid /bin/sleep 60 &\necho $! > '" << dir_.string()
                                        << "/orphan'\n/bin/cat '" << dir_.string() << "/answer.txt'\n";
        fs::permissions(dir_ / c.command, fs::perms::owner_all);
        // The elapsed time shows whether the read stopped when the script ended or waited for the
        // pipe to close.
        const auto start = std::chrono::steady_clock::now();
        const auto rows = c.rows(patient);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(rows, c.want);
        EXPECT_EQ(patient.take_last_error(), std::nullopt);
        // A result well under the 60-second time-out means the answer was taken once the script
        // exited, despite the open pipe.
        EXPECT_LT(took, std::chrono::seconds(20));  // the time-out is 60 s
        // The sleep's process id is read back and the process killed, so it does not outlive the
        // test.
        pid_t orphan = 0;
        std::ifstream(dir_ / "orphan") >> orphan;
        ASSERT_GT(orphan, 0);
        ::kill(orphan, SIGKILL);
    }
}

TEST(RealSlurmSetup, EmptyGpuCommandMeansNvidiaSmi) {
    // An empty GPU command becomes {"nvidia-smi"}, and the time-out is kept as given.
    RealSlurm slurm({}, 30);
    EXPECT_EQ(slurm.gpu_command(), Lines{"nvidia-smi"});
    EXPECT_EQ(slurm.timeout_secs(), 30u);
}

}  // namespace
}  // namespace kelvane
