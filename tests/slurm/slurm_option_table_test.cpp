// Every option sbatch takes that leaves a trace in the job record, given
// on sbatch's command line and as a directive in the script: the held job
// is resubmitted the way the program does it (the record and the script
// Slurm holds, read into the Submit form, submitted as Ctrl-S submits),
// and the new job's record and script body must equal the old job's.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "slurm/job_submission_fixture.h"
#include "text/text.h"

namespace kelvane {
namespace {

class OptionTable : public RealCluster {
protected:
    // The job record as Key=Value words, with the job's own id written as
    // "{id}" (log paths and array ids hold it).
    std::map<std::string, std::string> record(const std::string& id) {
        const CommandOutput out = run_with_timeout({"scontrol", "show", "job", id}, 10);
        EXPECT_EQ(out.exit_code, 0) << id << ": " << out.stderr_text;
        std::map<std::string, std::string> fields;
        for (std::string_view word : text::split_whitespace(out.stdout_text)) {
            const size_t eq = word.find('=');
            if (eq == std::string_view::npos || eq == 0) continue;
            std::string value(word.substr(eq + 1));
            for (size_t at = value.find(id); at != std::string::npos; at = value.find(id, at + 4))
                value.replace(at, id.size(), "{id}");
            fields.emplace(std::string(word.substr(0, eq)), std::move(value));
        }
        return fields;
    }

    // A held job from sbatch itself: `options` on its command line, or as
    // "#SBATCH" lines of the script. Its id, "" when sbatch refused it.
    std::string sbatch_held(const std::vector<std::string>& options, bool as_directives) {
        std::string script = "#!/bin/sh\n";
        std::vector<std::string> argv = {"sbatch", "--parsable", "-H", "-D", dir_.string()};
        for (const std::string& option : options) {
            if (as_directives) {
                script += "#SBATCH " + option + "\n";
                continue;
            }
            // "-N 2" is two arguments, "-N2" and "--nodes=2" one.
            const size_t blank = option.find(' ');
            argv.push_back(option.substr(0, blank));
            if (blank != std::string::npos) argv.push_back(option.substr(blank + 1));
        }
        script += "echo body-$SLURM_JOB_ID\nsleep 1\n";
        const fs::path path = dir_ / ("opt-" + std::to_string(scripts_++) + ".sh");
        std::ofstream(path) << script;
        argv.push_back(path.string());
        const CommandOutput out = run_with_timeout(argv, 20);
        EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
        if (out.exit_code != 0) return "";
        const std::string id(text::trim(out.stdout_text));
        submitted_.push_back(id);
        return id;
    }

