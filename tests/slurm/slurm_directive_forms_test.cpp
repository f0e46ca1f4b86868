// A script loaded with --file and submitted unchanged makes the job sbatch
// makes from the same file: for each form of "#SBATCH" line, the file is
// submitted by sbatch itself and through the program's path (read the
// file into the Submit form, write the script and the arguments as a
// submission does, submit), both held, and the two job records are
// compared field by field.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/dispatch.h"
#include "real_clusters.h"
#include "slurm_api/command.h"
#include "slurm_api/real_slurm.h"
#include "tabs/composer/composer_form.h"
#include "tabs/composer/composer_keys.h"
#include "tabs/composer/composer_state.h"
#include "text/text.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// `scontrol show job` as Key=Value pairs (values hold no blank here).
std::map<std::string, std::string> job_record(const std::string& id) {
    std::map<std::string, std::string> record;
    const CommandOutput out = run_with_timeout({"scontrol", "show", "job", id}, 10);
    for (std::string_view token : text::split_whitespace(out.stdout_text)) {
        const size_t eq = token.find('=');
        if (eq != std::string_view::npos) record[std::string(token.substr(0, eq))] = token.substr(eq + 1);
    }
    return record;
}

// Fields that differ between two submissions of the same job: its id, the
// times of its submission and of the scheduler's estimates, the file it was
// submitted from and the log files named after the id. (A held job is
// eligible at "Unknown", or at the time it asked to begin.)
bool differs_by_submission(const std::string& key) {
    for (const char* k : {"JobId", "SubmitTime", "AccrueTime", "StartTime", "EndTime", "LastSchedEval", "Command",
                          "StdOut", "StdErr", "StdIn"})
        if (key == k) return true;
    return false;
}

// The script's commands: its lines other than comments, directives and
// blank lines.
std::vector<std::string> commands_of(std::string_view script) {
    std::vector<std::string> out;
    for (std::string_view line : text::split_lines(script)) {
        const std::string_view t = text::trim(line);
        if (!t.empty() && t.front() != '#') out.emplace_back(line);
    }
    return out;
}

using DirectiveForms = live::ClusterTest;

