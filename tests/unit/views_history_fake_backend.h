// A SlurmBackend for the History and Cluster tab tests: serves fixed lists
// and records the history queries it was asked.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "slurm_api/backend.h"

namespace kelvane::testing {

// Serves its public lists as they stand and answers every other query with empty, false or a
// failure. take_last_error never reports an error, and is_live says the backend is not live.
class TabFakeBackend : public SlurmBackend {
public:
    std::vector<HistoryRow> history;
    std::vector<PartitionRow> partitions;
    std::vector<NodeInfo> nodes;
    std::vector<FilesystemRow> storage;

    struct HistoryCall {
        std::optional<std::string> user, since;
    };
    // The overrides are const, so the call logs are mutable. They record each job_history call's
    // user and since, and each job_detail id.
    mutable std::vector<HistoryCall> history_calls;
    mutable std::vector<std::string> detail_calls;
    // Counts partition_info calls only; node_info and filesystems leave it alone.
    mutable int cluster_calls = 0;

    std::string current_user() const override { return "alice"; }
    std::string cluster_name() const override { return "test"; }
    std::vector<Job> list_jobs(const std::optional<std::string>&) const override { return {}; }
    std::vector<std::string> list_partitions() const override { return {}; }
    // Records each id asked for and returns no detail.
    std::optional<Json> job_detail(const std::string& id) const override {
        detail_calls.push_back(id);
        return std::nullopt;
    }
    bool cancel_job(const std::string&) const override { return false; }
    bool hold_job(const std::string&) const override { return false; }
    bool release_job(const std::string&) const override { return false; }
    // Submission always fails with a fixed message.
    SubmitResult submit_job(const std::string&, const DirectiveMap&) const override {
        return SubmitResult::failure("not here");
    }
    std::vector<PartitionRow> partition_info() const override {
        ++cluster_calls;
        return partitions;
    }
    std::vector<NodeInfo> node_info() const override { return nodes; }
    std::vector<HistoryRow> job_history(const std::optional<std::string>& user,
                                        const std::optional<std::string>& since) const override {
        history_calls.push_back({user, since});
        return history;
    }
    std::optional<JobStats> job_stats(const std::string&) const override { return std::nullopt; }
    std::vector<FilesystemRow> filesystems() const override { return storage; }
    std::vector<double> gpu_utilization(const std::optional<std::string>&) const override { return {}; }
    std::optional<std::string> take_last_error() const override { return std::nullopt; }
    bool is_live() const override { return false; }
};

// A history row with the fields the sort and Enter tests look at.
inline HistoryRow history_row(std::string id, std::string name = "job", std::string elapsed = "00:01:00",
                              std::string exit = "0:0", std::string state = "COMPLETED",
                              std::string partition = "batch") {
    // The parameters run id, name, elapsed, exit, state, partition, unlike the field order.
    // history_row("1", "j", "", "", "FAILED") therefore sets the state, with empty elapsed and
    // exit.
    HistoryRow r;
    r.job_id = std::move(id);
    r.job_name = std::move(name);
    r.partition = std::move(partition);
    r.state = std::move(state);
    r.elapsed = std::move(elapsed);
    r.exit_code = std::move(exit);
    return r;
}

}  // namespace kelvane::testing
