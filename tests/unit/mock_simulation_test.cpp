// The demo cluster's generator, job creation, simulation step and job
// operations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mock_slurm/mock_slurm.h"
#include "mock_test_util.h"

namespace kelvane {
namespace {

using namespace mocktest;

// Fixed clock reading, in seconds, that the generator tests pass as the current time.
constexpr double T0 = 1'700'000'000.0;

// A default MockState starts the generator at 42. Each call must both return the next value and
// leave it in rng_state, so successive calls chain.
TEST(MockGenerator, XorshiftFromSeed42) {
    // Reference values of the 64-bit xorshift (13, 7, 17) seeded with 42.
    MockState state;
    const uint64_t expected[] = {0xa95514aaaULL, 0xa00aaafdf80202bfULL, 0x8b13399cd1d1497aULL};
    for (uint64_t want : expected) {
        EXPECT_EQ(xorshift_next(state), want);
        EXPECT_EQ(state.rng_state, want);
    }
}

// Every ".out" in the path becomes ".err", directories included. ".outout" changes only its
// leading ".out", and a path without ".out" comes back unchanged.
TEST(MockGenerator, StderrPathFor) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"/tmp/kelvane_demo/slurm-100001.out", "/tmp/kelvane_demo/slurm-100001.err"},
        {"/a.out/b.out", "/a.err/b.err"},
        {"x.out.out", "x.err.err"},
        {".outout", ".errout"},
        {"slurm.log", "slurm.log"},
        {".ou", ".ou"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(stderr_path_for(c.in), c.want);
    }
}

// The first eight jobs of every demo run, from an independent reference
// of the generator and the draw order.
TEST(MockStart, FirstEightJobsFromSeed) {
    struct Want {
        std::string id, state, name, partition, user;
        int64_t elapsed;
        std::string node_count, reason, node_list;
        int64_t time_limit;
        double first_cpu, last_gpu;
    };
    const Want want[] = {
        {"100001", "PENDING", "preprocess_data", "gpu", "tomas", 0, "3", "Priority", "node[003-067]", 3600,
         47.091120457003754, 54.482345184403741},
        {"100002", "PENDING", "preprocess_data", "bigmem", "wen", 0, "3", "QOSMaxJobsPerUserLimit", "node[044-066]",
         7200, 33.970239317442008, 67.138947882228621},
        {"100003", "RUNNING", "run_simulation", "gpu", "ines", 6273, "7", "None", "node[020-052]", 7200,
         51.546320253334166, 30.348693084314654},
        {"100004", "PENDING", "data_augment", "batch", "ines", 0, "1", "None", "node[048-083]", 86400,
         47.331598818271537, 22.617421567767732},
        {"100005", "RUNNING", "feature_extract", "gpu", "tomas", 30859, "1", "None", "node[021-090]", 86400,
         69.417478880003387, 59.566974257122219},
        {"100006", "COMPLETING", "preprocess_data", "bigmem", "tomas", 0, "8", "Dependency", "node[022-081]", 7200,
         31.316293863604781, 57.13285163382362},
        {"100007", "PENDING", "postprocess", "batch", "ines", 0, "7", "None", "node[019-093]", 3600, 43.9708729726798,
         40.796186918496204},
        {"100008", "RUNNING", "preprocess_data", "debug", "ines", 2085, "1", "None", "node[038-067]", 3600,
         45.272784145718617, 40.720256969751851},
    };
    // A fresh cluster in a temporary directory whose clock is never advanced, so every job records
    // the same creation time.
    TempDir dir;
    FakeClock clock;
    MockSlurm mock(dir.path(), clock.fn());
    for (int i = 0; i < 8; ++i) mock.add_mock_job();
    ASSERT_EQ(mock.state().sim_jobs.size(), 8u);
    // Ids count up from 100001, so after eight jobs the next one is 100009.
    EXPECT_EQ(mock.state().next_job_id, 100009u);
    for (size_t i = 0; i < 8; ++i) {
        const MockJob& job = mock.state().sim_jobs[i];
        const Want& w = want[i];
        SCOPED_TRACE(w.id);
        EXPECT_EQ(job.id, w.id);
        EXPECT_EQ(job.state, w.state);
        EXPECT_EQ(job.name, w.name);
        EXPECT_EQ(job.partition, w.partition);
        EXPECT_EQ(job.user, w.user);
        EXPECT_EQ(job.elapsed_secs, w.elapsed);
        EXPECT_EQ(job.node_count, w.node_count);
        EXPECT_EQ(job.reason, w.reason);
        EXPECT_EQ(job.node_list, w.node_list);
        EXPECT_EQ(job.time_limit_secs, w.time_limit);
        EXPECT_EQ(job.stdout_path, dir.path() + "/slurm-" + w.id + ".out");
        EXPECT_EQ(job.created, *clock.now);
        ASSERT_EQ(job.cpu_samples.size(), 30u);
        ASSERT_EQ(job.mem_samples.size(), 30u);
        ASSERT_EQ(job.gpu_samples.size(), 30u);
        EXPECT_DOUBLE_EQ(job.cpu_samples.front(), w.first_cpu);
        EXPECT_DOUBLE_EQ(job.gpu_samples.back(), w.last_gpu);
    }
}

