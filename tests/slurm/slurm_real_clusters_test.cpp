// RealSlurm against the two local clusters started by the project's
// scripts (slurm/real_clusters.h says how they are reached).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "composer/script.h"
#include "result_test_util.h"
#include "slurm/job_submission_fixture.h"
#include "slurm_api/command.h"
#include "slurm_api/json_rules.h"
#include "slurm_api/real_slurm.h"
#include "tabs/composer/composer_form.h"
#include "tabs/composer/composer_keys.h"
#include "tabs/composer/composer_state.h"
#include "tabs/monitor/monitor.h"
#include "text/pattern.h"
#include "text/text.h"

namespace kelvane {
namespace {

using testing::error_of;

TEST_P(RealCluster, Identity) {
    EXPECT_EQ(slurm_.cluster_name(), GetParam().name);
    EXPECT_EQ(slurm_.current_user(), std::getenv("USER"));
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
}

TEST_P(RealCluster, SubmittedJobIsListedWithItsFields) {
    std::string id = submit("sleep 300");
    ASSERT_FALSE(id.empty());
    static const Regex digits("^\\d+$");
    EXPECT_TRUE(digits.is_match(id)) << id;
    ASSERT_TRUE(wait_for_state(id, "RUNNING")) << "job " << id << " never ran";
    auto job = find_job(id);
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->name, names_[id]);
    EXPECT_EQ(job->partition, "debug");
    EXPECT_EQ(job->node_count, "1");
    EXPECT_EQ(job->state_reason, "None");
    // No "time" member on either version: the run time comes from start_time.
    static const Regex hms("^\\d\\d:\\d\\d:\\d\\d$");
    EXPECT_TRUE(hms.is_match(job->elapsed)) << job->elapsed;
    // Somebody else's list never shows it, although 22.05 ignores "-u".
    EXPECT_FALSE(find_job(id, "nobody").has_value());
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
}

TEST_P(RealCluster, HoldReleaseAndCancel) {
    std::string id = submit("sleep 300", {{"hold", ""}});
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(wait_for_state(id, "PENDING", 10));
    EXPECT_EQ(find_job(id).value_or(Job{}).state_reason, "JobHeldUser");
    EXPECT_TRUE(slurm_.release_job(id));
    EXPECT_TRUE(slurm_.hold_job(id));
    EXPECT_TRUE(slurm_.release_job(id));
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
    ASSERT_TRUE(wait_for_state(id, "RUNNING"));
    EXPECT_TRUE(slurm_.cancel_job(id));
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
    ASSERT_TRUE(wait_until(
        [&] {
            const auto job = find_job(id);  // once: the job may leave the list between two reads
            return !job || job->state == "CANCELLED";
        },
        30));

    // A finished job cannot be held: scontrol says so and exits 1.
    EXPECT_FALSE(slurm_.hold_job(id));
    auto message = slurm_.take_last_error();
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(message->starts_with("scontrol failed (rc=1): ")) << *message;
    EXPECT_FALSE(slurm_.release_job("999999999"));
    EXPECT_TRUE(slurm_.take_last_error().has_value());
}

bool held(const std::optional<Job>& job) { return job && job->state_reason.starts_with("JobHeld"); }

// An array of five tasks, two at a time: the running tasks are listed as
// A_1 and A_2, the pending rest as A_[3-5%2], and each is acted on by that
// id alone.
TEST_P(RealCluster, ArrayTasksAreNamedAndActedOnByTheirIds) {
    const std::string a = submit("sleep 300", {{"array", "1-5%2"}});
    ASSERT_FALSE(a.empty());
    const std::string t1 = a + "_1", t2 = a + "_2", rest = a + "_[3-5%2]";
    ASSERT_TRUE(wait_for_state(t1, "RUNNING"));
    ASSERT_TRUE(wait_for_state(t2, "RUNNING"));
    ASSERT_TRUE(wait_for_state(rest, "PENDING", 5));

    EXPECT_TRUE(slurm_.hold_job(rest));
    EXPECT_TRUE(wait_until([&] { return held(find_job(rest)); }, 10));
    EXPECT_TRUE(slurm_.release_job(rest));
    EXPECT_TRUE(wait_until([&] { return !held(find_job(rest)) && find_job(rest); }, 10));
    EXPECT_TRUE(slurm_.hold_job(rest));  // so that no task starts when one ends
    EXPECT_TRUE(wait_until([&] { return held(find_job(rest)); }, 10));
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);

    // The detail is the asked task's or the remainder's, not the first task
    // Slurm lists.
    auto detail = slurm_.job_detail(t2);
    auto rest_detail = slurm_.job_detail(rest);
    if (GetParam().job_json) {
        ASSERT_TRUE(detail.has_value());
        ASSERT_TRUE(rest_detail.has_value());
    }
    if (detail) {
        EXPECT_EQ(json_text((*detail)["array_task_id"]), "2");
    }
    if (rest_detail) {
        EXPECT_EQ(json_text((*rest_detail)["job_id"]), a);
    }
    slurm_.take_last_error();