TEST_P(DirectiveForms, LoadedScriptMakesTheJobSbatchMakes) {
    struct Case {
        std::string directives;  // the "#SBATCH" lines of the script
        std::string trace;       // what the option leaves in sbatch's job ("Key=Value" or its start); "" for none
        std::string written;     // a directive line of the script the program writes
        bool holds = false;      // the directives hold the job themselves
    };
    const Case cases[] = {
        // Every letter under its long name.
        {"#SBATCH -b 2030-01-01T00:00:00", "EligibleTime=2030-01-01T00:00:00", "#SBATCH --begin=2030-01-01T00:00:00"},
        {"#SBATCH -k", "", "#SBATCH --no-kill"},
        {"#SBATCH -s", "OverSubscribe=YES", "#SBATCH --oversubscribe"},
        {"#SBATCH -O", "", "#SBATCH --overcommit"},
        {"#SBATCH -H", "Reason=JobHeldUser", "#SBATCH --hold", true},
        {"#SBATCH -n 2", "NumTasks=2", "#SBATCH --ntasks=2"},
        {"#SBATCH -G 1", "TresPerJob=gres", "#SBATCH --gpus=1"},
        // Values glued to their letter, flags grouped.
        {"#SBATCH -N1 -Jglued -t10", "TimeLimit=00:10:00", "#SBATCH --job-name=glued"},
        {"#SBATCH -c2", "MinCPUsNode=2", "#SBATCH --cpus-per-task=2"},
        {"#SBATCH -Hs", "OverSubscribe=YES", "#SBATCH --hold", true},
        // Long options with "=", with a blank, abbreviated.
        {"#SBATCH --time=7 --comment eq-and-blank", "Comment=eq-and-blank", "#SBATCH --time=7"},
        {"#SBATCH --comm=abbreviated", "Comment=abbreviated", "#SBATCH --comment=abbreviated"},
        {"#SBATCH --gpus-per-node=1", "TresPerNode=gres", "#SBATCH --gpus-per-node=1"},
        // Flags the form has no field for, known to it or not.
        {"#SBATCH --hold", "Reason=JobHeldUser", "#SBATCH --hold", true},
        {"#SBATCH --contiguous", "Contiguous=1", "#SBATCH --contiguous"},
        {"#SBATCH --no-requeue", "Requeue=0", "#SBATCH --no-requeue"},
        {"#SBATCH --exclusive", "OverSubscribe=NO", "#SBATCH --exclusive"},
        {"#SBATCH --exclusive=user", "OverSubscribe=USER", "#SBATCH --exclusive=user"},
        {"#SBATCH --nice", "Nice=100", "#SBATCH --nice"},
        // "#SBATCH" with no blank after it, or a tab; after blank and
        // comment lines.
        {"#SBATCH--comment=no-blank", "Comment=no-blank", "#SBATCH --comment=no-blank"},
        {"#SBATCH\t--comment=tab", "Comment=tab", "#SBATCH --comment=tab"},
        {"\n# a note\n#SBATCH --comment=late", "Comment=late", "#SBATCH --comment=late"},
    };
    // The name the program's temporary script has: sbatch names a job
    // after its file, so the reference file gets the same name.
    const std::string file_name = fs::path(temp_script_path()).filename().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directives);
        const fs::path file = dir_ / file_name;
        const std::string script = "#!/bin/bash\n" + c.directives + "\ntrue\n";
        std::ofstream(file, std::ios::trunc) << script;

        // sbatch's own job from the file.
        std::vector<std::string> argv = {"sbatch", "--parsable"};
        if (!c.holds) argv.emplace_back("--hold");
        argv.push_back(file.string());
        const CommandOutput out = run_with_timeout(argv, 30);
        ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
        const std::string reference(text::trim(out.stdout_text));
        submitted_.push_back(reference);

        // The program's job: the file loaded as --file loads it, then
        // submitted as the Submit tab submits it.
        ComposerState state = new_composer_state();
        const auto loaded = load_script_file(state, file.string());
        ASSERT_TRUE(loaded) << loaded.error();
        // The form needs a job name: the user gives the one sbatch gives.
        if (field_value(state, field::NAME).empty()) set_field(state, field::NAME, file_name);
        const Effect action = submission_request(state);
        const auto* batch = std::get_if<effect::SubmitBatch>(&action);
        const auto* status = std::get_if<effect::Status>(&action);
        ASSERT_TRUE(batch) << (status ? status->message : "no submission");
        DirectiveMap directives = batch->directives;
        if (!c.holds) directives["hold"] = "";
        const auto temp = write_temp_script(batch->script_text);
        ASSERT_TRUE(temp) << temp.error();
        const auto fresh = submit_temp_script(*temp, slurm_, directives);
        if (!fresh) {  // the other rows still run
            ADD_FAILURE() << fresh.error() << "\n" << batch->script_text;
            continue;
        }
        submitted_.push_back(*fresh);

        auto want = job_record(reference);
        auto got = job_record(*fresh);
        if (!c.trace.empty()) {
            const size_t eq = c.trace.find('=');
            const auto field = want.find(c.trace.substr(0, eq));
            EXPECT_TRUE(field != want.end() && text::starts_with(field->second, c.trace.substr(eq + 1)))
                << "sbatch's job " << reference << " lacks " << c.trace;
        }
        for (auto& record : {&want, &got})
            std::erase_if(*record, [](const auto& field) { return differs_by_submission(field.first); });
        EXPECT_EQ(got, want) << "job " << *fresh << " from the program, " << reference << " from sbatch; the script:\n"
                             << batch->script_text;

        // The job runs the script the program wrote: the directive under
        // its long name and the file's commands.
        const auto body = slurm_.batch_script(*fresh).value_or(std::nullopt);
        ASSERT_TRUE(body) << *fresh;
        EXPECT_EQ(*body, batch->script_text);
        const auto lines = text::split_lines(*body);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.written), lines.end()) << *body;
        EXPECT_EQ(commands_of(*body), commands_of(slurm_.batch_script(reference).value_or(std::nullopt).value_or("")));

        for (const std::string& id : {reference, *fresh}) EXPECT_TRUE(slurm_.cancel_job(id)) << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Clusters, DirectiveForms, ::testing::Values(live::SLURM22, live::SLURM24),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kelvane
