// The demo cluster's fixed partition, node and storage tables, the job
// detail of a simulated job and the drawn accounting history.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "mock_slurm/mock_slurm.h"
#include "slurm_api/job_steps.h"
#include "slurm_api/json_rules.h"

namespace kelvane {

namespace {

// One row per run of numbered nodes that share hardware; node_info expands each row into NodeInfo
// entries.
struct NodeGroup {
    const char* prefix;
    int first, last;
    int last_mixed;  // nodes up to this number are "MIXED", later ones "IDLE"
    const char* cpus;
    const char* real_memory;
    const char* gres;
    const char* partition;
    const char* cpu_load;
    const char* free_mem;
};

// The gpu row gives gpu001 to gpu012, of which gpu001 to gpu008 are MIXED and the rest IDLE. A
// last_mixed of 0 makes a whole group IDLE, as for debug and bigmem.
constexpr NodeGroup NODE_GROUPS[] = {
    {"node", 1, 4, 0, "16", "64000", "(null)", "debug", "0.00", "62000"},
    {"node", 5, 32, 32, "64", "256000", "(null)", "batch", "25.00", "128000"},
    {"gpu", 1, 12, 8, "32", "128000", "gpu:a100:4", "gpu", "10.00", "90000"},
    {"bigmem", 1, 2, 0, "128", "1024000", "(null)", "bigmem", "0.00", "1020000"},
};

// Job-detail figures by partition: CPUs per task, memory per node (MiB), GRES.
struct PartitionFigures {
    int64_t cpus_per_task;
    int64_t memory_mib;
    const char* gres;
};

// Any other partition, batch included, gets 16 CPUs per task, 64000 MiB and no GRES.
PartitionFigures figures_for(const std::string& partition) {
    if (partition == "gpu") return {8, 32000, "gpu:a100:1"};
    if (partition == "debug") return {4, 16000, ""};
    if (partition == "bigmem") return {32, 256000, ""};
    return {16, 64000, ""};
}

// Every numeric field of the job detail uses this set, not-infinite, number shape.
Json number_object(int64_t number) {
    Json object = Json::object();
    object["set"] = true;
    object["infinite"] = false;
    object["number"] = number;
    return object;
}

// The number is zero-padded to three digits: numbered("gpu", 7) gives "gpu007". snprintf truncates
// at the 32-byte buffer.
std::string numbered(const char* prefix, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d", prefix, number);
    return name;
}

}  // namespace

// Builds the job detail JSON from a simulated job. The partition decides the CPU, memory and GRES
// figures, and paths are derived from the user, name and stdout path.
Json mock_job_detail(const MockJob& job) {
    const PartitionFigures figures = figures_for(job.partition);
    Json detail = Json::object();
    detail["job_id"] = job.id;
    detail["name"] = job.name;
    // job_state is a one-element array holding the current state.
    detail["job_state"] = Json::array({job.state});
    detail["partition"] = job.partition;
    detail["user_name"] = job.user;
    detail["working_directory"] = "/home/" + job.user + "/projects/" + job.name;
    detail["nodes"] = job.node_list;
    detail["standard_output"] = job.stdout_path;
    detail["standard_error"] = stderr_path_for(job.stdout_path);
    // The time limit is given in whole minutes (5400 s gives 90), while the run time stays in
    // seconds.
    detail["time_limit"] = number_object(job.time_limit_secs / 60);
    detail["run_time"] = number_object(job.elapsed_secs);
    detail["cpus_per_task"] = number_object(figures.cpus_per_task);
    detail["minimum_memory_per_node"] = number_object(figures.memory_mib);
    detail["gres_detail"] = figures.gres;
    Json metrics = Json::object();
    metrics["cpu"] = job.cpu_samples;
    metrics["mem"] = job.mem_samples;
    metrics["gpu"] = job.gpu_samples;
    // The three sample series are grouped under kelvane_metrics.
    detail["kelvane_metrics"] = std::move(metrics);
    return detail;
}

// The script is text for display only. For a job named train it ends with "srun python train.py".
std::string mock_batch_script(const MockJob& job) {
    std::string script = "#!/bin/bash\n";
    script += "#SBATCH --job-name=" + job.name + "\n";
    script += "#SBATCH --partition=" + job.partition + "\n";
    script += "#SBATCH --time=" + hms_text(job.time_limit_secs) + "\n";
    script += "#SBATCH --output=" + job.stdout_path + "\n";
    script += "\nmodule load python\n";
    script += "echo \"Starting " + job.name + " on $(hostname)\"\n";
    script += "srun python " + job.name + ".py\n";
    return script;
}

// Draws 15 past jobs with ids 99900 to 99914, each as a job row and a ".batch" step row, and lets
// merge_job_steps combine them. Each call consumes generator values, so the history differs from
// call to call.
std::vector<HistoryRow> mock_job_history(MockState& state) {
    constexpr uint64_t FIRST_ID = 99900;
    constexpr int JOBS = 15;
    std::vector<HistoryRow> rows;
    rows.reserve(2 * JOBS);
    for (uint64_t id = FIRST_ID; id < FIRST_ID + JOBS; ++id) {
        // The elapsed time runs from 120 to 86399 seconds: the modulus gives 0 to 86279, plus 120.
        const auto elapsed = static_cast<int64_t>(xorshift_next(state) % 86280 + 120);
        const std::string job_state(MOCK_HISTORY_STATES[xorshift_next(state) % MOCK_HISTORY_STATES.size()]);
        const std::string exit_code =
            job_state == "COMPLETED" ? "0:0" : std::to_string(xorshift_next(state) % 127 + 1) + ":0";
        // The maximum RSS runs from 512000K up to 63499*1024 + 512000 = 65534976K.
        const std::string max_rss = std::to_string((xorshift_next(state) % 63500) * 1024 + 512000) + "K";
        const std::string name(MOCK_JOB_NAMES[xorshift_next(state) % MOCK_JOB_NAMES.size()]);
        // "& 3" picks an index from 0 to 3.
        const std::string partition(MOCK_PARTITIONS[xorshift_next(state) & 3]);
        const std::string job_id = std::to_string(id);
        const std::string elapsed_text = hms_text(elapsed);
        // The job row leaves CPU time and RSS empty; the batch row carries a fixed CPU time and
        // the drawn RSS.
        rows.push_back(HistoryRow{job_id, name, partition, job_state, elapsed_text, "", "", exit_code});
        rows.push_back(
            HistoryRow{job_id + ".batch", "batch", "", job_state, elapsed_text, "01:23:45", max_rss, exit_code});
    }
    return merge_job_steps(std::move(rows));
}

// Only jobs still in sim_jobs have details. Finished jobs drop out of sim_jobs 30 seconds after
// creation.
std::optional<Json> MockSlurm::job_detail(const std::string& job_id) const {
    const MockJob* job = find_job(job_id);
    if (!job) return std::nullopt;
    return mock_job_detail(*job);
}

Result<std::optional<std::string>> MockSlurm::batch_script(const std::string& job_id) const {
    const MockJob* job = find_job(job_id);
    // An unknown job gives success with no script, not an error.
    if (!job) return std::nullopt;
    return mock_batch_script(*job);
}

std::optional<std::vector<HistoryRow>> MockSlurm::job_history(const std::optional<std::string>&,
                                                              const std::optional<std::string>&) const {
    // Both filters are ignored, and every call advances state_'s generator.
    return mock_job_history(state_);
}

// A fixed table. The gpu partition has two rows, split by state into 8 mixed and 4 idle nodes.
std::optional<std::vector<PartitionRow>> MockSlurm::partition_info() const {
    return std::vector<PartitionRow>{
        {"debug", "up", "00:30:00", "4", "idle", "node[001-004]", "16", "64000", "(null)"},
        {"batch", "up", "7-00:00:00", "20", "mixed", "node[005-024]", "64", "256000", "(null)"},
        {"gpu", "up", "3-00:00:00", "8", "mixed", "gpu[001-008]", "32", "128000", "gpu:a100:4"},
        {"gpu", "up", "3-00:00:00", "4", "idle", "gpu[009-012]", "32", "128000", "gpu:a100:4"},
        {"bigmem", "up", "2-00:00:00", "2", "idle", "bigmem[001-002]", "128", "1024000", "(null)"},
    };
}

// Expands NODE_GROUPS into 4 + 28 + 12 + 2 = 46 nodes in table order.
std::optional<std::vector<NodeInfo>> MockSlurm::node_info() const {
    std::vector<NodeInfo> nodes;
    for (const NodeGroup& group : NODE_GROUPS) {
        for (int n = group.first; n <= group.last; ++n) {
            nodes.push_back(NodeInfo{
                {"NodeName", numbered(group.prefix, n)},
                {"State", n <= group.last_mixed ? "MIXED" : "IDLE"},
                {"CPUTot", group.cpus},
                {"RealMemory", group.real_memory},
                {"Gres", group.gres},
                {"Partitions", group.partition},
                {"CPULoad", group.cpu_load},
                {"FreeMem", group.free_mem},
            });
        }
    }
    return nodes;
}

// Each row lists the source, size, used, available, use percentage and mount point.
std::optional<FilesystemTable> MockSlurm::filesystems() const {
    const std::string server(MOCK_NFS_SERVER);
    return FilesystemTable{{
                               {"/dev/sda1", "500G", "312G", "188G", "62%", "/"},
                               {server + ":/home", "50T", "32T", "18T", "64%", "/home"},
                               {server + ":/scratch", "200T", "148T", "52T", "74%", "/scratch"},
                               {"lustre:/data", "1.0P", "680T", "320T", "68%", "/data"},
                           },
                           std::nullopt};
}

}  // namespace kelvane
