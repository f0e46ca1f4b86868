/*
 * Tests App's dispatch layer against a FakeBackend that records each call as text and can be told
 * which ids or queries fail. Keys, mouse and loop events enter through handle_key, handle_mouse
 * and handle_event, and effects asked for by the tabs go through carry_out. Each test then reads
 * the App's fields, the status from shown_status and the fake's call logs. DispatchTest starts
 * from three running jobs, 11 to 13, already in the Jobs table. SubmitTest adds a private TMPDIR
 * for the temporary script, and MouseTest fixes the screen areas a 60x20 draw would leave.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/dispatch.h"
#include "app_test_env.h"
#include "composer/script.h"
#include "fake_backend.h"
#include "slurm_api/job_text.h"
#include "slurm_api/json_rules.h"
#include "tabs/composer/composer_edit.h"
#include "tabs/composer/composer_form.h"
#include "tabs/composer/composer_keys.h"
#include "unit/slurm_test_util.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeBackend;
using testing::running_job;
using testing_util::read_fixture;
using tui::KeyCode;
using tui::KeyEvent;

// SetUp keeps a raw pointer to the fake before the App takes the backend, so tests can script and
// inspect it afterwards. Looping tests call SetUp again to give each case a fresh App and fake.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto backend = std::make_unique<FakeBackend>();
        fake = backend.get();
        fake->jobs = {running_job("11"), running_job("12"), running_job("13")};
        app = std::make_unique<App>(make_app(std::move(backend), RunConfig{}, "c", "u", "h"));
        // Fills the table directly, so the call log starts empty and no refresh is needed for rows
        // to exist.
        app->monitor.job_list = fake->jobs;
    }
    std::optional<std::string_view> status() const { return shown_status(*app, Clock::now()); }
    bool called(const std::string& call) const {
        return std::find(fake->calls.begin(), fake->calls.end(), call) != fake->calls.end();
    }
    FakeBackend* fake = nullptr;
    std::unique_ptr<App> app;
};

KeyEvent ctrl(char32_t c) { return KeyEvent::chr(c, tui::KMOD_CONTROL); }

// While a confirmation is open, none of these keys changes anything. Quit keys, tab digits, Enter,
// F5 and other letters all leave the question, the tab and the backend untouched.
TEST_F(DispatchTest, PendingConfirmTakesOnlyItsAnswerKeys) {
    const KeyEvent ignored[] = {
        KeyEvent::chr('q'),
        ctrl('c'),
        KeyEvent::chr('c', tui::KMOD_SUPER),
        KeyEvent::chr('1'),
        KeyEvent::chr('3'),
        KeyEvent::key(KeyCode::Enter),
        [] {
            // F keys carry their number in a separate field, so the event is built in two steps.
            KeyEvent k = KeyEvent::key(KeyCode::F);
            k.f = 5;
            return k;
        }(),
        KeyEvent::chr('x'),
    };
    // A Cancel effect does not cancel at once: it opens a question whose text names the single
    // job.
    carry_out(*app, effect::Cancel{{"11"}});
    ASSERT_TRUE(app->confirm.has_value());
    EXPECT_EQ(app->confirm->message, "Cancel job 11?");
    for (const KeyEvent& k : ignored) {
        SCOPED_TRACE(tui::describe(k));
        handle_key(*app, k);
        EXPECT_TRUE(app->confirm.has_value());
        EXPECT_FALSE(app->quit);
        EXPECT_FALSE(app->clear_requested);
        EXPECT_EQ(app->current_tab, Tab::Jobs);
        EXPECT_TRUE(fake->calls.empty());
    }
}

// y or Y, with Alt too, runs the cancel followed by a job-list refresh. n, N and Esc close the
// question with no backend call. With three ids the message counts them instead of naming one.
TEST_F(DispatchTest, ConfirmAnswers) {
    struct Case {
        KeyEvent key;
        bool runs;
    };
    const Case cases[] = {
        {KeyEvent::chr('y'), true},  {KeyEvent::chr('Y'), true},  {KeyEvent::chr('y', tui::KMOD_ALT), true},
        {KeyEvent::chr('n'), false}, {KeyEvent::chr('N'), false}, {KeyEvent::key(KeyCode::Esc), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tui::describe(c.key));
        // The fixture is not rebuilt between cases, so the previous answer's calls must be cleared
        // here.
        fake->calls.clear();
        carry_out(*app, effect::Cancel{{"11", "12", "13"}});
        ASSERT_EQ(app->confirm->message, "Cancel 3 selected jobs?");
        handle_key(*app, c.key);
        EXPECT_FALSE(app->confirm.has_value());
        EXPECT_EQ(called("cancel 11"), c.runs);
        EXPECT_EQ(called("list_jobs"), c.runs);
    }
}

// Cancel, hold and release count the jobs that succeeded and report the
// first failure's message; only a cancel clears the marks.
TEST_F(DispatchTest, JobActionsCountSuccessesAndReportTheFirstFailure) {
    struct Case {
        const char* verb;
        std::set<std::string> failing;
        std::string status;
        bool refresh_fails = false;  // the job list read right after the action
    };
    // A partial failure reads "! <Verb>ed k of n job(s): <verb> failed for <first failing id>",
    // with k counting successes. For example, failing {11, 13} gives 1 of 3 and names 11. A failed
    // refresh is appended after a middle dot.
    const std::vector<Case> cases = {
        {"cancel", {}, "Cancelled 3 job(s)"},
        // The action's report stays when the refresh after it fails.
        {"cancel", {}, "Cancelled 3 job(s) \u00b7 ! list_jobs failed", true},
        {"cancel", {"12"}, "! Cancelled 2 of 3 job(s): cancel failed for 12 \u00b7 ! list_jobs failed", true},
        {"hold", {}, "Held 3 job(s) \u00b7 ! list_jobs failed", true},
        {"release", {}, "Released 3 job(s) \u00b7 ! list_jobs failed", true},
        {"cancel", {"12"}, "! Cancelled 2 of 3 job(s): cancel failed for 12"},
        {"cancel", {"11", "13"}, "! Cancelled 1 of 3 job(s): cancel failed for 11"},
        {"hold", {}, "Held 3 job(s)"},
        {"hold", {"12"}, "! Held 2 of 3 job(s): hold failed for 12"},
        {"hold", {"11", "12", "13"}, "! Held 0 of 3 job(s): hold failed for 11"},
        {"release", {}, "Released 3 job(s)"},
        {"release", {"13"}, "! Released 2 of 3 job(s): release failed for 13"},
        {"release", {"12", "13"}, "! Released 1 of 3 job(s): release failed for 12"},
    };
    const std::vector<std::string> ids = {"11", "12", "13"};
    for (const auto& c : cases) {
        const std::string verb = c.verb;
        SCOPED_TRACE(verb + " " + std::to_string(c.failing.size()));
        fake->calls.clear();
        fake->failing_ids = c.failing;
        fake->failing_queries.clear();
        if (c.refresh_fails) fake->failing_queries = {"list_jobs"};
        app->status.reset();
        // All three ids are marked, so the mark count afterwards shows which verbs clear them: 0
        // after cancel, 3 after hold or release.
        app->monitor.selected_ids = {"11", "12", "13"};
        if (verb == "cancel") {
            carry_out(*app, effect::Cancel{ids});
            EXPECT_TRUE(fake->calls.empty());  // nothing happens before the answer
            handle_key(*app, KeyEvent::chr('y'));
        } else if (verb == "hold") {
            // Hold and release run at once, with no question.
            carry_out(*app, effect::Hold{ids});
        } else {
            carry_out(*app, effect::Release{ids});
        }
        // Every id is tried in the given order, even after a failure, and one job-list read
        // follows.
        EXPECT_EQ(fake->calls, (std::vector<std::string>{verb + " 11", verb + " 12", verb + " 13", "list_jobs"}));
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(app->monitor.selected_ids.size(), verb == "cancel" ? 0u : 3u);
        // The messages were taken: the loop does not replace the report.
        EXPECT_EQ(fake->take_last_error(), std::nullopt);
    }
}

// The keys that read from the cluster ask the app, which runs the one
// refresh the key stands for on the tab that asked.
TEST_F(DispatchTest, RefreshAndInspectKeysReachTheBackendThroughTheApp) {
    struct Case {
        const char* name;
        Tab tab;
        bool inspector_open;
        KeyEvent key;
        std::vector<std::string> calls;    // besides job details
        std::vector<std::string> details;  // job ids whose detail was read
    };
    const Case cases[] = {
        {"r on Jobs", Tab::Jobs, false, KeyEvent::chr('r'), {"list_jobs"}, {}},
        {"Enter on Jobs opens the highlighted job", Tab::Jobs, false, KeyEvent::key(KeyCode::Enter), {}, {"12"}},
        {"i on Jobs likewise", Tab::Jobs, false, KeyEvent::chr('i'), {}, {"12"}},
        {"r in the inspector reloads it alone", Tab::Jobs, true, KeyEvent::chr('r'), {}, {"55"}},
        {"r on Cluster", Tab::Cluster, false, KeyEvent::chr('r'), {"partition_info"}, {}},
        {"r on History", Tab::History, false, KeyEvent::chr('r'), {"job_history"}, {}},
        {"Left on History", Tab::History, false, KeyEvent::key(KeyCode::Left), {"job_history"}, {}},
        {"Right on History", Tab::History, false, KeyEvent::key(KeyCode::Right), {"job_history"}, {}},
        {"r on Submit is typed nowhere", Tab::Submit, false, KeyEvent::chr('r'), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the App so an inspector or tab from the previous case does not carry over.
        SetUp();
        // Index 1 is job 12 of the three SetUp loads, the job Enter and i must open.
        app->monitor.table.selected = 1;
        if (c.inspector_open) open_inspector(app->monitor, *fake, "55", false);
        app->current_tab = c.tab;
        fake->calls.clear();
        // Detail reads are logged apart from other calls. Both logs are cleared here, including
        // the reads open_inspector just made.
        fake->detail_calls.clear();
        handle_key(*app, c.key);
        EXPECT_EQ(fake->calls, c.calls);
        EXPECT_EQ(fake->detail_calls, c.details);
        EXPECT_EQ(app->current_tab, c.tab);
        // When a detail was read, the inspector must be open on that same job.
        if (!c.details.empty()) {
            ASSERT_TRUE(app->monitor.job_inspector.has_value());
            EXPECT_EQ(app->monitor.job_inspector->inspected_id, c.details.front());
        }
    }
}

// Every way to another tab runs that tab's "shown" step: the Submit tab
// fills its partition list when it is empty.
TEST_F(DispatchTest, TabChangesByEffectRunTheShownStep) {
    struct Case {
        const char* name;
        Tab from;
        Effect asked;
        Tab to;
    };
    const Case cases[] = {
        {"resubmission", Tab::Jobs, effect::Resubmit{{{"name", "again"}}, "3"}, Tab::Submit},
        {"switch", Tab::Cluster, effect::SwitchTab{size_t(Tab::Submit)}, Tab::Submit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Set after SetUp, so the composer's list starts empty and can only be filled by the tab
        // change.
        fake->partition_names = {"debug", "gpu"};
        app->current_tab = c.from;
        carry_out(*app, c.asked);
        EXPECT_EQ(app->current_tab, c.to);
        EXPECT_EQ(app->composer.partition_choices, fake->partition_names);
    }
}

// Ctrl-G on Submit copies the preview through app->terminal_writer, captured here rather than
// written to a terminal. A CopyToClipboard effect takes the same path with its own text and
// status.
TEST_F(DispatchTest, ClipboardCopyGoesToTheTerminalThroughTheApp) {
    std::vector<std::string> written;
    app->terminal_writer = [&](std::string_view bytes) { written.emplace_back(bytes); };
    app->current_tab = Tab::Submit;
    handle_key(*app, ctrl('g'));
    EXPECT_EQ(written, std::vector<std::string>{clipboard_sequence(app->composer.preview.text())});
    EXPECT_EQ(status(), "Preview copied to clipboard");

    written.clear();
    carry_out(*app, effect::CopyToClipboard{"ab\nc", "Copied"});
    // The sequence is ESC ] 52 ; c ; then the base64 of the text, then BEL. For example, "ab\nc"
    // encodes to YWIKYw==.
    EXPECT_EQ(written, std::vector<std::string>{"\x1b]52;c;YWIKYw==\x07"});
    EXPECT_EQ(status(), "Copied");
}

// Resubmitting job 9 reads its script from the backend. The form is rebuilt from the recorded
// parameters and that script alone, so the previous init, gpus and extra parameters are dropped.
// The script's own #SBATCH line comes before the recorded name and time, and the recorded path
// /tmp/gone.sh is not used because the script was found.
TEST_F(DispatchTest, ResubmitLoadsTheFormAndShowsSubmit) {
    // A form that another job left behind: none of it may come along.
    app->composer.values["init"] = "echo from-the-last-form";
    app->composer.values["gpus"] = "2";
    app->composer.extra_params = {{"begin", "now+1hour"}, {"comment", "old"}};
    fake->scripts["9"] = "#!/bin/sh\n#SBATCH --comment=kept\ncd data\n./run.sh\n";
    carry_out(*app, effect::Resubmit{{{"name", "again"}, {"time", "02:00:00"}, {"script", "/tmp/gone.sh"}}, "9"});
    EXPECT_EQ(fake->script_calls, std::vector<std::string>{"9"});
    EXPECT_EQ(app->current_tab, Tab::Submit);
    EXPECT_EQ(status(), "Job parameters loaded for resubmission");
    EXPECT_EQ(generate_script(app->composer),
              "#!/bin/sh\n#SBATCH --comment=kept\n#SBATCH --job-name=again\n#SBATCH --time=02:00:00\n\n\n"
              "cd data\n./run.sh");
}

// No script is stored for job 9 in the fake. The recorded command path therefore goes into the
// script field, init is emptied, and the status names the path that will run.
TEST_F(DispatchTest, ResubmitWithoutTheScriptRunsTheCommandPathAndSaysSo) {
    app->composer.values["init"] = "echo from-the-last-form";
    carry_out(*app, effect::Resubmit{{{"name", "again"}, {"script", "/home/a/job.sh"}}, "9"});
    EXPECT_EQ(app->current_tab, Tab::Submit);
    EXPECT_EQ(status(),
              "Job parameters loaded for resubmission (Slurm no longer holds its script: it runs "
              "\"/home/a/job.sh\")");
    EXPECT_EQ(field_value(app->composer, field::SCRIPT), "/home/a/job.sh");
    EXPECT_EQ(field_value(app->composer, field::INIT), "");
}

// The command path Slurm recorded is the script's last line: one word for
// the shell, also after the preview is edited and read back.
TEST_F(DispatchTest, ResubmittedCommandPathIsOneShellWord) {
    // The command holds spaces and a semicolon, and single quotes make it one word. Reading the
    // unchanged preview back into the form must give the same quoted line.
    const Json detail = {{"name", "again"}, {"command", "/tmp/my jobs/a b;touch x"}};
    carry_out(*app, effect::Resubmit{job_to_params(detail), "9"});
    const std::string script = generate_script(app->composer);
    EXPECT_TRUE(script.ends_with("\n'/tmp/my jobs/a b;touch x'")) << script;
    apply_edited_preview(app->composer);
    const std::string edited = generate_script(app->composer);
    EXPECT_TRUE(edited.ends_with("\n'/tmp/my jobs/a b;touch x'")) << edited;
}

// The command path is the file sbatch opens: given alone, it goes to
// sbatch as it is, not in its quoted form.
TEST_F(DispatchTest, ResubmittedCommandPathAloneIsTheFileSbatchOpens) {
    const Json detail = {{"name", "again"}, {"command", "/home/u/my dir/job one.sh"}};
    carry_out(*app, effect::Resubmit{job_to_params(detail), "9"});
    EXPECT_EQ(field_value(app->composer, field::SCRIPT), "/home/u/my dir/job one.sh");
    // With init empty, the path is the whole job, so submission_request hands it to sbatch as the
    // script file.
    app->composer.values["init"] = "";
    const Effect submit = submission_request(app->composer);
    ASSERT_TRUE(std::holds_alternative<effect::SubmitBatch>(submit));
    EXPECT_EQ(std::get<effect::SubmitBatch>(submit).script_path, "/home/u/my dir/job one.sh");
    // Typed over, the field is shell text again, written as typed.
    set_field(app->composer, field::SCRIPT, "~/jobs/train.sh --epochs 10");
    app->composer.values["init"] = "cd data";
    EXPECT_TRUE(generate_script(app->composer).ends_with("\ncd data\n\n~/jobs/train.sh --epochs 10"));
}

// `s` in the inspector: the script's own log patterns come back where they
// give the files the job wrote, so a renamed job logs under its new name;
// a path given on sbatch's command line stays the job's.
TEST_F(DispatchTest, ResubmitKeepsTheScriptsLogPatterns) {
    // The script sets --output and --error with many % patterns and renames the job with -J. These
    // patterns must come back unchanged.
    const std::string script =
        "#!/bin/bash\n#SBATCH --output=/tmp/p29s/full-%x-%j.out\n"
        "#SBATCH --error=rel-%u-%N-%4j-%%-%n-%t-%s-%J-%A-%a-%5x.err\n#SBATCH -J myjob\ntrue\n";
    const Json text22 = *job_detail_from_text(read_fixture("slurm22/scontrol-show-job-log-patterns.out"), "66");
    const Json json24 = Json::parse(read_fixture("slurm24/scontrol-show-job-json-log-patterns.out"))["jobs"][0];
    // A recorded standard_output that differs from the script's pattern stands for a path given on
    // sbatch's command line. It is kept, with job id 66 turned back into %j.
    Json overridden = json24;
    overridden["standard_output"] = "/tmp/p29s/custom-66.out";
    struct Case {
        const char* what;
        Json detail;
        std::string output, error;
    };
    const Case cases[] = {
        {"22.05 text", text22, "/tmp/p29s/full-%x-%j.out", "rel-%u-%N-%4j-%%-%n-%t-%s-%J-%A-%a-%5x.err"},
        {"24.11 JSON", json24, "/tmp/p29s/full-%x-%j.out", "rel-%u-%N-%4j-%%-%n-%t-%s-%J-%A-%a-%5x.err"},
        {"output given on the command line", overridden, "/tmp/p29s/custom-%j.out",
         "rel-%u-%N-%4j-%%-%n-%t-%s-%J-%A-%a-%5x.err"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fake->details["66"] = c.detail;
        fake->scripts["66"] = script;
        // Opens the inspector on 66 so that s resubmits that job from its recorded detail and
        // script.
        open_inspector(app->monitor, *fake, "66", false);
        handle_key(*app, KeyEvent::chr('s'));
        ASSERT_EQ(app->current_tab, Tab::Submit);
        EXPECT_EQ(field_value(app->composer, field::OUTPUT), c.output);
        EXPECT_EQ(field_value(app->composer, field::ERROR), c.error);
    }
}

// A recorded value or script line holding \n, \r or NUL would add lines to the generated script,
// so resubmission is refused. The tab and the form stay as they were, and the status names the
// key. A script line's problem is reported under init.
TEST_F(DispatchTest, ResubmitRefusesALineBreakInAnyValue) {
    struct Case {
        const char* what;
        std::optional<std::string> script;
        ParamMap params;
        const char* key;
    };
    // The NUL case builds its script with an explicit length, since a plain literal would end at
    // the embedded NUL.
    const Case cases[] = {
        {"recorded name", std::nullopt, {{"name", "a\n#SBATCH --qos=INJECTED"}}, "name"},
        {"recorded comment", std::nullopt, {{"extra.comment", "x\ry"}}, "extra.comment"},
        {"script line with NUL", std::string("#!/bin/sh\necho a\0b\n", 20), {{"name", "n"}}, "init"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app->current_tab = Tab::Jobs;
        app->composer.values["name"] = "untouched";
        // The fixture is shared across cases, so a case without a script erases the one the
        // previous case stored for job 5.
        if (c.script) fake->scripts["5"] = *c.script;
        else fake->scripts.erase("5");
        carry_out(*app, effect::Resubmit{c.params, "5"});
        EXPECT_EQ(app->current_tab, Tab::Jobs);
        EXPECT_EQ(app->composer.values["name"], "untouched");
        EXPECT_EQ(status(),
                  std::string("! Cannot resubmit: the value of \"") + c.key + "\" holds a line break or NUL character");
    }
}

// A script the form cannot give back as it ran, or that could not be
// read, is refused, the form kept.
TEST_F(DispatchTest, ResubmitRefusesAScriptItCannotKeep) {
    struct Case {
        std::string script;
        const char* status;
        std::optional<std::string> unreadable;  // why the script could not be read
    };
    // Two scripts the form cannot reproduce, one with a non-UTF-8 byte and one with a carriage
    // return inside a line. Two read errors from the backend follow, each reported after "! Cannot
    // resubmit: ".
    const Case cases[] = {
        {"#!/bin/sh\necho caf\xe9\n", "! Cannot resubmit: its script is not valid UTF-8", std::nullopt},
        {"#!/bin/sh\necho a\rtouch x\n",
         "! Cannot resubmit: line 2 of its script holds a carriage return that does not end it", std::nullopt},
        {"", "! Cannot resubmit: its script is too large (over 4 MiB)", "its script is too large (over 4 MiB)"},
        {"", "! Cannot resubmit: scontrol timed out after 5s", "scontrol timed out after 5s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        app->current_tab = Tab::Jobs;
        app->composer.values["name"] = "untouched";
        fake->scripts["5"] = c.script;
        // Cleared per case for the same reason the script is reset: the fixture is shared.
        if (c.unreadable) fake->script_errors["5"] = *c.unreadable;
        else fake->script_errors.erase("5");
        carry_out(*app, effect::Resubmit{{{"name", "n"}}, "5"});
        EXPECT_EQ(app->current_tab, Tab::Jobs);
        EXPECT_EQ(app->composer.values["name"], "untouched");
        EXPECT_EQ(status(), c.status);
    }
}

// The script comes back as sbatch read it: an indented "#SBATCH" and one
// after the first command set nothing, and the commands keep their order.
TEST_F(DispatchTest, ResubmitReadsTheScriptAsSbatchDid) {
    fake->scripts["9"] =
        "#!/bin/sh\n  #SBATCH --nice=100\n#SBATCH -J real\nexport MODULEPATH=/m\nmodule load x\n"
        "#SBATCH --begin=now+100days\necho done\n";
    // Neither the indented --nice nor the late --begin becomes an option, so extra_params stays
    // empty. The late line is kept in the body after the commands that precede it.
    carry_out(*app, effect::Resubmit{{{"time", "5"}}, "9"});
    EXPECT_EQ(status(), "Job parameters loaded for resubmission");
    EXPECT_TRUE(app->composer.extra_params.empty());
    EXPECT_EQ(generate_script(app->composer),
              "#!/bin/sh\n#SBATCH --job-name=real\n#SBATCH --time=5\n\n\nexport MODULEPATH=/m\n\n"
              "module load x\n#SBATCH --begin=now+100days\necho done");
}

// Enter on a History row switches to Jobs and opens the inspector on that row's id, replacing any
// open one and starting on Overview. GPU sampling in the inspector follows
// app->config.gpu_enabled.
TEST_F(DispatchTest, EnterOnHistoryOpensTheJobInTheJobsTabsInspector) {
    struct Case {
        const char* name;
        bool gpu;
        bool inspector_open;  // another job's inspector is open on the Jobs tab
    };
    const Case cases[] = {
        {"no inspector yet", false, false},
        {"GPU sampling as configured", true, false},
        {"replaces an open inspector", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        app->config.gpu_enabled = c.gpu;
        if (c.inspector_open) {
            open_inspector(app->monitor, *fake, "555", false);
            // Leaving the old inspector on Metrics checks that the new one starts back on
            // Overview.
            app->monitor.job_inspector->section = InspectorSection::Metrics;
        }
        fake->detail_calls.clear();
        app->history.rows = {HistoryRow{"77", "", "", "", "", "", "", ""}};
        app->history.table.selected = 0;
        app->current_tab = Tab::History;
        handle_key(*app, KeyEvent::key(KeyCode::Enter));
        EXPECT_EQ(app->current_tab, Tab::Jobs);
        ASSERT_TRUE(app->monitor.job_inspector.has_value());
        EXPECT_EQ(app->monitor.job_inspector->inspected_id, "77");
        EXPECT_EQ(app->monitor.job_inspector->gpu_enabled, c.gpu);
        EXPECT_EQ(app->monitor.job_inspector->section, InspectorSection::Overview);
        // Every detail read must be for 77, none for the replaced 555.
        ASSERT_FALSE(fake->detail_calls.empty());
        for (const auto& id : fake->detail_calls) EXPECT_EQ(id, "77");
    }
}

// With no rows, Enter has nothing to open, so the tab stays and no inspector appears.
TEST_F(DispatchTest, EnterOnAnEmptyHistoryStaysThere) {
    app->current_tab = Tab::History;
    handle_key(*app, KeyEvent::key(KeyCode::Enter));
    EXPECT_EQ(app->current_tab, Tab::History);
    EXPECT_FALSE(app->monitor.job_inspector.has_value());
}

TEST_F(DispatchTest, ResubmittedJobsGetOneMemoryOptionAndTheirOwnLogs) {
    // Job details as each Slurm gives them, resubmitted one after the other
    // into the same form: sbatch refuses two memory options, and a path
    // with the old id would overwrite the old job's log.
    struct Case {
        std::string what;
        Json detail;
        std::optional<std::string> mem, mem_per_cpu, output, error;
    };
    const Json json24 = Json::parse(read_fixture("slurm24/scontrol-show-job-json.out"))["jobs"][0];
    auto text = [](const char* fixture, const char* id) { return *job_detail_from_text(read_fixture(fixture), id); };
    const std::vector<Case> cases = {
        {"24.11 JSON, default memory per CPU and default log", json24, std::nullopt, "256M", std::nullopt,
         std::nullopt},
        {"22.05 text, memory per node and -o/-e", text("slurm22/scontrol-show-job-script.out", "9"), "512M",
         std::nullopt, "/tmp/slurm-jobs/writer-%j.out", "/tmp/slurm-jobs/writer-%j.err"},
        {"24.11 text, memory per CPU and -o", text("slurm24/scontrol-show-job-comment.out", "44"), std::nullopt, "256M",
         "/tmp/kvdetail-probe/out-%j.log", std::nullopt},
        {"22.05 text, memory per node and GPU", text("slurm22/scontrol-show-job-failed-gpu.out", "54"), "300M",
         std::nullopt, "/tmp/kvdetail-probe/f-%j.log", std::nullopt},
    };
    auto directive = [](const DirectiveMap& d, const char* key) {
        auto it = d.find(key);
        return it == d.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases run in turn on one App without SetUp, so a memory or log option left by the
        // previous job would show up in these checks.
        carry_out(*app, effect::Resubmit{job_to_params(c.detail), ""});
        const DirectiveMap d = build_directives(app->composer);
        EXPECT_EQ(directive(d, "mem"), c.mem);
        EXPECT_EQ(directive(d, "mem-per-cpu"), c.mem_per_cpu);
        EXPECT_EQ(directive(d, "output"), c.output);
        EXPECT_EQ(directive(d, "error"), c.error);
    }
}

// q quits only when plain and outside a search. Ctrl-C quits while searching and with Alt or
// Super, which counts as Ctrl, but Ctrl with an upper-case C does not. Digits 1 to 4 pick Jobs,
// Submit, Cluster and History, with Alt too. While searching the digits are typed instead, and 5
// does nothing.
TEST_F(DispatchTest, GlobalKeys) {
    struct Case {
        std::string name;
        KeyEvent key;
        bool searching;
        Tab start;
        bool quit;
        Tab tab;
        std::string search;  // what the Jobs search holds afterwards
    };
    const Case cases[] = {
        {"q quits", KeyEvent::chr('q'), false, Tab::Jobs, true, Tab::Jobs, ""},
        {"q on History quits", KeyEvent::chr('q'), false, Tab::History, true, Tab::History, ""},
        {"q is typed while searching", KeyEvent::chr('q'), true, Tab::Jobs, false, Tab::Jobs, "q"},
        {"Alt+q does not quit", KeyEvent::chr('q', tui::KMOD_ALT), false, Tab::Jobs, false, Tab::Jobs, ""},
        {"Ctrl-C quits", ctrl('c'), false, Tab::Jobs, true, Tab::Jobs, ""},
        {"Ctrl-C quits while searching", ctrl('c'), true, Tab::Jobs, true, Tab::Jobs, ""},
        {"Ctrl+Alt+c quits", KeyEvent::chr('c', tui::KMOD_CONTROL | tui::KMOD_ALT), false, Tab::Jobs, true, Tab::Jobs,
         ""},
        {"Ctrl+C upper case does not quit", ctrl('C'), false, Tab::Cluster, false, Tab::Cluster, ""},
        {"Super+c is Ctrl+c", KeyEvent::chr('c', tui::KMOD_SUPER), false, Tab::Jobs, true, Tab::Jobs, ""},
        {"Super+Ctrl+c quits", KeyEvent::chr('c', tui::KMOD_SUPER | tui::KMOD_CONTROL), false, Tab::Jobs, true,
         Tab::Jobs, ""},
        {"plain c does not quit", KeyEvent::chr('c'), false, Tab::Cluster, false, Tab::Cluster, ""},
        {"1 shows Jobs", KeyEvent::chr('1'), false, Tab::History, false, Tab::Jobs, ""},
        {"3 shows Cluster", KeyEvent::chr('3'), false, Tab::Jobs, false, Tab::Cluster, ""},
        {"4 with Alt shows History", KeyEvent::chr('4', tui::KMOD_ALT), false, Tab::Jobs, false, Tab::History, ""},
        {"digits are typed while searching", KeyEvent::chr('3'), true, Tab::Jobs, false, Tab::Jobs, "3"},
        {"5 is no tab", KeyEvent::chr('5'), false, Tab::Cluster, false, Tab::Cluster, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        app->current_tab = c.start;
        app->monitor.search_active = c.searching;
        handle_key(*app, c.key);
        EXPECT_EQ(app->quit, c.quit);
        EXPECT_EQ(app->current_tab, c.tab);
        EXPECT_EQ(app->monitor.search_query, c.search);
    }
}

// The first visit to Submit loads partitions. Once the list is filled, leaving and coming back
// does not call list_partitions again.
TEST_F(DispatchTest, SubmitTabLoadsPartitionsOnlyWhenEmpty) {
    fake->partition_names = {"debug", "gpu"};
    handle_key(*app, KeyEvent::chr('2'));
    EXPECT_EQ(app->current_tab, Tab::Submit);
    EXPECT_EQ(app->composer.partition_choices, fake->partition_names);
    fake->calls.clear();
    handle_key(*app, KeyEvent::chr('1'));
    handle_key(*app, KeyEvent::chr('2'));
    EXPECT_FALSE(called("list_partitions"));
}

// Shift+F5 sets clear_requested on every tab and refreshes the tab's data. On Submit no backend
// call is expected.
TEST_F(DispatchTest, F5ClearsAndRefreshesTheCurrentTab) {
    struct Case {
        Tab tab;
        const char* call;  // the refresh expected, or nullptr for none
    };
    const Case cases[] = {
        {Tab::Jobs, "list_jobs"},
        {Tab::Cluster, "partition_info"},
        {Tab::History, "job_history"},
        {Tab::Submit, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.tab));
        fake->calls.clear();
        app->clear_requested = false;
        app->current_tab = c.tab;
        // F5 is KeyCode::F with its number set in the f field.
        KeyEvent f5 = KeyEvent::key(KeyCode::F, tui::KMOD_SHIFT);
        f5.f = 5;
        handle_key(*app, f5);
        EXPECT_TRUE(app->clear_requested);
        if (c.call) EXPECT_EQ(fake->calls, std::vector<std::string>{c.call});
        else EXPECT_TRUE(fake->calls.empty());
    }
}

// Input mode is judged per tab. On Jobs it holds only while searching. On Submit it holds while
// editing, with help shown, while adding a parameter or with a template list open. A focused
// preview alone does not count, and state on another tab never does.
TEST_F(DispatchTest, IsInputMode) {
    struct Case {
        std::string name;
        Tab tab;
        std::function<void(App&)> set;
        bool want;
    };
    const Case cases[] = {
        {"Jobs", Tab::Jobs, [](App&) {}, false},
        {"Jobs searching", Tab::Jobs, [](App& a) { a.monitor.search_active = true; }, true},
        {"Submit", Tab::Submit, [](App&) {}, false},
        {"Submit editing", Tab::Submit, [](App& a) { a.composer.editing = true; }, true},
        {"Submit help", Tab::Submit, [](App& a) { a.composer.help_shown = true; }, true},
        {"Submit add param", Tab::Submit, [](App& a) { a.composer.add_param = ""; }, true},
        {"Submit template list", Tab::Submit, [](App& a) { a.composer.template_dialog = template_dialog::List{}; },
         true},
        {"Submit preview focused only", Tab::Submit, [](App& a) { a.composer.preview_focused = true; }, false},
        {"Cluster with a search typed on Jobs", Tab::Cluster, [](App& a) { a.monitor.search_active = true; }, false},
        {"History", Tab::History, [](App& a) { a.composer.editing = true; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        app->current_tab = c.tab;
        c.set(*app);
        EXPECT_EQ(is_input_mode(*app), c.want);
    }
}

// Parses "now-<N>days" and picks a bucket: 0 to 1 days gives 0, 2 to 3 gives 1, 4 to 7 gives 2, 8
// to 14 gives 3, and 15 or more gives 4. A leading + is accepted. A minus, a space, another unit
// or a number beyond 32 bits falls back to index 2. make_app must apply the same index and its
// days from HISTORY_WINDOWS.
TEST_F(DispatchTest, HistoryWindowMapping) {
    struct Case {
        std::string window;
        size_t index;
    };
    const Case cases[] = {
        {"now-1days", 0},
        {"now-0days", 0},
        {"now-2days", 1},
        {"now-3days", 1},
        {"now-+2days", 1},
        {"now-4days", 2},
        {"now-7days", 2},
        {"now-8days", 3},
        {"now-10days", 3},
        {"now-14days", 3},
        {"now-15days", 4},
        {"now-90days", 4},
        {"now-4294967295days", 4},
        {"now-12345678901days", 2},  // too large for 32 bits: 7 days
        {"now-7d", 2},
        {"7", 2},
        {"", 2},
        {"now-days", 2},
        {"now--1days", 2},
        {"now- 3days", 2},
        {"now-3days ", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        EXPECT_EQ(history_window_index(c.window), c.index);
        RunConfig config;
        config.history_window = c.window;
        // A fresh App per case checks that the configured window is mapped at construction.
        App a = make_app(std::make_unique<FakeBackend>(), config, "", "", "");
        EXPECT_EQ(a.history.window_index, c.index);
        EXPECT_EQ(a.history.window_days, HISTORY_WINDOWS[c.index].days);
    }
}

// A Status effect only sets the status. RunInteractive stores the srun arguments in pending_srun
// while the backend is live; with live false it refuses with a demo-mode message instead.
TEST_F(DispatchTest, ComposerStatusAndInteractive) {
    carry_out(*app, effect::Status{"Preview copied to clipboard"});
    EXPECT_EQ(status(), "Preview copied to clipboard");

    std::vector<std::string> args{"srun", "--pty", "/bin/bash"};
    carry_out(*app, effect::RunInteractive{args});
    EXPECT_EQ(app->pending_srun, args);

    app->pending_srun.reset();
    fake->live = false;
    carry_out(*app, effect::RunInteractive{args});
    EXPECT_FALSE(app->pending_srun.has_value());
    EXPECT_EQ(status(), "! Interactive srun is not available in --demo mode");
}

// Submission with TMPDIR pointing at a private directory.
class SubmitTest : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        // Named by process id; TMPDIR is then pointed here, so the usual script name
        // kelvane-<pid>.sh lands inside it.
        dir_ = fs::temp_directory_path() / ("kelvane_submit_test_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Held in a member EnvGuard so the setting lasts for the whole test.
        env_.set("TMPDIR", dir_.c_str());
        app->current_tab = Tab::Submit;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The name temp_script_path is expected to choose first: kelvane-<pid>.sh inside TMPDIR.
    fs::path script() const { return dir_ / ("kelvane-" + std::to_string(getpid()) + ".sh"); }
    fs::path dir_;
    testing::EnvGuard env_;
};

// Text is written to the temporary script with mode 0600 and passed to the backend by path along
// with the directives. The file is deleted afterwards and a job-list read follows. The fake
// answers with job 4242, and the view switches to Jobs.
TEST_F(SubmitTest, TextGoesThroughAPrivateTemporaryScript) {
    EXPECT_EQ(temp_script_path(), script().string());
    DirectiveMap directives{{"job-name", "x"}};
    carry_out(*app, effect::SubmitBatch{"", "#!/bin/bash\necho hi\n", directives});
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"submit " + script().string(), "list_jobs"}));
    EXPECT_EQ(fake->submitted_text, "#!/bin/bash\necho hi\n");
    EXPECT_EQ(fake->submitted_mode, 0600u);
    EXPECT_EQ(fake->submitted_directives, directives);
    EXPECT_FALSE(fs::exists(script()));
    EXPECT_EQ(status(), "Job 4242 submitted");
    EXPECT_EQ(app->current_tab, Tab::Jobs);
}

// An empty path with empty text fails before the backend is called. A given path is submitted
// without writing a script. An sbatch error keeps the Submit tab. In every case no temporary
// script is left behind.
TEST_F(SubmitTest, OutcomesOfASubmission) {
    struct Case {
        std::string name;
        effect::SubmitBatch batch;
        Result<std::string> answer;
        std::string status;
        bool submitted;
        Tab tab;
    };
    const Case cases[] = {
        {"nothing to submit",
         {"", "", {}},
         Result<std::string>("1"),
         "! Submit failed: No script content to submit",
         false,
         Tab::Submit},
        {"a path is submitted as it is",
         {"/some/job.sh", "", {}},
         Result<std::string>("77"),
         "Job 77 submitted",
         true,
         Tab::Jobs},
        {"submit error",
         {"", "echo\n", {}},
         failure("sbatch: error: bad"),
         "! Submit failed: sbatch: error: bad",
         true,
         Tab::Submit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->calls.clear();
        // Sets what the fake's submit returns: a job id or an error.
        fake->submit_answer = c.answer;
        app->current_tab = Tab::Submit;
        carry_out(*app, c.batch);
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(!fake->calls.empty(), c.submitted);
        EXPECT_EQ(app->current_tab, c.tab);
        EXPECT_FALSE(fs::exists(script()));
    }
}

// Whatever holds the usual name (a stale script, another user's file or
// link) is left alone, and the script goes to a random name beside it.
TEST_F(SubmitTest, ATakenNameGivesWayToARandomOne) {
    const fs::path target = dir_ / "target";
    struct Case {
        std::string name;
        std::function<void()> block;  // puts something at script()
    };
    const Case cases[] = {
        {"stale file", [&] { std::ofstream(script()) << "stale"; }},
        {"link to a file", [&] { fs::create_symlink(target, script()); }},
        {"dangling link", [&] { fs::create_symlink(dir_ / "nowhere", script()); }},
        {"directory", [&] { fs::create_directory(script()); }},
    };
    // "kelvane-{pid}-{16 hex digits}.sh"
    const std::string prefix = "kelvane-" + std::to_string(getpid()) + "-";
    // Accepts exactly the prefix, then 16 lower-case hex digits, then ".sh". The length leaves
    // room for 16 + 3 characters, and the first non-hex character must be the dot right after the
    // digits.
    const auto random_name = [&](const std::string& name) {
        if (name.size() != prefix.size() + 16 + 3 || name.rfind(prefix, 0) != 0 || !name.ends_with(".sh")) return false;
        return name.find_first_not_of("0123456789abcdef", prefix.size()) == prefix.size() + 16;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten each case, so the link cases point at a real file whose content is checked as
        // untouched at the end.
        std::ofstream(target) << "keep";
        c.block();
        fake->calls.clear();
        fake->submitted_text.reset();
        carry_out(*app, effect::SubmitBatch{"", "echo hi\n", {}});
        EXPECT_EQ(status(), "Job 4242 submitted");
        ASSERT_FALSE(fake->calls.empty());
        const fs::path used = fake->calls.front().substr(std::string("submit ").size());
        EXPECT_EQ(used.parent_path(), dir_);
        EXPECT_TRUE(random_name(used.filename().string())) << used;
        EXPECT_EQ(fake->submitted_text, "echo hi\n");
        EXPECT_EQ(fake->submitted_mode, 0600u);
        EXPECT_FALSE(fs::exists(used));
        // symlink_status does not follow links, so this also holds for the dangling link: whatever
        // blocked the name is still there.
        EXPECT_TRUE(fs::exists(fs::symlink_status(script())));
        std::ifstream in(target);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep");
        // Removes the blocker so the next case starts with the usual name free.
        fs::remove_all(script());
    }
}

// An empty TMPDIR counts as unset and gives /tmp, which is checked only as a path. A non-UTF-8
// directory is used byte for byte. A missing directory makes the write fail with ENOENT's text,
// and nothing reaches the backend.
TEST_F(SubmitTest, TheTemporaryDirectory) {
    const fs::path odd = dir_ / "odd\xff";  // not UTF-8
    fs::create_directory(odd);
    struct Case {
        std::string name;
        std::string tmpdir;
        std::string path;                    // the temporary script's path
        std::optional<std::string> failure;  // the status when nothing is submitted
    };
    const std::string pid = std::to_string(getpid());
    const Case cases[] = {
        {"empty is unset", "", "/tmp/kelvane-" + pid + ".sh", std::nullopt},
        {"not UTF-8: the same bytes are written and submitted", odd.string(), odd.string() + "/kelvane-" + pid + ".sh",
         std::nullopt},
        {"missing directory", (dir_ / "gone").string(), (dir_ / "gone").string() + "/kelvane-" + pid + ".sh",
         "! Submit failed: Failed to write temp script: " + std::string(std::strerror(ENOENT))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env_.set("TMPDIR", c.tmpdir.c_str());
        EXPECT_EQ(temp_script_path(), c.path);
        if (c.path.rfind("/tmp/", 0) == 0) continue;  // the shared /tmp is not written to
        fake->calls.clear();
        fake->submitted_text.reset();
        carry_out(*app, effect::SubmitBatch{"", "echo\n", {}});
        if (c.failure) {
            EXPECT_EQ(status(), *c.failure);
            EXPECT_TRUE(fake->calls.empty());
        } else {
            EXPECT_EQ(status(), "Job 4242 submitted");
            ASSERT_FALSE(fake->calls.empty());
            EXPECT_EQ(fake->calls.front(), "submit " + c.path);
            EXPECT_EQ(fake->submitted_text, "echo\n");  // read back through the submitted path
            EXPECT_FALSE(fs::exists(c.path));
        }
    }
}

// Mouse: areas as a draw would leave them on a 60x20 screen.
class MouseTest : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        // Rects are {x, y, width, height}. Jobs covers columns 10 to 17, Submit 18 to 27, Cluster
        // 28 to 38 and History 39 to 49. The body starts on row 1, and hover covers columns 52 to
        // 59 of the title row.
        app->tab_areas = {{Tab::Jobs, {10, 0, 8, 1}},
                          {Tab::Submit, {18, 0, 10, 1}},
                          {Tab::Cluster, {28, 0, 11, 1}},
                          {Tab::History, {39, 0, 11, 1}}};
        app->content_area = {0, 1, 60, 18};
        app->hover_area = {52, 0, 8, 1};
    }
    static tui::MouseEvent ev(tui::MouseKind kind, uint16_t col, uint16_t row,
                              tui::MouseButton b = tui::MouseButton::None) {
        tui::MouseEvent e;
        e.kind = kind;
        e.button = b;
        e.column = col;
        e.row = row;
        return e;
    }
    static tui::MouseEvent left(uint16_t col, uint16_t row) {
        return ev(tui::MouseKind::Down, col, row, tui::MouseButton::Left);
    }
};

// Clicks at both ends of the title spans switch tabs even while a search is active and a cancel
// question is open, and the question stays open.
TEST_F(MouseTest, TabTitlesSwitchEvenWithAQuestionOpen) {
    struct Case {
        uint16_t col;
        Tab tab;
    };
    const Case cases[] = {{10, Tab::Jobs}, {17, Tab::Jobs}, {18, Tab::Submit}, {38, Tab::Cluster}, {49, Tab::History}};
    app->monitor.search_active = true;
    carry_out(*app, effect::Cancel{{"11"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.col);
        // Starts each case on a tab other than the target so the switch is visible.
        app->current_tab = Tab::Cluster == c.tab ? Tab::Jobs : Tab::Cluster;
        handle_mouse(*app, left(c.col, 0));
        EXPECT_EQ(app->current_tab, c.tab);
        EXPECT_TRUE(app->confirm.has_value());
    }
}

// Columns 9 and 50 lie just outside the titles. A right press, a release and a drag on Submit's
// title do not count as clicks.
TEST_F(MouseTest, OtherPressesOnTheTitleBarDoNothing) {
    const tui::MouseEvent events[] = {
        left(9, 0),
        left(50, 0),
        ev(tui::MouseKind::Down, 18, 0, tui::MouseButton::Right),
        ev(tui::MouseKind::Up, 18, 0, tui::MouseButton::Left),
        ev(tui::MouseKind::Drag, 18, 0, tui::MouseButton::Left),
    };
    for (const auto& e : events) {
        SCOPED_TRACE(tui::describe(e));
        handle_mouse(*app, e);
        EXPECT_EQ(app->current_tab, Tab::Jobs);
    }
}

// Body clicks subtract content_area's top and one header row, so row 5 with the area starting at 2
// selects table row 2. Row 19 lies past the area's 17 rows, 2 to 18, and changes nothing.
TEST_F(MouseTest, ClickInTheBodyIsRelativeToTheContentArea) {
    app->content_area = {0, 2, 60, 17};
    handle_mouse(*app, left(5, 2 + 3));  // header row, then rows 0, 1, 2
    EXPECT_EQ(app->monitor.table.selected, std::optional<size_t>(2));
    handle_mouse(*app, left(5, 19));  // footer row: outside
    EXPECT_EQ(app->monitor.table.selected, std::optional<size_t>(2));
}

// Moved events set hover only inside hover_area, columns 52 to 59 of row 0.
TEST_F(MouseTest, HoverFollowsThePointer) {
    struct Case {
        uint16_t col, row;
        bool hover;
    };
    const Case cases[] = {{52, 0, true}, {59, 0, true}, {51, 0, false}, {55, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.col) + "," + std::to_string(c.row));
        handle_mouse(*app, ev(tui::MouseKind::Moved, c.col, c.row));
        EXPECT_EQ(app->hover, c.hover);
    }
}

// The wheel over the content area moves the form cursor by one, clamped to the visible fields.
// Over the title bar, over the footer or when scrolled sideways it does nothing. With an extra
// parameter, the last step goes past the fields onto it.
TEST_F(MouseTest, WheelMovesTheFormCursorWithinItsRows) {
    app->current_tab = Tab::Submit;
    size_t rows = visible_fields(app->composer).size();
    struct Case {
        size_t from;
        tui::MouseKind kind;
        uint16_t row;
        size_t to;
    };
    const Case cases[] = {
        {0, tui::MouseKind::ScrollDown, 5, 1},  {rows - 1, tui::MouseKind::ScrollDown, 5, rows - 1},
        {0, tui::MouseKind::ScrollUp, 5, 0},    {4, tui::MouseKind::ScrollUp, 5, 3},
        {4, tui::MouseKind::ScrollUp, 0, 4},     // over the title bar
        {4, tui::MouseKind::ScrollDown, 19, 4},  // over the footer
        {4, tui::MouseKind::ScrollLeft, 5, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " row " + std::to_string(c.row));
        app->composer.cursor = c.from;
        handle_mouse(*app, ev(c.kind, 3, c.row));
        EXPECT_EQ(app->composer.cursor, c.to);
    }
    app->composer.extra_params = {{"account", "a"}};
    app->composer.cursor = rows - 1;
    handle_mouse(*app, ev(tui::MouseKind::ScrollDown, 3, 5));
    EXPECT_EQ(app->composer.cursor, rows);  // onto the extra parameter
}

// With the preview focused, each wheel step scrolls it by one line and leaves the form cursor at
// 0.
TEST_F(MouseTest, WheelScrollsThePreviewWhenItHasTheFocus) {
    app->current_tab = Tab::Submit;
    app->composer.preview_focused = true;
    app->composer.preview = tui::TextArea(std::vector<std::string>(100, "line"));
    handle_mouse(*app, ev(tui::MouseKind::ScrollDown, 40, 5));
    handle_mouse(*app, ev(tui::MouseKind::ScrollDown, 40, 5));
    EXPECT_EQ(app->composer.preview.view_top(), 2);
    EXPECT_EQ(app->composer.cursor, 0u);
    handle_mouse(*app, ev(tui::MouseKind::ScrollUp, 40, 5));
    EXPECT_EQ(app->composer.preview.view_top(), 1);
}

// On Jobs, each wheel step moves the table selection by one row.
TEST_F(MouseTest, WheelMovesTheJobSelection) {
    app->monitor.table.selected = 0;
    handle_mouse(*app, ev(tui::MouseKind::ScrollDown, 3, 5));
    EXPECT_EQ(app->monitor.table.selected, std::optional<size_t>(1));
    handle_mouse(*app, ev(tui::MouseKind::ScrollUp, 3, 5));
    EXPECT_EQ(app->monitor.table.selected, std::optional<size_t>(0));
}

// Ctrl-S runs the form's own check. Enter on the time field opens the inline editor, which starts
// at 01:00:00. There q and 3 are typed rather than quitting or switching tab, a paste is appended,
// and Super+C still quits.
TEST_F(DispatchTest, KeysReachTheSubmitTab) {
    app->current_tab = Tab::Submit;
    handle_key(*app, KeyEvent::chr('s', tui::KMOD_CONTROL));
    EXPECT_EQ(status(), "! Provide a script path or init commands");  // the form's own check

    app->composer.cursor = field::TIME;
    handle_key(*app, KeyEvent::key(KeyCode::Enter));
    ASSERT_TRUE(app->composer.inline_editor.has_value());
    ASSERT_TRUE(is_input_mode(*app));
    const KeyEvent typed[] = {KeyEvent::chr('q'), KeyEvent::chr('3')};
    for (const KeyEvent& k : typed) handle_key(*app, k);
    EXPECT_FALSE(app->quit);
    EXPECT_EQ(app->current_tab, Tab::Submit);
    handle_event(*app, tui::PasteEvent{"x"});
    EXPECT_EQ(app->composer.inline_editor->text(), "01:00:00q3x");
    handle_key(*app, KeyEvent::chr('c', tui::KMOD_SUPER));
    EXPECT_TRUE(app->quit);
}

// Covers loop events other than plain key presses. Focus gained asks for a clear, key releases are
// dropped while repeats are typed, and a paste is dropped outside Submit. Ctrl-C quits even with
// search typing on.
TEST_F(DispatchTest, LoopEvents) {
    auto release = [] {
        KeyEvent k = KeyEvent::chr('q');
        k.kind = tui::KeyEventKind::Release;
        return k;
    };
    auto repeat = [] {
        KeyEvent k = KeyEvent::chr('a');
        k.kind = tui::KeyEventKind::Repeat;
        return k;
    };
    struct Case {
        std::string name;
        tui::Event event;
        bool quit, clear;
        std::string search;  // the Jobs search text afterwards (search typing is on)
    };
    const Case cases[] = {
        {"focus gained clears", tui::FocusGained{}, false, true, ""},
        {"focus lost", tui::FocusLost{}, false, false, ""},
        {"resize", tui::ResizeEvent{80, 20}, false, false, ""},
        {"key release ignored", release(), false, false, ""},
        {"key repeat typed", repeat(), false, false, "a"},
        {"paste outside Submit dropped", tui::PasteEvent{"abc"}, false, false, ""},
        {"Ctrl-C", ctrl('c'), true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        app->monitor.search_active = true;
        handle_event(*app, c.event);
        EXPECT_EQ(app->quit, c.quit);
        EXPECT_EQ(app->clear_requested, c.clear);
        EXPECT_EQ(app->monitor.search_query, c.search);
    }
}

// The init text loaded into the form reaches the backend through the temporary script, just as
// with Ctrl-S.
TEST_F(SubmitTest, SuperSSubmitsLikeCtrlS) {
    load_params(app->composer, {{"init", "echo hi"}});
    handle_key(*app, KeyEvent::chr('s', tui::KMOD_SUPER));
    ASSERT_FALSE(fake->calls.empty());
    EXPECT_EQ(fake->calls.front(), "submit " + script().string());
    ASSERT_TRUE(fake->submitted_text.has_value());
    EXPECT_NE(fake->submitted_text->find("echo hi"), std::string::npos);
    EXPECT_EQ(status(), "Job 4242 submitted");
    EXPECT_EQ(app->current_tab, Tab::Jobs);
    EXPECT_FALSE(fs::exists(script()));
}

// On Submit, the first row of content_area is the pane's border, so row 5 with the area at 2 lands
// on field 2.
TEST_F(MouseTest, ClickOnTheFormIsRelativeToTheContentArea) {
    app->current_tab = Tab::Submit;
    app->content_area = {0, 2, 60, 17};
    handle_mouse(*app, left(5, 2 + 3));  // the pane's border, then fields 0, 1, 2
    EXPECT_EQ(app->composer.cursor, 2u);
}

}  // namespace
}  // namespace kelvane