    // sstat knows a task only by its own job number.
    std::string own = run_with_timeout({"squeue", "-h", "-o", "%A", "-j", t2}, 10).stdout_text;
    own = std::string(text::trim(own));
    if (detail) {
        EXPECT_EQ(json_text((*detail)["job_id"]), own);
    }
    ASSERT_TRUE(wait_until([&] { return slurm_.job_stats(own).has_value(); }, 40)) << own;
    EXPECT_EQ(slurm_.job_stats(t2), std::nullopt);

    // One running task is cancelled; the other keeps running.
    EXPECT_TRUE(slurm_.cancel_job(t1));
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
    EXPECT_TRUE(wait_until([&] { return state_of(t1) != "RUNNING"; }, 30));
    EXPECT_EQ(state_of(t2), "RUNNING");
    EXPECT_TRUE(held(find_job(rest)));

    EXPECT_TRUE(slurm_.cancel_job(rest));
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
    EXPECT_TRUE(wait_until([&] { return state_of(rest) != "PENDING"; }, 30));
    EXPECT_EQ(state_of(t2), "RUNNING");

    // Slurm refuses tasks the array does not have: scancel exits 0 and
    // says so on standard error.
    EXPECT_FALSE(slurm_.cancel_job(a + "_[40-41]"));
    auto message = slurm_.take_last_error();
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("error:"), std::string::npos) << *message;
}

// A remainder whose task set has a step ("A_[1-19:2%1]") is held, released,
// inspected and cancelled: neither Slurm takes the step form in a job
// command, so its tasks are sent as a list.
TEST_P(RealCluster, SteppedRemainderIsHeldReleasedInspectedAndCancelled) {
    const std::string a = submit("sleep 300", {{"array", "1-19:2%1"}, {"hold", ""}});
    ASSERT_FALSE(a.empty());
    const std::string all = a + "_[1-19:2%1]";
    ASSERT_TRUE(wait_for_state(all, "PENDING", 10));
    ASSERT_TRUE(held(find_job(all)));
    auto detail = slurm_.job_detail(all);
    ASSERT_TRUE(detail.has_value()) << slurm_.take_last_error().value_or("");
    EXPECT_EQ(json_text((*detail)["job_id"]), a);

    EXPECT_TRUE(slurm_.release_job(all));
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
    ASSERT_TRUE(wait_for_state(a + "_1", "RUNNING"));
    const std::string rest = a + "_[3-19:2%1]";
    ASSERT_TRUE(wait_for_state(rest, "PENDING", 10));
    EXPECT_FALSE(held(find_job(rest)));

    EXPECT_TRUE(slurm_.hold_job(rest));
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
    EXPECT_TRUE(wait_until([&] { return held(find_job(rest)); }, 10));

    EXPECT_TRUE(slurm_.cancel_job(rest));
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
    EXPECT_TRUE(wait_until([&] { return state_of(rest) != "PENDING"; }, 30));
    EXPECT_EQ(state_of(a + "_1"), "RUNNING");
}

// The Jobs tab's highlight and marks stay on their jobs while an array
// task starts and its row appears: "h" then holds the job the user chose.
TEST_P(RealCluster, HoldReachesTheChosenJobWhileAnArrayTaskStarts) {
    const std::string a = submit("sleep 300", {{"array", "1-5%1"}, {"hold", ""}});
    const std::string b = submit("sleep 300", {{"begin", "now+1hour"}});
    ASSERT_FALSE(a.empty() || b.empty());
    const std::string all = a + "_[1-5%1]", rest = a + "_[2-5%1]";
    ASSERT_TRUE(wait_for_state(all, "PENDING", 10));
    ASSERT_TRUE(wait_for_state(b, "PENDING", 10));

    MonitorState s = new_monitor_state();
    refresh_jobs(s, slurm_);
    const auto& rows = visible_job_indices(s);
    for (size_t i = 0; i < rows.size(); ++i)
        if (s.job_list[rows[i]].job_id == b) s.table.selected = i;
    ASSERT_EQ(selected_job_id(s), b);
    s.selected_ids = {all};

    ASSERT_TRUE(slurm_.release_job(all));
    ASSERT_TRUE(wait_for_state(a + "_1", "RUNNING"));
    ASSERT_TRUE(wait_for_state(rest, "PENDING", 10));
    refresh_jobs(s, slurm_);
    EXPECT_EQ(selected_job_id(s), b);
    EXPECT_EQ(target_job_ids(s), std::vector<std::string>{rest});  // the mark followed its array

    // "h" on the marks, then on the highlighted job alone.
    EXPECT_EQ(monitor_handle_key(s, tui::KeyEvent::chr('h')), Effect(effect::Hold{{rest}}));
    EXPECT_TRUE(slurm_.hold_job(rest));
    s.selected_ids.clear();
    const Effect asked = monitor_handle_key(s, tui::KeyEvent::chr('h'));
    ASSERT_EQ(asked, Effect(effect::Hold{{b}}));
    EXPECT_TRUE(slurm_.hold_job(std::get<effect::Hold>(asked).job_ids.front()));
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
    EXPECT_TRUE(wait_until([&] { return held(find_job(b)) && held(find_job(rest)); }, 10));
    EXPECT_EQ(state_of(a + "_1"), "RUNNING");
}

