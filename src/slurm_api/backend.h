// The one interface through which every screen reads and changes the
// cluster, and the records its operations return.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "composer/params.h"
#include "slurm_api/optional_json.h"
#include "sys/result.h"

namespace kelvane {

struct Job {
    std::string job_id;
    std::string name;
    std::string partition;
    std::string state;
    std::string elapsed;  // "{:02}:{:02}:{:02}", hours unbounded; "" when unknown
    std::string node_count;
    std::string state_reason;
    friend bool operator==(const Job&, const Job&) = default;
};

struct PartitionRow {
    std::string partition, avail, timelimit, nodes, state, nodelist, cpus, memory, gres;
    friend bool operator==(const PartitionRow&, const PartitionRow&) = default;
};

// One node: Slurm node field name -> text (NodeName, State, CPUTot,
// RealMemory, FreeMem, CPULoad, Gres, Partitions, ...). No defined order.
using NodeInfo = std::unordered_map<std::string, std::string>;

struct HistoryRow {
    std::string job_id, job_name, partition, state, elapsed, total_cpu, max_rss, exit_code;
    friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

struct FilesystemRow {
    std::string filesystem, size, used, avail, use_percent, mount_point;
    friend bool operator==(const FilesystemRow&, const FilesystemRow&) = default;
};

struct JobStats {
    std::string ave_cpu, max_rss, max_vm_size;
    friend bool operator==(const JobStats&, const JobStats&) = default;
};

// All operations are const and never throw; failures give false or none
// (submit_job: an error text), and the real backend leaves a message for
// take_last_error where its rules say so. The list queries that the tabs
// refresh answer none when the query failed, so that a tab can keep what
// it showed, and a list (maybe empty) when it succeeded.
class SlurmBackend {
public:
    virtual ~SlurmBackend() = default;
    /* 0 */ virtual std::string current_user() const = 0;
    /* 1 */ virtual std::string cluster_name() const = 0;
    /* 2 */ virtual std::optional<std::vector<Job>> list_jobs(const std::optional<std::string>& user) const = 0;
    /* 3 */ virtual std::vector<std::string> list_partitions() const = 0;
    /* 4 */ virtual std::optional<Json> job_detail(const std::string& job_id) const = 0;
    /* 5 */ virtual bool cancel_job(const std::string& job_id) const = 0;
    /* 6 */ virtual bool hold_job(const std::string& job_id) const = 0;
    /* 7 */ virtual bool release_job(const std::string& job_id) const = 0;
    /* 8 */ virtual Result<std::string> submit_job(const std::string& script_path,
                                                   const DirectiveMap& directives) const = 0;
    /* 9 */ virtual std::optional<std::vector<PartitionRow>> partition_info() const = 0;
    /* 10 */ virtual std::optional<std::vector<NodeInfo>> node_info() const = 0;
    /* 11 */ virtual std::optional<std::vector<HistoryRow>> job_history(
        const std::optional<std::string>& user, const std::optional<std::string>& since) const = 0;
    /* 12 */ virtual std::optional<JobStats> job_stats(const std::string& job_id) const = 0;
    /* 13 */ virtual std::optional<std::vector<FilesystemRow>> filesystems() const = 0;
    /* 14 */ virtual std::vector<double> gpu_utilization(const std::optional<std::string>& host) const = 0;
    /* 15 */ virtual std::optional<std::string> take_last_error() const = 0;
    /* 16 */ virtual bool is_live() const = 0;
    // The batch script the job runs, as Slurm keeps it; none when Slurm no
    // longer holds it (the job has left the controller) or the id is no job.
    /* 17 */ virtual std::optional<std::string> batch_script(const std::string& job_id) const = 0;
};

}  // namespace kelvane