    int scripts_ = 0;
};

// The commands of a script: its lines without the "#!" line, the
// "#SBATCH" lines and blank lines.
std::vector<std::string> script_body(const std::string& script) {
    std::vector<std::string> body;
    bool first = true;
    for (std::string_view line : text::split_lines(script)) {
        const bool shebang = first && text::starts_with(line, "#!");
        first = false;
        if (shebang || text::starts_with(line, "#SBATCH") || text::trim(line).empty()) continue;
        body.emplace_back(line);
    }
    return body;
}

// Words of the record that differ from job to job whatever the options:
// when and from where it was submitted, when the scheduler last looked at
// it, and the script file (the new job's temporary script is gone).
bool differs_per_job(const std::string& key) {
    for (const char* k : {"JobId", "SubmitTime", "AllocNode:Sid", "LastSchedEval", "AccrueTime", "Command"})
        if (key == k) return true;
    return false;
}

TEST_P(OptionTable, EachOptionComesBackFromTheRecordAndTheScript) {
    // A held job for the dependency rows to wait on.
    const std::string other = sbatch_held({}, false);
    ASSERT_FALSE(other.empty());
    const std::string out = (dir_ / "out-%j.log").string();
    struct Row {
        std::vector<std::string> options;
        std::vector<const char*> fields;  // the record's words these options set
    };
    const std::vector<Row> rows = {
        {{"--mem=0"}, {"MinMemoryNode"}},
        {{"--mem=1500M"}, {"MinMemoryNode"}},
        {{"--mem=2G"}, {"MinMemoryNode"}},
        {{"--mem-per-cpu=300M"}, {"MinMemoryCPU"}},
        {{"--gres=gpu:1"}, {"TresPerNode"}},
        {{"--gres=gpu:tesla:2"}, {"TresPerNode"}},
        {{"--gpus-per-node=1"}, {"TresPerNode"}},
        {{"--gpus=1"}, {"TresPerJob"}},
        {{"-G 2"}, {"TresPerJob"}},
        {{"--ntasks=1", "--gpus-per-task=1"}, {"TresPerTask", "NumTasks"}},
        {{"--gres=gpu:1", "--mem-per-gpu=100M"}, {"TresPerNode", "MemPerTres"}},
        {{"--gpus=1", "--cpus-per-gpu=2"}, {"TresPerJob", "CpusPerTres"}},
        {{"--mem=0", "--gpus=1", "--cpus-per-gpu=2"}, {"MinMemoryNode", "TresPerJob", "CpusPerTres"}},
        {{"-N 1"}, {"NumNodes"}},
        {{"--nodes=1-2", "-p long"}, {"NumNodes", "Partition"}},
        {{"-n 2"}, {"NumTasks", "NumCPUs"}},
        {{"--ntasks=3"}, {"NumTasks", "NumCPUs"}},
        {{"--ntasks-per-node=2"}, {"NtasksPerN:B:S:C", "NumTasks"}},
        {{"-c 2"}, {"CPUs/Task", "NumCPUs"}},
        {{"--cpus-per-task=3"}, {"CPUs/Task", "NumCPUs"}},
        {{"-t 7"}, {"TimeLimit"}},
        {{"--time=1-00:00:00", "--partition=long"}, {"TimeLimit", "Partition"}},
        {{"--time=UNLIMITED", "-p long"}, {"TimeLimit", "Partition"}},
        {{"--time-min=2"}, {"TimeMin"}},
        {{"-p long"}, {"Partition"}},
        {{"-J kv-named"}, {"JobName"}},
        {{"--job-name=kv-long"}, {"JobName"}},
        {{"-o " + out}, {"StdOut", "StdErr"}},
        {{"--output=" + out, "--error=" + (dir_ / "err-%j.log").string()}, {"StdOut", "StdErr"}},
        {{"-e " + (dir_ / "err-%j.log").string()}, {"StdErr"}},
        {{"-i /dev/zero"}, {"StdIn"}},
        {{"--input=/dev/zero"}, {"StdIn"}},
        {{"-A root"}, {"Account"}},
        {{"--account=root"}, {"Account"}},
        {{"-q normal"}, {"QOS"}},
        {{"--qos=normal"}, {"QOS"}},
        {{"--comment=kv-note"}, {"Comment"}},
        {{"--mail-type=END,FAIL", "--mail-user=a@example.org"}, {"MailType", "MailUser"}},
        {{"--mail-type=ALL"}, {"MailType", "MailUser"}},
        {{"--begin=2027-01-02T03:04:05"}, {"EligibleTime", "StartTime"}},
        {{"-b 2027-01-02T03:04:05"}, {"EligibleTime", "StartTime"}},
        {{"--deadline=2027-02-03T04:05:06"}, {"Deadline"}},
        {{"--nice=7"}, {"Nice"}},
        {{"-x ghost"}, {"ExcNodeList"}},
        {{"--exclude=ghost"}, {"ExcNodeList"}},
        {{"-w localhost"}, {"ReqNodeList"}},
        {{"--nodelist=localhost"}, {"ReqNodeList"}},
        {{"--no-requeue"}, {"Requeue"}},
        {{"--requeue"}, {"Requeue"}},
        {{"--tmp=10"}, {"MinTmpDiskNode"}},
        {{"--spread-job"}, {"SpreadJob"}},
        {{"-s"}, {"OverSubscribe"}},
        {{"--oversubscribe"}, {"OverSubscribe"}},
        {{"--exclusive"}, {"OverSubscribe"}},
        {{"--exclusive=user"}, {"OverSubscribe"}},
        {{"--contiguous"}, {"Contiguous"}},
        {{"--dependency=afterok:" + other}, {"Dependency"}},
        {{"-d afterany:" + other}, {"Dependency"}},
        {{"--hold"}, {"Reason"}},
    };
    for (const Row& row : rows) {
        for (const bool as_directives : {false, true}) {
            std::string what = as_directives ? "directives:" : "command line:";
            for (const std::string& o : row.options) what += " " + o;
            SCOPED_TRACE(what);
            const std::string old = sbatch_held(row.options, as_directives);
            if (old.empty()) continue;
            ComposerState state = new_composer_state();
            const std::string fresh = resubmit(state, old);
            if (fresh.empty()) continue;

            const auto before = record(old);
            const auto after = record(fresh);
            for (const char* field : row.fields) {
                EXPECT_TRUE(before.contains(field)) << field << " is not in the record of " << old;
                if (!before.contains(field)) continue;
                EXPECT_EQ(after.contains(field) ? after.at(field) : "<none>", before.at(field))
                    << field << " of " << fresh << " (old " << old << ")";
            }
            // Nothing else of the job changed either.
            for (const auto& [key, value] : before) {
                if (differs_per_job(key)) continue;
                EXPECT_EQ(after.contains(key) ? after.at(key) : "<none>", value)
                    << key << " of " << fresh << " (old " << old << ")";
            }
            for (const auto& [key, value] : after)
                if (!before.contains(key)) ADD_FAILURE() << key << "=" << value << " only in " << fresh;
            const auto old_script = slurm_.batch_script(old).value_or(std::nullopt);
            const auto new_script = slurm_.batch_script(fresh).value_or(std::nullopt);
            ASSERT_TRUE(old_script && new_script);
            EXPECT_EQ(script_body(*new_script), script_body(*old_script)) << *new_script;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Clusters, OptionTable, ::testing::Values(SLURM22, SLURM24),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kelvane