// squeue exits 0 for a user it does not know (22.05 then lists the whole
// cluster): the refresh fails with squeue's own line.
TEST_P(RealCluster, AnUnknownUserIsAFailedRefresh) {
    EXPECT_EQ(slurm_.list_jobs("kelvane-no-such-user"), std::nullopt);
    EXPECT_EQ(slurm_.take_last_error(), "squeue: error: Invalid user: kelvane-no-such-user");
    EXPECT_TRUE(slurm_.list_jobs(std::nullopt).has_value());
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
}

TEST_P(RealCluster, RefusedIdRunsNoCommand) {
    // With nothing on PATH any command run would leave "... command not found".
    setenv("PATH", dir_.c_str(), 1);
    for (const char* id : {"abc", "1;2", "-1", "", "1.batch"}) {
        SCOPED_TRACE(id);
        const std::string why = "Not a job id: " + text::quoted(id);
        EXPECT_FALSE(slurm_.cancel_job(id));
        EXPECT_EQ(slurm_.take_last_error(), why);
        EXPECT_FALSE(slurm_.hold_job(id));
        EXPECT_EQ(slurm_.take_last_error(), why);
        EXPECT_FALSE(slurm_.release_job(id));
        EXPECT_EQ(slurm_.take_last_error(), why);
        EXPECT_EQ(slurm_.job_detail(id), std::nullopt);
        EXPECT_EQ(slurm_.take_last_error(), why);
        EXPECT_EQ(slurm_.job_stats(id), std::nullopt);
        EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
    }
    EXPECT_FALSE(slurm_.cancel_job("1"));
    EXPECT_EQ(slurm_.take_last_error(), "scancel failed (rc=127): scancel: command not found");
}

TEST_P(RealCluster, Partitions) {
    EXPECT_EQ(slurm_.list_partitions(), (std::vector<std::string>{"debug", "long"}));
    auto rows = slurm_.partition_info().value_or(std::vector<PartitionRow>{});
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0].partition, "debug");
    EXPECT_EQ(rows[0].avail, "up");
    EXPECT_EQ(rows[0].timelimit, "1:00:00");
    EXPECT_EQ(rows[0].nodelist, "localhost");
    EXPECT_EQ(rows[0].gres, "gpu:tesla:2");
    bool ghost = false;
    for (const auto& r : rows) ghost = ghost || (r.partition == "long" && r.nodelist == "ghost");
    EXPECT_TRUE(ghost);
}

TEST_P(RealCluster, Nodes) {
    auto nodes = slurm_.node_info().value_or(std::vector<NodeInfo>{});
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
    ASSERT_EQ(nodes.size(), 2u);
    const NodeInfo* local = nullptr;
    const NodeInfo* ghost = nullptr;
    for (const auto& n : nodes) {
        if (n.count("NodeName") && n.at("NodeName") == "localhost") local = &n;
        if (n.count("NodeName") && n.at("NodeName") == "ghost") ghost = &n;
    }
    ASSERT_NE(local, nullptr);
    ASSERT_NE(ghost, nullptr);
    EXPECT_EQ(local->at("Gres"), "gpu:tesla:2");
    // The start scripts give the node every CPU that nproc counts.
    std::string nproc = run_with_timeout({"nproc"}, 10).stdout_text;
    EXPECT_EQ(local->at("CPUTot") + "\n", nproc);
    static const Regex load("^\\d+\\.\\d\\d$");
    EXPECT_TRUE(load.is_match(local->at("CPULoad"))) << local->at("CPULoad");
    EXPECT_TRUE(ghost->at("State").starts_with("DOWN")) << ghost->at("State");
    if (GetParam().job_json) {
        // The JSON form: only the figures the Cluster tab reads, no unknown free memory.
        EXPECT_EQ(local->count("CPUAlloc"), 0u);
        EXPECT_EQ(ghost->count("FreeMem"), 0u);
        EXPECT_EQ(local->at("Partitions"), "debug, long");
    } else {
        // The text form keeps every key, a reason of several words included.
        EXPECT_EQ(ghost->at("Reason"), "fake node, never up");
        EXPECT_EQ(local->at("Partitions"), "debug,long");
    }
}

