// The simulated cluster of --demo: a SlurmBackend whose jobs are drawn from
// one seeded generator, change state as time passes, write log files into
// the demo directory, and can be held, released, cancelled and submitted.
// Partitions, nodes and storage are fixed tables; the job history is drawn
// afresh on every call.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "slurm_api/backend.h"

namespace kelvane {

// Wall-clock time in seconds since the Unix epoch, with fraction.
using WallClock = std::function<double()>;
double system_wall_clock();

inline constexpr std::array<std::string_view, 6> MOCK_STATES = {"RUNNING", "RUNNING", "RUNNING",
                                                                "PENDING", "PENDING", "COMPLETING"};
inline constexpr std::array<std::string_view, 10> MOCK_JOB_NAMES = {
    "train_resnet50", "preprocess_data", "eval_model",   "hyperopt_search", "feature_extract",
    "run_simulation", "postprocess",     "benchmark_v2", "data_augment",    "inference_batch"};
inline constexpr std::array<std::string_view, 4> MOCK_PARTITIONS = {"debug", "batch", "gpu", "bigmem"};
// The first one is also current_user's fallback.
inline constexpr std::array<std::string_view, 3> MOCK_USERS = {"ines", "tomas", "wen"};
inline constexpr std::array<std::string_view, 5> MOCK_REASONS = {"None", "Resources", "Priority",
                                                                 "QOSMaxJobsPerUserLimit", "Dependency"};
inline constexpr std::array<int64_t, 4> MOCK_TIME_LIMITS = {3600, 7200, 14400, 86400};
inline constexpr std::array<std::string_view, 10> MOCK_HISTORY_STATES = {
    "COMPLETED", "COMPLETED", "COMPLETED", "COMPLETED", "COMPLETED",
    "COMPLETED", "FAILED",    "FAILED",    "TIMEOUT",   "CANCELLED"};

// The host name of the file server in the storage table.
inline constexpr std::string_view MOCK_NFS_SERVER = "nfs01";

struct MockJob {
    std::string id;
    std::string name;
    std::string partition;
    std::string state;
    std::string user;
    std::string node_count;           // "1" to "8"
    std::string reason;               // "None" or an entry of MOCK_REASONS
    std::string node_list;            // "node[{:03}-{:03}]"
    std::string stdout_path;          // "{demo_dir}/slurm-{id}.out"; stderr via stderr_path_for
    std::vector<double> cpu_samples;  // percent, oldest first
    std::vector<double> mem_samples;
    std::vector<double> gpu_samples;
    double created = 0;  // wall-clock seconds
    int64_t elapsed_secs = 0;
    int64_t time_limit_secs = 0;
    friend bool operator==(const MockJob&, const MockJob&) = default;
};

struct MockState {
    std::vector<MockJob> sim_jobs;  // creation order
    std::string demo_dir;
    std::set<std::string> cancelled_ids;
    std::set<std::string> held_ids;
    uint64_t next_job_id = 100001;
    uint64_t rng_state = 42;
};

// One step of the 64-bit xorshift (13, 7, 17); stores and returns the new state.
uint64_t xorshift_next(MockState& state);

// The output path with every ".out" (left to right, no overlap) made ".err".
std::string stderr_path_for(std::string_view stdout_path);

// Creates one job (the given state, or a drawn one), writes its fresh log
// files (failures ignored), appends it to sim_jobs and returns its id.
// `now` is the wall-clock time stored as its creation time.
std::string add_mock_job(MockState& state, const std::optional<std::string>& job_state, double now);

// One simulation step at wall-clock time `now`: advances running jobs,
// moves states on, removes finished jobs 30 s after their creation and may
// add a job when fewer than five remain.
void simulate_tick(MockState& state, double now);

// The job detail of a simulated job, in the shape of Slurm's JSON, with
// its usage histories under "kelvane_metrics".
Json mock_job_detail(const MockJob& job);

// The batch script of a simulated job: its name, partition, time limit and
// log file as directives, then the commands it runs.
std::string mock_batch_script(const MockJob& job);

// 15 accounting rows (ids 99900 to 99914) drawn afresh from the generator,
// each job's step already folded into it.
std::vector<HistoryRow> mock_job_history(MockState& state);

// The demo directory: temp_dir() joined with "kelvane_demo" (/tmp when
// TMPDIR is not valid UTF-8); created with any missing parents, failures
// ignored.
std::string prepare_demo_dir();

class MockSlurm final : public SlurmBackend {
public:
    // An empty cluster (no jobs, next id 100001, generator seeded with 42)
    // whose logs go to `demo_dir`. Start-up adds the first eight jobs with
    // add_mock_job. `clock` gives the wall-clock time of every operation.
    explicit MockSlurm(std::string demo_dir, WallClock clock = system_wall_clock);
    // A cluster that continues from a given state.
    MockSlurm(MockState state, WallClock clock);

    // Adds one job (the given state, or a drawn one) and returns its id.
    std::string add_mock_job(const std::optional<std::string>& job_state = std::nullopt);

    // Read access to the simulated cluster, for inspection and tests.
    const MockState& state() const { return state_; }

    std::string current_user() const override;
    std::string cluster_name() const override;
    std::optional<std::vector<Job>> list_jobs(const std::optional<std::string>& user) const override;
    std::vector<std::string> list_partitions() const override;
    std::optional<Json> job_detail(const std::string& job_id) const override;
    bool cancel_job(const std::string& job_id) const override;
    bool hold_job(const std::string& job_id) const override;
    bool release_job(const std::string& job_id) const override;
    Result<std::string> submit_job(const std::string& script_path, const DirectiveMap& directives) const override;
    std::optional<std::vector<PartitionRow>> partition_info() const override;
    std::optional<std::vector<NodeInfo>> node_info() const override;
    std::optional<std::vector<HistoryRow>> job_history(const std::optional<std::string>& user,
                                                       const std::optional<std::string>& since) const override;
    std::optional<JobStats> job_stats(const std::string& job_id) const override;
    std::optional<FilesystemTable> filesystems() const override;
    std::vector<double> gpu_utilization(const std::optional<std::string>& host) const override;
    std::optional<std::string> take_last_error() const override;
    bool is_live() const override;
    Result<std::optional<std::string>> batch_script(const std::string& job_id) const override;

private:
    const MockJob* find_job(const std::string& job_id) const;

    WallClock clock_;
    // The operations are const by the interface; the simulation changes
    // this state, one operation at a time on the UI thread.
    mutable MockState state_;
};

}  // namespace kelvane
