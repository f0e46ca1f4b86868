// A SlurmBackend for the Jobs tab and inspector tests: serves a job list,
// job details, statistics and GPU figures set by the test, and records the
// calls that matter.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "slurm_api/backend.h"

namespace kelvane::testing {

// Every query answers from the public fields the test fills in. Cancel, hold and release always
// return false and submit always fails. The listing queries the Jobs tab does not use return
// empty, so a test sees only the data it set.
class JobsFakeBackend : public SlurmBackend {
public:
    // Handed back whole by list_jobs, whatever user filter the caller passes.
    std::vector<Job> jobs;
    // Keyed by job id; an id missing from the map reads as no detail.
    std::map<std::string, Json> details;
    std::map<std::string, JobStats> stats;
    // Returned for every host argument, so each node shows the same figures.
    std::vector<double> gpu;

    // These are mutable so the const overrides can count and log calls; tests read them afterwards
    // to check which ids were asked for.
    mutable int list_calls = 0;
    mutable std::vector<std::string> detail_calls;
    mutable std::vector<std::string> stats_calls;
    // One entry per call, in call order, including nullopt when no host is named.
    mutable std::vector<std::optional<std::string>> gpu_hosts;

    std::string current_user() const override { return "alice"; }
    std::string cluster_name() const override { return "test"; }
    std::vector<Job> list_jobs(const std::optional<std::string>&) const override {
        ++list_calls;
        return jobs;
    }
    std::vector<std::string> list_partitions() const override { return {}; }
    // The id is logged before the lookup, so misses are recorded too.
    std::optional<Json> job_detail(const std::string& id) const override {
        detail_calls.push_back(id);
        auto it = details.find(id);
        if (it == details.end()) return std::nullopt;
        return it->second;
    }
    bool cancel_job(const std::string&) const override { return false; }
    bool hold_job(const std::string&) const override { return false; }
    bool release_job(const std::string&) const override { return false; }
    SubmitResult submit_job(const std::string&, const DirectiveMap&) const override {
        return SubmitResult::failure("not here");
    }
    std::vector<PartitionRow> partition_info() const override { return {}; }
    std::vector<NodeInfo> node_info() const override { return {}; }
    std::vector<HistoryRow> job_history(const std::optional<std::string>&,
                                        const std::optional<std::string>&) const override {
        return {};
    }
    // Like job_detail: each id is logged first, and an unknown id gives nullopt.
    std::optional<JobStats> job_stats(const std::string& id) const override {
        stats_calls.push_back(id);
        auto it = stats.find(id);
        if (it == stats.end()) return std::nullopt;
        return it->second;
    }
    std::vector<FilesystemRow> filesystems() const override { return {}; }
    std::vector<double> gpu_utilization(const std::optional<std::string>& host) const override {
        gpu_hosts.push_back(host);
        return gpu;
    }
    // No error is ever left to take, and the backend reports itself as not live.
    std::optional<std::string> take_last_error() const override { return std::nullopt; }
    bool is_live() const override { return false; }
};

// Fields go in order id, name, partition, state, elapsed, then "1" and "" for the last two. For
// example, job("9", "b") is a RUNNING job on debug with elapsed 00:00:01.
inline Job job(std::string id, std::string name, std::string partition = "debug", std::string state = "RUNNING",
               std::string elapsed = "00:00:01") {
    return Job{std::move(id), std::move(name), std::move(partition), std::move(state), std::move(elapsed), "1", ""};
}

}  // namespace kelvane::testing