TEST_P(RealCluster, HistoryOfAFinishedJobHasItsStepsFolded) {
    std::string id = submit("echo done; sleep 1");
    ASSERT_FALSE(id.empty());
    std::vector<HistoryRow> rows;
    const HistoryRow* row = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            rows = slurm_.job_history(std::nullopt, "now-1days").value_or(std::vector<HistoryRow>{});
            row = nullptr;
            for (const auto& r : rows)
                if (r.job_id() == id) row = &r;
            return row && row->state() == "COMPLETED";
        },
        60))
        << "job " << id << " never completed in the accounting";
    EXPECT_EQ(row->job_name(), names_[id]);
    EXPECT_EQ(row->partition(), "debug");
    EXPECT_EQ(row->exit_code(), "0:0");
    EXPECT_FALSE(row->total_cpu().empty());
    for (const auto& r : rows) EXPECT_EQ(r.job_id().find('.'), std::string::npos) << r.job_id();
    auto nobody = slurm_.job_history("nobody", "now-1days");
    ASSERT_TRUE(nobody.has_value());
    EXPECT_TRUE(nobody->empty());
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
}

TEST_P(RealCluster, StatsOfARunningBatchJob) {
    std::string id = submit("perl -e '$x = \"x\" x (50*1024*1024); sleep 300' || sleep 300");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(wait_for_state(id, "RUNNING"));
    std::optional<JobStats> stats;
    // The accounting samples every 5 seconds.
    ASSERT_TRUE(wait_until(
        [&] {
            stats = slurm_.job_stats(id);
            return stats && !stats->max_rss.empty() && stats->max_rss != "0";
        },
        40));
    static const Regex memory("^[\\d.]+[KMG]$");
    EXPECT_TRUE(memory.is_match(stats->max_rss)) << stats->max_rss;
    EXPECT_TRUE(memory.is_match(stats->max_vm_size)) << stats->max_vm_size;
    EXPECT_FALSE(stats->ave_cpu.empty());
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
}

TEST_P(RealCluster, JobDetail) {
    // 22.05 has no JSON form of a job: the same members come from its text form.
    std::string id = submit("sleep 300", {{"comment", "two words"}, {"cpus-per-task", "2"}});
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(wait_for_state(id, "RUNNING")) << "job " << id << " never ran";
    auto detail = slurm_.job_detail(id);
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
    EXPECT_EQ(json_text((*detail)["job_id"]), id);
    EXPECT_EQ(json_text((*detail)["name"]), names_[id]);
    EXPECT_EQ(job_state_text(*detail), "RUNNING");
    EXPECT_EQ(json_text((*detail)["comment"]), "two words");
    EXPECT_EQ(json_text((*detail)["cpus_per_task"]), "2");
    EXPECT_EQ(json_text((*detail)["nodes"]), "localhost");
    EXPECT_EQ(json_text((*detail)["current_working_directory"]), dir_.string());
    EXPECT_EQ(json_text((*detail)["standard_output"]), (dir_ / (id + ".out")).string());
    EXPECT_EQ(json_number((*detail)["start_time"]).value_or(0) > 0, true);
    ParamMap p = job_to_params(*detail);
    EXPECT_EQ(p["name"], names_[id]);
    EXPECT_EQ(p["partition"], "debug");
    EXPECT_EQ(p["time"], "00:05:00");
    // No node count asked for: none written, as sbatch's default.
    EXPECT_EQ(p["nodes"], "");
    EXPECT_EQ(p["ntasks"], "");
    EXPECT_EQ(p["cpus"], "2");
    EXPECT_EQ(p["extra.mem-per-cpu"], "256M");
    EXPECT_EQ(p["output"], (dir_ / "%j.out").string());
    EXPECT_EQ(p["error"], "");
    // A job the controller no longer knows is said so plainly, with
    // Slurm's own words where it gives some (the text form).
    EXPECT_EQ(slurm_.job_detail("999999999"), std::nullopt);
    if (GetParam().job_json) {
        EXPECT_EQ(slurm_.take_last_error(), "Job 999999999 is no longer known to the controller");
    } else {
        EXPECT_EQ(slurm_.take_last_error(),
                  "Job 999999999 is no longer known to the controller (slurm_load_jobs error: Invalid job id "
                  "specified)");
    }
}

