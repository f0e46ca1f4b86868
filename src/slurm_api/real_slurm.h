// The backend that runs Slurm's command-line tools and reads their output.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slurm_api/backend.h"
#include "slurm_api/command.h"
#include "slurm_api/line_answer.h"

namespace kelvane {

class SqueueReader;    // the long-lived squeue JSON parser (squeue_fast.h)
class OutputBuffer;    // a command's output in memory kept between commands (command.h)
class OutputConsumer;  // takes that output while it is read (command.h)
class HistoryReader;   // reads the accounting history while it comes in (job_steps.h)

// The trimmed id when it is one of Slurm's job id forms: a job number,
// "number_task", or "number_[list]" whose list holds task numbers and
// ranges ("3", "3-20") separated by commas; none otherwise. Every command
// that takes a job id is guarded by it.
std::optional<std::string> validate_job_id(std::string_view job_id);

// The trimmed id as the job commands take it: an array remainder's
// throttle ("326_[3-20%2]" gives "326_[3-20]") is shown by squeue and sacct
// but refused by scancel and scontrol. Other ids are only trimmed.
std::string without_array_throttle(std::string_view job_id);

// True when the text (untrimmed) is a safe sacct filter value
// ([A-Za-z0-9_.@:+/-]+).
bool validate_filter_value(std::string_view value);

// The GPU query's argument vector: the command's words (with nvidia-smi's
// two query arguments when the command is that one word), behind
// "ssh -o BatchMode=yes -o ConnectTimeout=2 HOST" when a host is given.
std::vector<std::string> gpu_query_argv(const std::vector<std::string>& gpu_command,
                                        const std::optional<std::string>& host);

// The most an answer read whole and parsed afterwards may take (its text;
// the parse takes up to some 25 times as much): the cluster's
// configuration, the partition names, sbatch's, scancel's and scontrol's
// answers to an action, sstat, the GPU query and the host's name, each a
// few kilobytes on any cluster.
inline constexpr size_t SMALL_ANSWER_MOST = size_t{4} << 20;
// The same for a job's detail (`scontrol show job`), which lists every
// task of an array (its tree takes up to some 40 times its text).
inline constexpr size_t JOB_DETAIL_MOST = size_t{16} << 20;
// The most text of `scontrol show nodes --json` read whole (some 2,000
// nodes of Slurm 24.11; its tree and rows take up to 60 times the text); a
// larger answer is read in the text form instead, from then on, line by
// line within DEFAULT_OUTPUT_CAP, as the partitions are.
inline constexpr size_t NODES_JSON_MOST = size_t{12} << 20;

// The most df's answer may take, its text and the rows read from it as it
// comes: a row is a mount, and no system has a hundred thousand.
inline constexpr size_t DF_ANSWER_MOST = size_t{16} << 20;

class RealSlurm : public SlurmBackend {
public:
    // gpu_command: the GPU query as words (empty gives "nvidia-smi");
    // timeout_secs: every command's time-out (0 counts as 1).
    RealSlurm(std::vector<std::string> gpu_command, uint64_t timeout_secs);
    ~RealSlurm() override;
    RealSlurm(const RealSlurm&) = delete;
    RealSlurm& operator=(const RealSlurm&) = delete;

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
    bool is_live() const override { return true; }
    Result<std::optional<std::string>> batch_script(const std::string& job_id) const override;

    // Runs argv with the backend's time-out, its answer at most `cap`
    // bytes: its standard output on exit status 0, else none with a
    // message left in the last-error slot.
    std::optional<std::string> run_command(const std::vector<std::string>& argv, size_t cap = SMALL_ANSWER_MOST) const;
    // The same, with the whole output (standard error included) on success.
    std::optional<CommandOutput> run_checked(const std::vector<std::string>& argv,
                                             size_t cap = SMALL_ANSWER_MOST) const;
    // The same with the output read into `out` (its memory reused) and
    // handed to `consumer` while it is read; true on exit status 0.
    bool run_command_into(const std::vector<std::string>& argv, OutputBuffer& out,
                          OutputConsumer* consumer = nullptr) const;

    // Replaces the pending message.
    void set_last_error(std::string message) const;

    const std::vector<std::string>& gpu_command() const { return gpu_command_; }
    uint64_t timeout_secs() const { return timeout_secs_; }

private:
    // Runs argv with `answer` reading its lines as they come: true on exit
    // status 0; else its rows are let go and a message is left.
    template <class Lines>
    bool read_lines(const std::vector<std::string>& argv, LineAnswer<Lines>& answer) const;

    std::vector<std::string> gpu_command_;
    uint64_t timeout_secs_;
    mutable std::mutex last_error_mutex_;
    mutable std::optional<std::string> last_error_;
    // Used only from the UI thread, like every operation.
    std::unique_ptr<SqueueReader> squeue_reader_;
    // Set once scontrol has refused "--json" (Slurm 21.08, 22.05): job and
    // node details then come from the text form alone.
    mutable std::atomic<bool> scontrol_json_refused_{false};
    // Set once the JSON form of the nodes was too large to be read whole:
    // they then come from the text form alone.
    mutable std::atomic<bool> nodes_json_too_large_{false};
    // The last answer of the job list, and the window the accounting
    // history is read through: the next ones reuse their memory.
    std::unique_ptr<OutputBuffer> answer_;
    std::unique_ptr<OutputBuffer> history_answer_;
    // Reads the accounting history while it comes in, letting its text go.
    std::unique_ptr<HistoryReader> history_reader_;
};

}  // namespace kelvane