// With the state given, a job costs 101 draws. Name, partition, user, node count, two node-list
// numbers and time limit make 7. One more goes to elapsed (RUNNING) or reason (otherwise), then 3
// + 90 to the histories: 8 + 93 = 101.
TEST(MockAddJob, DrawsAndFieldsByState) {
    // Draws: state (when not given), name, partition, user, elapsed (RUNNING
    // only), node count, reason (not RUNNING), two node-list numbers, time
    // limit, and 3 + 30 * 3 for the usage histories.
    struct Case {
        std::optional<std::string> given;
        int draws;
    };
    const Case cases[] = {
        {std::string("RUNNING"), 101},
        {std::string("PENDING"), 101},
        {std::string("COMPLETING"), 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.given);
        // Several seeds guard against a draw count that holds for only one sequence of values.
        for (uint64_t seed : {42ULL, 7ULL, 0x9e3779b97f4a7c15ULL}) {
            MockState state;
            state.rng_state = seed;
            state.demo_dir = "/nonexistent-kelvane-dir";
            add_mock_job(state, c.given, T0);
            EXPECT_EQ(state.rng_state, advanced(seed, c.draws));
            const MockJob& job = state.sim_jobs.back();
            EXPECT_EQ(job.state, *c.given);
            // RUNNING jobs get reason None and an elapsed time under ten hours. Other jobs start
            // at zero elapsed with a reason from MOCK_REASONS.
            if (*c.given == "RUNNING") {
                EXPECT_EQ(job.reason, "None");
                EXPECT_LT(job.elapsed_secs, 36000);
            } else {
                EXPECT_EQ(job.elapsed_secs, 0);
                EXPECT_NE(std::find(MOCK_REASONS.begin(), MOCK_REASONS.end(), job.reason), MOCK_REASONS.end());
            }
            const int nodes = std::stoi(job.node_count);
            EXPECT_GE(nodes, 1);
            EXPECT_LE(nodes, 8);
            // The list has the 13-character form node[NNN-NNN]. The first number sits at offset 5
            // and the last at offset 9, each three digits; the first stays below 50 and the last
            // above 50.
            ASSERT_EQ(job.node_list.size(), 13u) << job.node_list;
            const int first = std::stoi(job.node_list.substr(5, 3));
            const int last = std::stoi(job.node_list.substr(9, 3));
            EXPECT_TRUE(first >= 1 && first <= 49 && last >= 51 && last <= 99) << job.node_list;
            for (const auto* samples : {&job.cpu_samples, &job.mem_samples, &job.gpu_samples}) {
                ASSERT_EQ(samples->size(), 30u);
                for (double v : *samples) EXPECT_TRUE(v >= 0 && v <= 100) << v;
            }
        }
    }
    // Without a given state one more draw picks it.
    MockState state;
    state.demo_dir = "/nonexistent-kelvane-dir";
    add_mock_job(state, std::nullopt, T0);
    EXPECT_EQ(state.sim_jobs.back().state, "PENDING");
    // From the default seed the extra state draw lands on PENDING, and the total becomes 102.
    EXPECT_EQ(state.rng_state, advanced(42, 102));
}