TEST_P(RealCluster, ResubmissionRunsAsTheJobRan) {
    const std::string old_id = submit(
        "echo first-run; sleep 300",
        {{"cpus-per-task", "2"}, {"time", "7"}, {"comment", "two words"}, {"output", (dir_ / "out-%j.log").string()}});
    ASSERT_FALSE(old_id.empty());
    const fs::path old_log = dir_ / ("out-" + old_id + ".log");
    auto log_text = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_TRUE(wait_until([&] { return log_text(old_log) == "first-run\n"; }, 30)) << old_log;
    auto detail = slurm_.job_detail(old_id);
    ASSERT_TRUE(detail.has_value()) << slurm_.take_last_error().value_or("");

    // As the Submit tab does it: the parameters merged into the form, then
    // sbatch with the form's directives and the job's own script.
    ComposerState form = new_composer_state();
    load_params(form, job_to_params(*detail));
    EXPECT_EQ(error_of(validate_form(form)), std::nullopt);
    const std::string script = field_value(form, field::SCRIPT);
    EXPECT_EQ(script, (dir_ / (names_[old_id] + ".sh")).string());
    const Result<std::string> r = slurm_.submit_job(script, build_directives(form));
    ASSERT_TRUE(r) << r.error();
    submitted_.push_back(*r);
    const std::string new_id = *r;

    auto again = slurm_.job_detail(new_id);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(json_text((*again)["name"]), names_[old_id]);
    EXPECT_EQ(json_text((*again)["partition"]), "debug");
    EXPECT_EQ(json_text((*again)["cpus_per_task"]), "2");
    EXPECT_EQ(json_text((*again)["time_limit"]), "7");
    EXPECT_EQ(json_number((*again)["memory_per_cpu"]), 256.0);
    EXPECT_TRUE(!again->contains("memory_per_node") || is_unset_number((*again)["memory_per_node"]));
    EXPECT_EQ(json_text((*again)["standard_output"]), (dir_ / ("out-" + new_id + ".log")).string());
    ASSERT_TRUE(wait_until([&] { return log_text(dir_ / ("out-" + new_id + ".log")) == "first-run\n"; }, 30));
    EXPECT_EQ(log_text(old_log), "first-run\n");
    EXPECT_EQ(slurm_.take_last_error(), std::nullopt);
}

TEST_P(RealCluster, FilesystemsAndGpuQuery) {
    const auto rows = slurm_.filesystems().value_or(FilesystemTable{}).rows;
    bool root = false;
    for (const auto& r : rows) root = root || r.mount_point == "/";
    EXPECT_TRUE(root);
    RealSlurm no_gpu({"kelvane-no-gpu-command"}, 30);
    EXPECT_TRUE(no_gpu.gpu_utilization(std::nullopt).empty());
    EXPECT_EQ(no_gpu.take_last_error(), "GPU monitor failed (rc=127): kelvane-no-gpu-command: command not found");
}

// The text of a field of `scontrol show job` ("Comment=...", "StdOut=..."),
// which runs to the end of its line.
std::string scontrol_field(const std::string& id, const std::string& field) {
    const std::string out = run_with_timeout({"scontrol", "show", "job", id}, 10).stdout_text;
    const size_t at = out.find(" " + field + "=");
    if (at == std::string::npos) return "<no " + field + ">";
    const size_t start = at + field.size() + 2;
    std::string value = out.substr(start, out.find('\n', start) - start);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

// A job composed from values that try to add options and run commands:
// sbatch and the job see each value whole, both through the arguments and
// the script as the Submit tab sends them, and through the script alone.
TEST_P(RealCluster, ComposedValuesReachTheJobWhole) {
    const std::string injection = " --comment=INJECTED --export=ALL,RT_INJECTED=1";
    const std::string comment = "trial comment \"q\" it's $HOME; #x \\" + injection;
    const fs::path output = dir_ / ("o2.txt" + injection);
    ComposerState s = new_composer_state();
    load_params(s, {{"name", "kelvane-values-" + std::to_string(getpid())},
                    {"time", "5"},
                    {"memory", ""},
                    {"output", output.string()},
                    {"error", (dir_ / "err.txt").string()},
                    {"cpus", "2"},
                    // Shell text, run as typed: the user's quotes and variables.
                    {"env", "OTHER='two words'\nCPUS=$SLURM_CPUS_PER_TASK"},
                    {"init", "env > " + (dir_ / "env.txt").string()},
                    {"extra.comment", comment},
                    {"extra.chdir", dir_.string()},
                    {"extra.no-requeue", ""}});
    const Effect action = submission_request(s);
    const auto* batch = std::get_if<effect::SubmitBatch>(&action);
    ASSERT_TRUE(batch);
    const std::string script = write_script("composed.sh", "");
    std::ofstream(script, std::ios::trunc) << batch->script_text;

    // The script alone, held, then cancelled.
    const Result<std::string> held = slurm_.submit_job(script, {{"hold", ""}});
    ASSERT_TRUE(held) << held.error();
    submitted_.push_back(*held);
    EXPECT_EQ(scontrol_field(*held, "Comment"), comment);
    EXPECT_EQ(scontrol_field(*held, "StdOut"), output.string());
    EXPECT_TRUE(slurm_.cancel_job(*held));

    // As the Submit tab sends it: the options as arguments too. It runs.
    const Result<std::string> job = slurm_.submit_job(script, batch->directives);
    ASSERT_TRUE(job) << job.error();
    submitted_.push_back(*job);
    EXPECT_EQ(scontrol_field(*job, "Comment"), comment);
    ASSERT_TRUE(wait_until(
        [&] {
            std::error_code ec;  // the job may not have written the file yet
            return fs::exists(output) && fs::file_size(dir_ / "env.txt", ec) > 0 && !ec;
        },
        60))
        << "job " << *job << " never ran";
    std::ifstream env_file(dir_ / "env.txt");
    std::string env((std::istreambuf_iterator<char>(env_file)), {});
    EXPECT_NE(env.find("\nOTHER=two words\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nCPUS=2\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("RT_INJECTED"), std::string::npos) << env;
}

// Resubmission reproduces the job: each old job is loaded into a form that
// another job left behind, submitted as the Submit tab sends it, and the
// new job has the old one's settings and runs its script to the end.
TEST_P(RealCluster, ResubmittedJobsReproduceTheOldOnes) {
    struct Case {
        const char* what;
        DirectiveMap options;    // beside job name, time 5, chdir and output
        std::string body;        // the script's commands ("" for --wrap)
        const char* array = "";  // --array of the old job
    };
    const std::string end = "touch end-$SLURM_JOB_ID";
    std::ofstream(dir_ / "data.txt") << "42\n";
    const Case cases[] = {
        {"plain (DefMemPerCPU)", {}, end},
        {"--mem=1500M", {{"mem", "1500M"}}, end},
        {"-n 4", {{"ntasks", "4"}}, end},
        {"-p long with no limit", {{"partition", "long"}, {"time", "UNLIMITED"}}, end},
        {"an array task", {}, end, "3"},
        {"--wrap", {}, ""},
        {"a file read by a relative path", {}, "read n < data.txt && [ \"$n\" = 42 ] && " + end},
        {"submitted from the Submit tab", {}, "form"},
        {"--gres=gpu:1", {{"gres", "gpu:1"}}, end},
    };
    ComposerState state = new_composer_state();
    load_params(state, {{"init", "echo left-behind"}, {"gpus", "2"}, {"extra.begin", "now+1hour"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string old;
        if (std::string(c.body) == "form") {
            ComposerState form = new_composer_state();
            load_params(
                form,
                {{"name", "kv-form"}, {"time", "5"}, {"memory", ""}, {"init", end}, {"extra.chdir", dir_.string()}});
            const Effect action = submission_request(form);
            const auto* batch = std::get_if<effect::SubmitBatch>(&action);
            ASSERT_TRUE(batch);
            // The temporary script is gone afterwards: so is the command path.
            const auto id = submit_batch_job(slurm_, *batch);
            ASSERT_TRUE(id) << id.error();
            old = *id;
            submitted_.push_back(old);
        } else if (c.body.empty()) {
            const CommandOutput out =
                run_with_timeout({"sbatch", "--parsable", "-t", "5", "-D", dir_.string(), "--wrap", end}, 10);
            ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
            old = std::string(text::trim(out.stdout_text));
            submitted_.push_back(old);
        } else {
            DirectiveMap options = c.options;
            if (*c.array) options["array"] = c.array;
            old = submit(c.body, options);
            ASSERT_FALSE(old.empty());
        }

        const std::string fresh = resubmit(state, old);
        ASSERT_FALSE(fresh.empty());

        for (const char* key : {"WorkDir", "NumTasks", "MinMemoryNode", "MinMemoryCPU", "TimeLimit", "ArrayTaskId",
                                "TresPerNode", "Partition"})
            EXPECT_EQ(job_token(fresh, key), job_token(old, key)) << key << " of " << fresh << " (old " << old << ")";
        EXPECT_TRUE(wait_until([&] { return fs::exists(dir_ / ("end-" + fresh)); }, 90))
            << "job " << fresh << " did not run its script to the end:\n"
            << generate_script(state);
    }
}

// Resubmission reads a job's script as sbatch read it: the directives
// sbatch ignored (indented, or after the first command) stay ignored, the
// commands run as written and in their order, and a script the form could
// not give back as it ran is refused.
TEST_P(RealCluster, ResubmissionReadsTheScriptAsSbatchDid) {
    // A `module` command that records what it was asked and the MODULEPATH
    // it saw.
    const fs::path bin = dir_ / "bin";
    fs::create_directory(bin);
    std::ofstream(bin / "module") << "#!/bin/sh\necho \"${MODULEPATH:-unset} $*\" >> module-$SLURM_JOB_ID\n";
    fs::permissions(bin / "module", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);  // the jobs inherit it

    const std::string end = "touch end-$SLURM_JOB_ID";
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"an indented directive", "  #SBATCH --nice=100\n" + end},
        {"a directive after an export", "export KV_A=1\n#SBATCH --begin=now+100days\n#SBATCH --nice=100\n" + end},
        {"an export before a module load", "export MODULEPATH=" + (dir_ / "mods").string() + "\nmodule load x\n" + end},
        {"a quoted value spanning lines",
         "export MSG=\"one\nmodule load two\nthree\"\nprintf '%s' \"$MSG\" > msg-$SLURM_JOB_ID\n" + end},
    };
    // What a job left behind, by the file name before its id.
    auto left = [&](const std::string& prefix, const std::string& id) {
        std::ifstream in(dir_ / (prefix + id));
        return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<none>";
    };
    ComposerState state = new_composer_state();
    load_params(state, {{"init", "echo left-behind"}, {"extra.nice", "5"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string old = submit(c.body);
        ASSERT_FALSE(old.empty());
        const std::string fresh = resubmit(state, old);
        ASSERT_FALSE(fresh.empty());
        EXPECT_EQ(job_token(fresh, "Nice"), job_token(old, "Nice"));
        for (const std::string& id : {old, fresh})
            EXPECT_TRUE(wait_until([&] { return fs::exists(dir_ / ("end-" + id)); }, 90))
                << "job " << id << " did not run its script to the end:\n"
                << generate_script(state);
        for (const char* prefix : {"module-", "msg-"})
            EXPECT_EQ(left(prefix, fresh), left(prefix, old)) << prefix << " of " << fresh << " (old " << old << ")";
    }

    // Refused with the reason, the form kept as it was.
    const Case refused[] = {
        {"line 2 of its script holds a carriage return that does not end it", "echo a\rtouch x-$SLURM_JOB_ID"},
        {"its script is not valid UTF-8", "echo caf\xe9 > /dev/null"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const std::string old = submit(c.body);
        ASSERT_FALSE(old.empty());
        const auto script = slurm_.batch_script(old).value_or(std::nullopt);
        ASSERT_TRUE(script);
        EXPECT_EQ(*script, "#!/bin/sh\n" + c.body + "\n");
        const ParamMap before = state.values;
        EXPECT_EQ(error_of(load_resubmission(state, job_to_params(slurm_.job_detail(old).value()), script)),
                  std::string("Cannot resubmit: ") + c.what);
        EXPECT_EQ(state.values, before);
    }
}

// A held remainder whose name holds "Key=value" words is resubmitted
// whole: its task set with the throttle, its name as it is (no options
// read out of it) and its log pattern with %A and %a.
TEST_P(RealCluster, RemainderIsResubmittedWhole) {
    const std::string name = "kv ArrayTaskId=1-999 MinMemoryNode=900G";
    const std::string a =
        submit("sleep 300",
               {{"array", "1-19:2%2"}, {"hold", ""}, {"job-name", name}, {"output", (dir_ / "x-%A_%a.out").string()}});
    ASSERT_FALSE(a.empty());
    const std::string rest = a + "_[1-19:2%2]";
    ASSERT_TRUE(wait_for_state(rest, "PENDING", 10));
    const auto detail = slurm_.job_detail(rest);
    ASSERT_TRUE(detail.has_value()) << slurm_.take_last_error().value_or("");
    const ParamMap p = job_to_params(*detail);
    EXPECT_EQ(p.at("name"), name);
    EXPECT_EQ(p.at("extra.array"), "1-19:2%2");
    EXPECT_EQ(p.at("output"), (dir_ / "x-%A_%a.out").string());
    EXPECT_EQ(p.count("memory"), 0u);

    ComposerState state = new_composer_state();
    const auto loaded = load_resubmission(state, p, slurm_.batch_script(rest).value_or(std::nullopt));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(field_value(state, field::NAME), name);
    // The form takes no blank in a name: the user gives the new job another.
    load_params(state, {{"name", "kv-again"}});
    const Effect action = submission_request(state);
    const auto* batch = std::get_if<effect::SubmitBatch>(&action);
    ASSERT_TRUE(batch) << generate_script(state);
    EXPECT_EQ(batch->directives.count("mem"), 0u);
    // Held as the old remainder was.
    EXPECT_EQ(batch->directives.at("hold"), "");
    const auto fresh = submit_batch_job(slurm_, *batch);
    ASSERT_TRUE(fresh) << fresh.error() << "\n" << batch->script_text;
    submitted_.push_back(*fresh);
    const std::string fresh_rest = *fresh + "_[1-19:2%2]";
    ASSERT_TRUE(wait_for_state(fresh_rest, "PENDING", 10));
    EXPECT_EQ(job_token(*fresh, "StdOut"), (dir_ / ("x-" + *fresh + "_4294967294.out")).string());
    // Memory per CPU as the old job had it; no per-node figure out of its name.
    EXPECT_EQ(job_token(*fresh, "MinMemoryCPU"), "256M");
    EXPECT_EQ(job_token(*fresh, "MinMemoryNode"), "<no MinMemoryNode>");
}

// A job name holding "|" keeps the History row's other fields in place.
TEST_P(RealCluster, HistoryRowOfANameHoldingTheSeparator) {
    const std::string name = "kv|pipe|FAILED";
    const std::string id = submit("true", {{"job-name", name}});
    ASSERT_FALSE(id.empty());
    std::optional<HistoryRow> row;
    ASSERT_TRUE(wait_until(
        [&] {
            row.reset();
            for (const auto& r : slurm_.job_history(std::nullopt, "now-1days").value_or(std::vector<HistoryRow>{}))
                if (r.job_id() == id) row = r;
            return row && row->state() == "COMPLETED";
        },
        60))
        << "job " << id << " never completed in the accounting";
    EXPECT_EQ(row->job_name(), name);
    EXPECT_EQ(row->partition(), "debug");
    EXPECT_EQ(row->exit_code(), "0:0");
}

// sbatch names the cluster after the job number when one is chosen with
// -M/--clusters; the number is the job.
TEST_P(RealCluster, SubmissionNamingTheClusterGivesTheJobNumber) {
    const std::string id = submit("true", {{"clusters", GetParam().name}, {"hold", ""}});
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(validate_job_id(id)) << id;
    EXPECT_EQ(job_token(id, "JobState"), "PENDING");
}

// A job whose script names its log files by pattern is resubmitted with
// that pattern: renamed in the form, it logs under its new name. A path
// given on sbatch's command line stays the job's.
TEST_P(RealCluster, ResubmissionKeepsTheScriptsLogPatterns) {
    const std::string dir = dir_.string();
    const std::string script =
        write_script("patterns.sh", "#SBATCH --output=" + dir + "/full-%x-%j.out\n" +
                                        "#SBATCH --error=rel-%u-%4j-%a.err\n" + "#SBATCH -J kv-patterns\ntrue");
    struct Case {
        const char* what;
        DirectiveMap options;  // on sbatch's command line, beside hold, time and chdir
        std::string output;    // the new job's StdOut, {id} standing for its number
    };
    const Case cases[] = {
        {"from the script", {}, dir + "/full-renamed-{id}.out"},
        {"given on the command line", {{"output", dir + "/cli-%j.out"}}, dir + "/cli-{id}.out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DirectiveMap options = {{"hold", ""}, {"time", "5"}, {"chdir", dir}};
        options.insert(c.options.begin(), c.options.end());
        const auto old = slurm_.submit_job(script, options);
        ASSERT_TRUE(old) << old.error();
        submitted_.push_back(*old);

        const auto detail = slurm_.job_detail(*old);
        ASSERT_TRUE(detail);
        ComposerState state = new_composer_state();
        ASSERT_TRUE(load_resubmission(state, job_to_params(*detail), slurm_.batch_script(*old).value_or(std::nullopt),
                                      &*detail));
        set_field(state, field::NAME, "renamed");
        const Effect action = submission_request(state);
        const auto* batch = std::get_if<effect::SubmitBatch>(&action);
        ASSERT_TRUE(batch) << generate_script(state);
        const fs::path temp = dir_ / "kelvane-resubmit.sh";
        std::ofstream(temp, std::ios::trunc) << batch->script_text;
        DirectiveMap directives = batch->directives;
        directives["hold"] = "";
        const auto fresh = slurm_.submit_job(temp.string(), directives);
        ASSERT_TRUE(fresh) << fresh.error();
        submitted_.push_back(*fresh);

        std::string want = c.output;
        want.replace(want.find("{id}"), 4, *fresh);
        EXPECT_EQ(job_token(*fresh, "StdOut"), want) << batch->script_text;
        // The relative error pattern, in the same working directory: only
        // 24.11 shows a width expanded.
        std::string number = *fresh;
        if (number.size() < 4) number.insert(0, 4 - number.size(), '0');
        EXPECT_EQ(job_token(*fresh, "StdErr"), dir + "/rel-" + std::getenv("USER") + "-" +
                                                   (GetParam().job_json ? number : "%4j") + "-4294967294.err");
    }
}

INSTANTIATE_TEST_SUITE_P(Clusters, RealCluster, ::testing::Values(SLURM22, SLURM24),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kelvane