// An older, longer output file at the job's path must come back holding only the new header, with
// no tail of the old text left past it.
TEST(MockAddJob, WritesFreshLogFiles) {
    TempDir dir;
    const std::string out = dir.path() + "/slurm-100001.out";
    const std::string err = dir.path() + "/slurm-100001.err";
    {
        std::ofstream old(out);
        old << "left over from an earlier run, longer than the new text\n";
    }
    // umask is process-wide, so it is fixed at 022 for the creation and restored right after; with
    // it, the .err file must end up 0644.
    const mode_t old_mask = ::umask(022);
    MockState state;
    state.demo_dir = dir.path();
    add_mock_job(state, std::nullopt, T0);
    ::umask(old_mask);

    EXPECT_EQ(read_file(out), "=== SLURM Job 100001 ===\nStarted.\n\n");
    EXPECT_EQ(read_file(err), "=== SLURM Job 100001 stderr ===\n");
    struct stat st {};
    ASSERT_EQ(::stat(err.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Each case gives a demo directory where writing the logs cannot or must not succeed. The job must
// still be created with id 100001 and step normally, and the target file must stay unchanged. So
// log writes must not go through a planted symbolic link, and the FIFO case returns only if
// opening the log does not wait for a reader.
TEST(MockAddJob, LogFailuresNeverStopTheJob) {
    TempDir dir;
    const std::string target = dir.path() + "/precious";
    {
        std::ofstream f(target);
        f << "keep me";
    }
    struct Case {
        std::string name;
        std::function<std::string()> make_dir;  // returns the demo directory
    };
    const Case cases[] = {
        {"missing directory", [&] { return dir.path() + "/missing/kelvane_demo"; }},
        {"a file, not a directory", [&] { return target; }},
        {"read-only directory",
         [&] {
             const std::string ro = dir.path() + "/ro";
             std::filesystem::create_directory(ro);
             // Read and search only, so creating files inside fails for a non-root user.
             std::filesystem::permissions(ro, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
             return ro;
         }},
        {"symbolic link planted at the log path",
         [&] {
             const std::string d = dir.path() + "/links";
             std::filesystem::create_directory(d);
             std::filesystem::create_symlink(target, d + "/slurm-100001.out");
             std::filesystem::create_symlink(target, d + "/slurm-100001.err");
             return d;
         }},
        {"FIFO without a reader at the log path",
         [&] {
             const std::string d = dir.path() + "/fifo";
             std::filesystem::create_directory(d);
             ::mkfifo((d + "/slurm-100001.out").c_str(), 0600);
             return d;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MockState state;
        state.demo_dir = c.make_dir();
        EXPECT_EQ(add_mock_job(state, std::string("RUNNING"), T0), "100001");
        ASSERT_EQ(state.sim_jobs.size(), 1u);
        // A creation time after the step time counts as age 0, so the job cannot change state in
        // the step.
        state.sim_jobs[0].created = T0 + 100;  // never ends during the step
        const int64_t before = state.sim_jobs[0].elapsed_secs;
        simulate_tick(state, T0);
        // A RUNNING job gains 3 s of elapsed time per step.
        EXPECT_EQ(state.sim_jobs[0].elapsed_secs, before + 3);
        EXPECT_EQ(read_file(target), "keep me");
    }
}

// Five jobs: the one under test first, then PENDING jobs that are too young
// to draw, so no job is added at the end of the step.
MockState state_with(MockJob job, uint64_t seed) {
    // The four filler jobs are PENDING and created at T0, so they are age 0 at the step and draw
    // nothing. With five jobs in the table the step also skips its add-a-job draw, so every draw
    // belongs to the job under test.
    MockState state;
    state.demo_dir = "/nonexistent-kelvane-dir";
    state.rng_state = seed;
    // Next id 500 lets callers recognise a job the step adds.
    state.next_job_id = 500;
    state.sim_jobs.push_back(std::move(job));
    for (int i = 0; i < 4; ++i) state.sim_jobs.push_back(make_job("9" + std::to_string(i), "PENDING", T0));
    return state;
}

// PENDING draws only past 10 s and starts below 0.15, and COMPLETING ends below 0.4 at any age.
// RUNNING always takes three sample draws and gains 3 s; past 15 s a draw below 0.05 makes it
// COMPLETING. Past 20 s a draw below 0.08 ends it, the next draw's low two bits choosing COMPLETED
// (0 or 1), FAILED (2) or TIMEOUT (3); otherwise a second 0.05 chance follows.
TEST(MockTick, OneJobByStateAgeAndDraws) {
    struct Case {
        std::string name, state;
        double age;
        std::vector<DrawTest> draws;
        std::string want_state;
        int want_draws;
        int64_t elapsed_growth;
        bool held = false;
    };
    // Three unconstrained draws for the cpu, mem and gpu sample steps of a RUNNING job.
    const auto three = [] { return std::vector<DrawTest>{any_draw(), any_draw(), any_draw()}; };
    auto with = [](std::vector<DrawTest> head, std::vector<DrawTest> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<Case> cases = {
        {"pending, 10 s old: no draw", "PENDING", 10.0, {}, "PENDING", 0, 0},
        {"pending starts", "PENDING", 10.5, {u_below(0.15)}, "RUNNING", 1, 0},
        {"pending waits", "PENDING", 10.5, {u_at_least(0.15)}, "PENDING", 1, 0},
        {"held pending is passed over", "PENDING", 500, {u_below(0.15)}, "PENDING", 0, 0, true},
        {"completing ends at any age", "COMPLETING", 0, {u_below(0.4)}, "COMPLETED", 1, 0},
        {"completing stays", "COMPLETING", 0, {u_at_least(0.4)}, "COMPLETING", 1, 0},
        {"running, 15 s old: samples only", "RUNNING", 15.0, three(), "RUNNING", 3, 3},
        {"running, 20 s old: one chance only", "RUNNING", 20.0, with(three(), {u_below(0.05)}), "COMPLETING", 4, 3},
        {"running over 15 s: completing", "RUNNING", 16, with(three(), {u_below(0.05)}), "COMPLETING", 4, 3},
        {"running over 15 s: runs on", "RUNNING", 16, with(three(), {u_at_least(0.05)}), "RUNNING", 4, 3},
        {"running over 20 s: completed (0)", "RUNNING", 21, with(three(), {u_below(0.08), low_two_bits(0)}),
         "COMPLETED", 5, 3},
        {"running over 20 s: completed (1)", "RUNNING", 21, with(three(), {u_below(0.08), low_two_bits(1)}),
         "COMPLETED", 5, 3},
        {"running over 20 s: failed", "RUNNING", 21, with(three(), {u_below(0.08), low_two_bits(2)}), "FAILED", 5, 3},
        {"running over 20 s: timeout", "RUNNING", 21, with(three(), {u_below(0.08), low_two_bits(3)}), "TIMEOUT", 5, 3},
        {"running over 20 s: second chance", "RUNNING", 21, with(three(), {u_at_least(0.08), u_below(0.05)}),
         "COMPLETING", 5, 3},
        {"running over 20 s: runs on", "RUNNING", 21, with(three(), {u_at_least(0.08), u_at_least(0.05)}), "RUNNING", 5,
         3},
        {"created in the future counts as age 0", "PENDING", -100, {}, "PENDING", 0, 0},
        {"finished jobs do nothing", "FAILED", 5, {}, "FAILED", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t seed = seed_for(c.draws);
        MockJob job = make_job("100001", c.state, T0 - c.age);
        // A fixed starting elapsed time, so the growth can be checked as 30 plus the expected
        // amount.
        job.elapsed_secs = 30;
        MockState state = state_with(job, seed);
        if (c.held) state.held_ids.insert("100001");
        simulate_tick(state, T0);
        ASSERT_EQ(state.sim_jobs.size(), 5u);
        const MockJob& after = state.sim_jobs[0];
        EXPECT_EQ(after.state, c.want_state);
        EXPECT_EQ(after.elapsed_secs, 30 + c.elapsed_growth);
        EXPECT_EQ(state.rng_state, advanced(seed, c.want_draws));
        // make_job starts with empty histories, so one cpu sample exists exactly when the job ran
        // a step.
        EXPECT_EQ(after.cpu_samples.size(), c.elapsed_growth ? 1u : 0u);
    }
}

// The cpu draw near 0 gives a step of about -10 from 5, and the mem draw near 1 about +10 from 95.
// Both go past the ends and must clamp to 0 and 100. gpu has no history and starts from 50, so it
// lands between 40 and 60.
TEST(MockTick, RunningSamplesWalkFromTheLastValue) {
    // The three amounts are U*20-10; pick draws that push cpu down, mem up
    // and gpu nowhere in particular, then check the clamps.
    const uint64_t seed = seed_for({u_below(0.01), u_at_least(0.99), any_draw()});
    MockJob job = make_job("100001", "RUNNING", T0);
    job.cpu_samples = {5.0};
    job.mem_samples = {95.0};
    MockState state = state_with(job, seed);
    simulate_tick(state, T0);
    const MockJob& after = state.sim_jobs[0];
    ASSERT_EQ(after.cpu_samples.size(), 2u);
    ASSERT_EQ(after.mem_samples.size(), 2u);
    ASSERT_EQ(after.gpu_samples.size(), 1u);
    EXPECT_EQ(after.cpu_samples[1], 0.0);
    EXPECT_EQ(after.mem_samples[1], 100.0);
    EXPECT_GE(after.gpu_samples[0], 40.0);  // empty history starts from 50
    EXPECT_LE(after.gpu_samples[0], 60.0);
}

// Created in the future, the job stays at age 0 and only samples. 100 steps add 300 s, and the
// histories, 30 samples at creation plus one per step, are held at 60.
TEST(MockTick, LongRunningJobKeepsSixtySamplesInRange) {
    TempDir dir;
    MockState state;
    state.demo_dir = dir.path();
    add_mock_job(state, std::string("RUNNING"), T0);
    state.sim_jobs[0].created = T0 + 1000;  // age 0 throughout: it never ends
    const int64_t start = state.sim_jobs[0].elapsed_secs;
    for (int i = 0; i < 100; ++i) simulate_tick(state, T0);
    const MockJob& job = state.sim_jobs[0];
    EXPECT_EQ(job.state, "RUNNING");
    EXPECT_EQ(job.elapsed_secs, start + 300);
    for (const auto* samples : {&job.cpu_samples, &job.mem_samples, &job.gpu_samples}) {
        EXPECT_EQ(samples->size(), 60u);
        for (double v : *samples) EXPECT_TRUE(v >= 0 && v <= 100) << v;
    }
}

// Elapsed 298 becomes 301 and then 304; the expected step numbers 100 and 101 match those figures
// divided by three, rounded down.
TEST(MockTick, RunningStepAppendsProcessingLine) {
    TempDir dir;
    MockState state;
    state.demo_dir = dir.path();
    add_mock_job(state, std::string("RUNNING"), T0);
    state.sim_jobs[0].elapsed_secs = 298;
    const std::string out = state.sim_jobs[0].stdout_path;
    // Jobs the steps may add come after it; it stays first.
    simulate_tick(state, T0 + 1);
    simulate_tick(state, T0 + 2);
    EXPECT_EQ(read_file(out),
              "=== SLURM Job 100001 ===\nStarted.\n\nProcessing step 100 ...\nProcessing step 101 ...\n");

    // A deleted output log is not created again.
    std::filesystem::remove(out);
    // The step still runs and elapsed reaches 307, but writing the line must not bring the file
    // back.
    simulate_tick(state, T0 + 3);
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(state.sim_jobs[0].elapsed_secs, 307);
}

// Finished jobs are dropped once their age reaches 30 s (29.9 stays, 30.0 goes). Negative ages
// count as young, and PENDING or COMPLETING jobs stay however old they are.
TEST(MockTick, FinishedJobsLeaveThirtySecondsAfterCreation) {
    struct Case {
        std::string state;
        double age;
        bool kept;
    };
    const Case cases[] = {
        {"COMPLETED", 29.9, true}, {"COMPLETED", 30.0, false}, {"FAILED", 45, false},
        {"TIMEOUT", 30.5, false},  {"CANCELLED", 31, false},   {"CANCELLED", 2, true},
        {"COMPLETED", -5, true},   {"PENDING", 300, true},     {"COMPLETING", 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state + " " + std::to_string(c.age));
        MockState state = state_with(make_job("100001", c.state, T0 - c.age), 42);
        state.held_ids.insert("100001");  // no state change during the step
        // CANCELLED jobs are also entered in cancelled_ids, as cancel_job records them.
        if (c.state == "CANCELLED") state.cancelled_ids.insert("100001");
        simulate_tick(state, T0);
        std::vector<std::string> ids;
        for (const MockJob& j : state.sim_jobs)
            if (j.id != "500") ids.push_back(j.id);  // a job the step may add
        std::vector<std::string> want = {"90", "91", "92", "93"};
        if (c.kept) want.insert(want.begin(), "100001");
        EXPECT_EQ(ids, want);
    }
}

// With fewer than five jobs the step takes one draw. Below 0.3 it adds a job of unspecified state,
// costing 102 more draws (103 in all), with its id from next_job_id and the step time as its
// creation. With five jobs no draw is taken.
TEST(MockTick, AddsAJobWhenFewerThanFiveRemain) {
    struct Case {
        int jobs;
        std::vector<DrawTest> draws;
        size_t want_jobs;
        int want_draws;
    };
    const Case cases[] = {
        {4, {u_below(0.3)}, 5, 103},
        {4, {u_at_least(0.3)}, 4, 1},
        {0, {u_below(0.3)}, 1, 103},
        {0, {u_at_least(0.3)}, 0, 1},
        {5, {}, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jobs);
        const uint64_t seed = seed_for(c.draws);
        MockState state;
        state.demo_dir = "/nonexistent-kelvane-dir";
        state.rng_state = seed;
        state.next_job_id = 200;
        for (int i = 0; i < c.jobs; ++i) state.sim_jobs.push_back(make_job("9" + std::to_string(i), "PENDING", T0));
        simulate_tick(state, T0);
        EXPECT_EQ(state.sim_jobs.size(), c.want_jobs);
        EXPECT_EQ(state.rng_state, advanced(seed, c.want_draws));
        if (c.want_jobs > static_cast<size_t>(c.jobs)) {
            EXPECT_EQ(state.sim_jobs.back().id, "200");
            EXPECT_EQ(state.sim_jobs.back().created, T0);
        }
    }
}

// Two runs that see the same operations at the same times, in two demo
// directories: the same jobs, states, samples and log lines.
TEST(MockSlurmRun, SameOperationsGiveTheSameRun) {
    // Each run owns its own temporary directory, so the two runs differ only in paths.
    struct Run {
        TempDir dir;
        FakeClock clock;
        MockSlurm mock{dir.path(), clock.fn()};
        std::vector<std::string> trace;
    };
    Run runs[2];
    for (Run& run : runs) {
        for (int i = 0; i < 8; ++i) run.mock.add_mock_job();
        // Each listing records every visible job field, so any divergence in state, timing or
        // reason shows up in the trace.
        auto list = [&run] {
            const auto jobs = run.mock.list_jobs(std::nullopt).value();
            for (const Job& j : jobs)
                run.trace.push_back(j.job_id + " " + j.name + " " + j.partition + " " + j.state + " " + j.elapsed +
                                    " " + j.node_count + " " + j.state_reason);
        };
        for (int step = 0; step < 40; ++step) {
            // Advancing before each listing gives both runs the same clock readings throughout.
            run.clock.advance(1.5);
            list();
            if (step == 5) run.trace.push_back(std::to_string(run.mock.hold_job("100001")));
            if (step == 9) run.trace.push_back(run.mock.submit_job("x.sh", {}).value());
            if (step == 12) run.trace.push_back(std::to_string(run.mock.cancel_job("100003")));
            if (step == 20)
                run.trace.emplace_back(run.mock.job_history(std::nullopt, std::nullopt).value().at(7).state());
            if (step == 25) run.trace.push_back(std::to_string(run.mock.release_job("100001")));
        }
    }
    EXPECT_EQ(runs[0].trace, runs[1].trace);
    const MockState& a = runs[0].mock.state();
    const MockState& b = runs[1].mock.state();
    EXPECT_EQ(a.rng_state, b.rng_state);
    ASSERT_EQ(a.sim_jobs.size(), b.sim_jobs.size());
    for (size_t i = 0; i < a.sim_jobs.size(); ++i) {
        MockJob left = a.sim_jobs[i];
        MockJob right = b.sim_jobs[i];
        SCOPED_TRACE(left.id);
        EXPECT_EQ(read_file(left.stdout_path), read_file(right.stdout_path));
        // Log paths differ by directory, so they are compared by content above and blanked before
        // the whole jobs are compared.
        left.stdout_path = right.stdout_path = "";
        EXPECT_EQ(left, right);
    }
}

// Hold succeeds only on a PENDING job and release only on a held one, both by exact id. Cancel
// returns true for an existing job even when repeated. The sets end up holding 100002 as held and
// 100006 as cancelled.
TEST(MockSlurmOps, HoldReleaseCancel) {
    TempDir dir;
    FakeClock clock;
    MockSlurm mock(dir.path(), clock.fn());
    for (int i = 0; i < 8; ++i) mock.add_mock_job();
    // 100001 and 100002 are PENDING, 100003 RUNNING, 100006 COMPLETING.
    struct Step {
        std::string op, id;
        bool want;
    };
    const Step steps[] = {
        {"hold", "100003", false},    {"hold", "100001", true},     {"hold", "nope", false},
        {"hold", " 100002", false},   {"release", "100002", false}, {"release", "100001", true},
        {"release", "100001", false}, {"hold", "100002", true},     {"cancel", "nope", false},
        {"cancel", "100006", true},   {"cancel", "100006", true},   {"release", "never-a-job", false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.op + " " + s.id);
        const bool got = s.op == "hold"      ? mock.hold_job(s.id)
                         : s.op == "release" ? mock.release_job(s.id)
                                             : mock.cancel_job(s.id);
        EXPECT_EQ(got, s.want);
    }
    EXPECT_EQ(mock.state().held_ids, (std::set<std::string>{"100002"}));
    EXPECT_EQ(mock.state().cancelled_ids, (std::set<std::string>{"100006"}));

    // The held job stays PENDING over many steps; the cancelled one is
    // listed as CANCELLED until 30 s after its creation.
    auto state_of = [&](const std::vector<Job>& jobs, const std::string& id) -> std::optional<std::string> {
        for (const Job& j : jobs)
            if (j.job_id == id) return j.state;
        return std::nullopt;
    };
    // Sixty advances of 0.45 s cover 27 s after creation, short of the 30 s removal age, so the
    // cancelled job is still listed.
    for (int i = 0; i < 60; ++i) {
        clock.advance(0.45);
        const auto jobs = mock.list_jobs(std::nullopt).value();
        ASSERT_EQ(state_of(jobs, "100002"), std::optional<std::string>("PENDING"));
        ASSERT_EQ(state_of(jobs, "100006"), std::optional<std::string>("CANCELLED"));
    }
    clock.advance(3.1);  // 30.1 s after creation
    const auto jobs = mock.list_jobs(std::nullopt).value();
    EXPECT_EQ(state_of(jobs, "100002"), std::optional<std::string>("PENDING"));
    // At 30.1 s the cancelled job is gone while the held one remains.
    EXPECT_EQ(state_of(jobs, "100006"), std::nullopt);
}

// Cancelling sets the state at once. The job is already 40 s old, past the 30 s limit, so the step
// run by the next listing removes it.
TEST(MockSlurmOps, OldJobCancelledLeavesAtTheNextStep) {
    TempDir dir;
    FakeClock clock;
    MockSlurm mock(dir.path(), clock.fn());
    mock.add_mock_job(std::string("RUNNING"));
    clock.advance(40);
    EXPECT_TRUE(mock.cancel_job("100001"));
    EXPECT_EQ(mock.state().sim_jobs.at(0).state, "CANCELLED");
    const auto jobs = mock.list_jobs(std::nullopt).value();
    for (const Job& j : jobs) EXPECT_NE(j.job_id, "100001");
}

// After eight generated jobs the submission gets id 100009. It appears PENDING with no elapsed
// time and a reason from MOCK_REASONS, and its stderr log gets the usual header. The script path
// and parameters play no part in what is checked.
TEST(MockSlurmOps, SubmitAddsAPendingJob) {
    TempDir dir;
    FakeClock clock;
    MockSlurm mock(dir.path(), clock.fn());
    for (int i = 0; i < 8; ++i) mock.add_mock_job();
    const Result<std::string> result = mock.submit_job("/does/not/matter.sh", {{"partition", "gpu"}});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "100009");
    const auto jobs = mock.list_jobs(std::nullopt).value();
    const auto it = std::find_if(jobs.begin(), jobs.end(), [](const Job& j) { return j.job_id == "100009"; });
    ASSERT_NE(it, jobs.end());
    EXPECT_EQ(it->state, "PENDING");
    EXPECT_EQ(it->elapsed, "00:00:00");
    EXPECT_NE(std::find(MOCK_REASONS.begin(), MOCK_REASONS.end(), it->state_reason), MOCK_REASONS.end());
    EXPECT_EQ(read_file(dir.path() + "/slurm-100009.err"), "=== SLURM Job 100009 stderr ===\n");
}

// Created 50 s after the clock, the job stays at age 0 and only gains its 3 s. Hours are not
// capped at two digits: 359997 + 3 = 360000 s is 100:00:00, and 3658 + 3 = 3661 s is 01:01:01.
TEST(MockSlurmOps, ListedElapsedTime) {
    struct Case {
        int64_t elapsed_before;  // a RUNNING job gains 3 s in the step
        std::string want;
    };
    const Case cases[] = {
        {0, "00:00:03"},
        {3658, "01:01:01"},
        {359994, "99:59:57"},
        {359997, "100:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        MockJob job = make_job("100001", "RUNNING", T0 + 50);
        job.elapsed_secs = c.elapsed_before;
        FakeClock clock;
        *clock.now = T0;
        MockSlurm mock(state_with(job, 42), clock.fn());
        // The user argument does not narrow the list here: all five jobs come back.
        const auto jobs = mock.list_jobs(std::string("someone")).value();
        ASSERT_EQ(jobs.size(), 5u);
        // make_job fills in eval_model, batch, one node and reason None.
        EXPECT_EQ(jobs[0], (Job{"100001", "eval_model", "batch", "RUNNING", c.want, "1", "None"}));
    }
}

// The first figure is elapsed time scaled by the last cpu sample: 50% of 3600 s is 00:30:00, and
// 33.3% of 7 s is 2.331 s, cut to 00:00:02. The second is the last mem sample as a share of 32000
// MB, cut to whole megabytes and given in K: 12.34% is 3948.8, so 3948 × 1024 = 4042752K. The
// third adds 2048000K. Empty histories count as 50, and only RUNNING jobs have stats.
TEST(MockSlurmOps, JobStats) {
    struct Case {
        std::string name, state;
        std::vector<double> cpu, mem;
        int64_t elapsed;
        std::optional<JobStats> want;
    };
    const std::vector<Case> cases = {
        {"half and one hour", "RUNNING", {10, 50}, {50}, 3600, JobStats{"00:30:00", "16384000K", "18432000K"}},
        {"empty histories count as 50", "RUNNING", {}, {}, 3600, JobStats{"00:30:00", "16384000K", "18432000K"}},
        {"full for 100 hours", "RUNNING", {100}, {100}, 360000, JobStats{"100:00:00", "32768000K", "34816000K"}},
        {"fractions are dropped", "RUNNING", {33.3}, {12.34}, 7, JobStats{"00:00:02", "4042752K", "6090752K"}},
        {"pending", "PENDING", {50}, {50}, 0, std::nullopt},
        {"completing", "COMPLETING", {50}, {50}, 60, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MockJob job = make_job("100001", c.state, T0);
        job.cpu_samples = c.cpu;
        job.mem_samples = c.mem;
        job.elapsed_secs = c.elapsed;
        FakeClock clock;
        MockSlurm mock(state_with(job, 42), clock.fn());
        EXPECT_EQ(mock.job_stats("100001"), c.want);
        EXPECT_EQ(mock.job_stats("100002"), std::nullopt);
        // Stats are read without drawing from the generator.
        EXPECT_EQ(mock.state().rng_state, 42u);
    }
}

// USER is returned as set, even when empty. When it is unset or not valid UTF-8, the first mock
// user stands in.
TEST(MockSlurmOps, CurrentUser) {
    struct Case {
        std::optional<std::string> user;
        std::string want;
    };
    const Case cases[] = {
        {std::string("amelie"), "amelie"},
        {std::string(""), ""},
        {std::nullopt, std::string(MOCK_USERS[0])},
        {std::string("bad\xff"), std::string(MOCK_USERS[0])},
    };
    const ScopedEnv user("USER");
    MockSlurm mock("/nonexistent-kelvane-dir");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        user.set(c.user);
        EXPECT_EQ(mock.current_user(), c.want);
    }
}

// The demo directory is TMPDIR plus /kelvane_demo, created with any missing parents. Under a plain
// file the path is still returned, though nothing is made. An unset, empty or non-UTF-8 TMPDIR
// falls back to /tmp/kelvane_demo.
TEST(MockStart, PrepareDemoDir) {
    TempDir dir;
    const std::string file = dir.path() + "/plain-file";
    { std::ofstream f(file); }
    struct Case {
        std::optional<std::string> tmpdir;
        std::string want;
        bool made;
    };
    const Case cases[] = {
        {dir.path(), dir.path() + "/kelvane_demo", true},
        {dir.path() + "/a/b", dir.path() + "/a/b/kelvane_demo", true},
        {file, file + "/kelvane_demo", false},
        // Not UTF-8: the demo goes to /tmp rather than naming a path that
        // differs from the one created.
        {dir.path() + "/bad\xff", "/tmp/kelvane_demo", true},
        {std::nullopt, "/tmp/kelvane_demo", true},
        {"", "/tmp/kelvane_demo", true},
    };
    const ScopedEnv tmpdir("TMPDIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        tmpdir.set(c.tmpdir);
        const std::string got = prepare_demo_dir();
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(std::filesystem::is_directory(got), c.made);
    }
    // The fallback must not have created the non-UTF-8 directory under either of the two spellings
    // checked.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/bad\xff"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/bad\xef\xbf\xbd"));
}

}  // namespace
}  // namespace kelvane
