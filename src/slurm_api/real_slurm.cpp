#include "slurm_api/real_slurm.h"

#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "composer/sbatch_parser.h"
#include "slurm_api/array_tasks.h"
#include "slurm_api/command.h"
#include "slurm_api/job_steps.h"
#include "slurm_api/job_text.h"
#include "slurm_api/json_rules.h"
#include "slurm_api/line_answer.h"
#include "slurm_api/parsers.h"
#include "slurm_api/squeue_fast.h"
#include "text/pattern.h"
#include "text/text.h"

namespace kelvane {
namespace {

// Keeps a command's whole standard output byte for byte, invalid UTF-8
// included (the runner rewrites that in its own buffer).
class RawOutput : public OutputConsumer {
public:
    void take(std::string_view text, bool complete) override {
        if (complete) bytes.assign(text);
    }
    bool checks_utf8() const override { return true; }
    std::string bytes;
};

// df and the GPU query never wait longer than this, whatever the setting.
constexpr uint64_t SHORT_TIMEOUT_SECS = 10;

const char* const PARTITION_FORMAT = "%P|%a|%l|%D|%T|%N|%c|%m|%G";
const char* const HISTORY_FORMAT = "--format=JobID,JobName,Partition,State,Elapsed,TotalCPU,MaxRSS,ExitCode";
const char* const JSON_UNSUPPORTED = " --json unsupported \u2014 Slurm >= 20.11 with JSON support required";
const char* const SQUEUE_NOT_JSON =
    "squeue --json returned non-JSON output \u2014 Slurm >= 20.11 with JSON support required";

// ASCII digits only: Unicode \d would let other scripts' digits through.
const Regex& job_id_pattern() {
    static const Regex re("^[0-9]+(_([0-9]+|\\[[0-9]+(-[0-9]+(:[0-9]+)?)?(,[0-9]+(-[0-9]+(:[0-9]+)?)?)*\\]))?$");
    return re;
}
const Regex& param_key_pattern() {
    static const Regex re("^[a-zA-Z][a-zA-Z0-9_-]*$");
    return re;
}
const Regex& filter_value_pattern() {
    static const Regex re("^[a-zA-Z0-9_.@:+/-]+$");
    return re;
}

std::optional<std::string> password_name(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name)
        return std::nullopt;
    std::string name = found->pw_name;
    if (name.empty() || !text::is_valid_utf8(name)) return std::nullopt;
    return name;
}

std::optional<std::string> usable_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !text::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

// A command that refused its options: for a "--json" query, a Slurm
// without that form.
bool option_refused(const CommandOutput& out) {
    if (out.exit_code == 0) return false;
    std::string lower = text::to_lower(out.stderr_text);
    for (const char* marker : {"unrecognized option", "invalid option", "unrecognized argument"})
        if (lower.find(marker) != std::string::npos) return true;
    return false;
}

std::string failure_message(const std::vector<std::string>& argv, const CommandOutput& out) {
    const std::string& program = argv[0];
    if (std::find(argv.begin(), argv.end(), "--json") != argv.end() && option_refused(out))
        return program + JSON_UNSUPPORTED;
    if (out.exit_code == EXIT_TIMED_OUT || out.runner_failed) return std::string(text::trim(out.stderr_text));
    return program + " failed (rc=" + std::to_string(out.exit_code) + "): " + failure_reason(out);
}

int64_t now_epoch() { return static_cast<int64_t>(std::time(nullptr)); }

// After an answer that failed, whose rows were let go: the pages the reader
// thread took for them go back to the system, which the allocator would
// otherwise keep for later (an answer that was too large holds up to 1 GiB).
void give_memory_back() { (void)::malloc_trim(0); }

// Most tasks a stepped remainder is written out to: far more than Slurm's
// usual array sizes, and well within one argument's length limit.
constexpr uint64_t MAX_LISTED_TASKS = 10000;

// The id a job command receives, or why it is refused: also an id whose
// numbers no job or task can have. A remainder's stepped ranges are
// written out, since scancel and scontrol refuse them.
Result<std::string> command_job_id(std::string_view job_id) {
    auto id = validate_job_id(without_array_throttle(job_id));
    if (!id) return failure("Not a job id: " + text::quoted(text::trim(job_id)));
    auto refused = [&](const std::string& why) {
        return failure("Not a job id: " + text::quoted(*id) + " (" + why + ")");
    };
    if (auto why = unnamable_id(*id)) return refused(*why);
    if (id->find(':') == std::string::npos) return *id;
    auto tasks = remainder_tasks(*id);
    if (!tasks) return refused(tasks.error());
    if (task_count(*tasks, MAX_LISTED_TASKS + 1) > MAX_LISTED_TASKS)
        return failure("Job " + *id + " names more than " + std::to_string(MAX_LISTED_TASKS) +
                       " array tasks to list one by one");
    return command_form(*tasks);
}

// scontrol cannot show "A_[list]"; "A_first" shows the remainder record,
// which the answer is then searched for.
std::string detail_query_id(const std::string& id) {
    const size_t bracket = id.find("_[");
    if (bracket == std::string::npos) return id;
    const size_t first = bracket + 2;
    return id.substr(0, bracket + 1) + id.substr(first, id.find_first_of("-,]", first) - first);
}

// A remainder's detail with the task set and throttle of its id
// ("A_[1-19:2%2]" gives "1-19:2%2") when the detail holds no set: Slurm
// 22.05 describes the remainder by its first task alone.
std::optional<Json> with_remainder_set(std::optional<Json> detail, std::string_view job_id) {
    if (!detail || !detail->is_object() || !remainder_tasks(job_id)) return detail;
    if (const Json* set = json_member(*detail, "array_task_string"); set && !json_text(*set).empty()) return detail;
    const std::string_view id = text::trim(job_id);
    const size_t open = id.find("_[") + 2;
    (*detail)["array_task_string"] = std::string(id.substr(open, id.size() - 1 - open));
    return detail;
}

// scontrol's answer about a job that has left the controller's memory.
bool unknown_job(const CommandOutput& out) {
    return out.exit_code == 1 && out.stderr_text.find("Invalid job id specified") != std::string::npos;
}

std::string gone_message(std::string_view job_id, std::string_view slurm_says) {
    std::string message = "Job " + std::string(text::trim(job_id)) + " is no longer known to the controller";
    if (!slurm_says.empty()) message += " (" + std::string(slurm_says) + ")";
    return message;
}

// The first line of standard error that reports an error, trimmed.
std::optional<std::string> error_line(std::string_view err) {
    for (std::string_view line : text::split_lines(err))
        if (line.find("error:") != std::string_view::npos) return std::string(text::trim(line));
    return std::nullopt;
}

}  // namespace

std::optional<std::string> validate_job_id(std::string_view job_id) {
    std::string_view t = text::trim(job_id);
    if (!job_id_pattern().is_match(t)) return std::nullopt;
    return std::string(t);
}

std::string without_array_throttle(std::string_view job_id) {
    std::string_view id = text::trim(job_id);
    const size_t bracket = id.find("_[");
    const size_t percent = id.rfind('%');
    if (bracket == std::string_view::npos || percent == std::string_view::npos || percent < bracket || id.back() != ']')
        return std::string(id);
    const std::string_view throttle = id.substr(percent + 1, id.size() - 1 - (percent + 1));
    if (throttle.empty() || !std::all_of(throttle.begin(), throttle.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(id);
    return std::string(id.substr(0, percent)) + "]";
}

bool validate_filter_value(std::string_view value) { return filter_value_pattern().is_match(value); }

RealSlurm::RealSlurm(std::vector<std::string> gpu_command, uint64_t timeout_secs)
    : gpu_command_(gpu_command.empty() ? std::vector<std::string>{"nvidia-smi"} : std::move(gpu_command)),
      timeout_secs_(std::max<uint64_t>(timeout_secs, 1)),
      squeue_reader_(std::make_unique<SqueueReader>()),
      answer_(std::make_unique<OutputBuffer>()),
      history_answer_(std::make_unique<OutputBuffer>()),
      history_reader_(std::make_unique<HistoryReader>()) {}

RealSlurm::~RealSlurm() = default;

void RealSlurm::set_last_error(std::string message) const {
    std::lock_guard<std::mutex> lock(last_error_mutex_);
    last_error_ = std::move(message);
}

std::optional<std::string> RealSlurm::take_last_error() const {
    std::lock_guard<std::mutex> lock(last_error_mutex_);
    auto message = std::move(last_error_);
    last_error_.reset();
    return message;
}

std::optional<CommandOutput> RealSlurm::run_checked(const std::vector<std::string>& argv, size_t cap) const {
    CommandOutput out = run_with_timeout(argv, timeout_secs_, cap);
    if (out.exit_code == 0) return out;
    set_last_error(failure_message(argv, out));
    return std::nullopt;
}

std::optional<std::string> RealSlurm::run_command(const std::vector<std::string>& argv, size_t cap) const {
    auto out = run_checked(argv, cap);
    if (!out) return std::nullopt;
    return std::move(out->stdout_text);
}

bool RealSlurm::run_command_into(const std::vector<std::string>& argv, OutputBuffer& out,
                                 OutputConsumer* consumer) const {
    CommandOutput result = run_with_timeout(argv, timeout_secs_, out, consumer);
    if (result.exit_code == 0) return true;
    set_last_error(failure_message(argv, result));
    return false;
}

std::string RealSlurm::current_user() const {
    if (auto user = usable_env("USER")) return *user;
    if (auto user = usable_env("USERNAME")) return *user;
    // Neither is set (cron, sudo -i, a bare env -i): the name the password
    // database gives the real user id, as Slurm itself would see it.
    if (auto user = password_name(::getuid())) return *user;
    return "unknown";
}

std::string RealSlurm::cluster_name() const {
    auto out = run_command({"scontrol", "show", "config"});
    return out ? parse_cluster_name(*out) : "unknown";
}

std::optional<std::vector<Job>> RealSlurm::list_jobs(const std::optional<std::string>& user) const {
    const std::string who = user ? *user : current_user();
    const int64_t now = now_epoch();
    const std::vector<std::string> argv{"squeue", "-u", who, "--json"};
    OutputConsumer& reading = squeue_reader_->start(who, now);
    CommandOutput out = run_with_timeout(argv, timeout_secs_, *answer_, &reading);
    std::optional<std::vector<Job>> jobs;
    if (out.exit_code == 0) jobs = squeue_reader_->finish(answer_->view(), who, now);
    if (out.exit_code == 0 && squeue_reader_->needs_whole_text()) {
        // The answer was read through a window and the reading fell short
        // (nothing Slurm writes does that): it is asked for again and read
        // whole, and the memory that took is given back.
        out = run_with_timeout(argv, timeout_secs_, *answer_, nullptr, SQUEUE_WHOLE_TEXT_MOST);
        if (out.exit_code == 0) jobs = squeue_reader_->read_padded(answer_->view(), who, now);
        answer_->clear();
        answer_->trim_to_fit();
    }
    if (out.exit_code != 0) {
        squeue_reader_->drop();
        give_memory_back();
        set_last_error(failure_message(argv, out));
        return std::nullopt;
    }
    // squeue exits 0 also when it reports an error: on standard error (an
    // unknown user) or in the answer's "errors" array.
    if (auto line = error_line(out.stderr_text)) {
        set_last_error(*line);
        return std::nullopt;
    }
    if (!jobs) {
        set_last_error(SQUEUE_NOT_JSON);
        return std::nullopt;
    }
    if (const auto& errors = squeue_reader_->reported_errors()) {
        set_last_error("squeue: " + *errors);
        return std::nullopt;
    }
    return jobs;
}

std::vector<std::string> RealSlurm::list_partitions() const {
    auto out = run_command({"sinfo", "-h", "-o", "%P"});
    return out ? parse_partition_names(*out) : std::vector<std::string>{};
}

std::optional<Json> RealSlurm::job_detail(const std::string& job_id) const {
    auto id = command_job_id(job_id);
    if (!id) {
        set_last_error(id.error());
        return std::nullopt;
    }
    const std::string query_id = detail_query_id(*id);
    if (!scontrol_json_refused_) {
        const std::vector<std::string> argv{"scontrol", "show", "job", query_id, "--json"};
        CommandOutput out = run_with_timeout(argv, timeout_secs_, JOB_DETAIL_MOST);
        if (out.exit_code == 0) {
            auto detail = matching_job_detail(out.stdout_text, *id);
            // 24.11 answers an id it no longer knows with an empty list.
            if (!detail && is_job_list(out.stdout_text)) set_last_error(gone_message(job_id, ""));
            return with_remainder_set(std::move(detail), job_id);
        }
        if (!option_refused(out)) {
            set_last_error(unknown_job(out) ? gone_message(job_id, failure_reason(out)) : failure_message(argv, out));
            return std::nullopt;
        }
        // This scontrol has no JSON form (Slurm 21.08, 22.05): read the
        // text form, now and on every later call.
        scontrol_json_refused_ = true;
    }
    const std::vector<std::string> argv{"scontrol", "show", "job", query_id};
    CommandOutput out = run_with_timeout(argv, timeout_secs_, JOB_DETAIL_MOST);
    if (out.exit_code != 0) {
        set_last_error(unknown_job(out) ? gone_message(job_id, failure_reason(out)) : failure_message(argv, out));
        return std::nullopt;
    }
    auto detail = job_detail_from_text(out.stdout_text, *id);
    if (!detail) set_last_error(gone_message(job_id, ""));
    return with_remainder_set(std::move(detail), job_id);
}

bool RealSlurm::cancel_job(const std::string& job_id) const {
    auto id = command_job_id(job_id);
    if (!id) {
        set_last_error(id.error());
        return false;
    }
    // scancel exits 0 also when Slurm refuses to signal the job (an unknown
    // or finished id, or the internal number of an array task on 22.05);
    // only with -v does it say so, on standard error.
    auto out = run_checked({"scancel", "-v", *id});
    if (!out) return false;
    if (auto line = error_line(out->stderr_text)) {
        set_last_error(*line);
        return false;
    }
    return true;
}

bool RealSlurm::hold_job(const std::string& job_id) const {
    auto id = command_job_id(job_id);
    if (!id) set_last_error(id.error());
    return id && run_command({"scontrol", "hold", *id}).has_value();
}

bool RealSlurm::release_job(const std::string& job_id) const {
    auto id = command_job_id(job_id);
    if (!id) set_last_error(id.error());
    return id && run_command({"scontrol", "release", *id}).has_value();
}

Result<std::string> RealSlurm::submit_job(const std::string& script_path, const DirectiveMap& directives) const {
    std::vector<std::string> argv{"sbatch"};
    for (const auto& [key, value] : directives) {
        if (!param_key_pattern().is_match(key)) return failure("Unsafe parameter key: " + text::quoted(key));
        if (value.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
            return failure("Parameter value contains invalid characters: " + text::quoted(value));
        argv.push_back(value.empty() ? "--" + key : "--" + key + "=" + value);
    }
    argv.push_back(text::starts_with(script_path, "-") ? "./" + script_path : script_path);
    CommandOutput out = run_with_timeout(argv, timeout_secs_, SMALL_ANSWER_MOST);
    if (out.runner_failed) return failure(failure_message(argv, out));
    if (out.exit_code != 0)
        return failure("sbatch failed (rc=" + std::to_string(out.exit_code) + "): " + failure_reason(out));
    auto job_id = parse_submitted_job_id(out.stdout_text);
    if (!job_id) return failure("Unexpected sbatch output: " + text::quoted(out.stdout_text));
    return std::move(*job_id);
}

Result<std::optional<std::string>> RealSlurm::batch_script(const std::string& job_id) const {
    auto id = command_job_id(job_id);
    if (!id) return std::nullopt;
    // Slurm 22.05 and 24.11 both exit 0 when they hold no script for the
    // id, saying so on standard error and printing nothing.
    // The bytes as they are: what the job ran, invalid UTF-8 included, for
    // the caller to judge. A script is read up to the size a script file
    // may have.
    OutputBuffer buffer;
    RawOutput raw;
    const std::vector<std::string> argv{"scontrol", "write", "batch_script", detail_query_id(*id), "-"};
    const CommandOutput out = run_with_timeout(argv, timeout_secs_, buffer, &raw, MAX_SCRIPT_BYTES);
    if (out.runner_failed && buffer.size() == 0 && out.stderr_text.find(": answer too large") != std::string::npos)
        return failure("its script is too large (over " + std::to_string(MAX_SCRIPT_BYTES >> 20) + " MiB)");
    if (ended_by_runner(out)) return failure(failure_message(argv, out));
    if (out.exit_code != 0 || raw.bytes.empty()) return std::nullopt;
    return std::move(raw.bytes);
}

template <class Lines>
bool RealSlurm::read_lines(const std::vector<std::string>& argv, LineAnswer<Lines>& answer) const {
    const CommandOutput out = run_for_lines(argv, timeout_secs_, answer);
    if (out.exit_code == 0) return true;
    answer.lines = Lines();
    give_memory_back();
    set_last_error(failure_message(argv, out));
    return false;
}

std::optional<std::vector<PartitionRow>> RealSlurm::partition_info() const {
    LineAnswer<PartitionLines> answer;
    if (!read_lines({"sinfo", "-h", "-o", PARTITION_FORMAT}, answer)) return std::nullopt;
    return std::move(answer.lines.rows);
}

std::optional<std::vector<NodeInfo>> RealSlurm::node_info() const {
    if (!scontrol_json_refused_ && !nodes_json_too_large_) {
        CommandOutput json = run_with_timeout({"scontrol", "show", "nodes", "--json"}, timeout_secs_, NODES_JSON_MOST);
        if (json.exit_code == 0) {
            if (auto nodes = nodes_from_json(json.stdout_text)) return std::move(*nodes);
        } else if (option_refused(json)) {
            scontrol_json_refused_ = true;
        } else if (json.runner_failed) {
            // The text form, read as it comes, is the one for a cluster
            // whose nodes are too many to be read whole, now and later.
            nodes_json_too_large_ = true;
        }
    }
    LineAnswer<NodeRecordLines> answer;
    if (!read_lines({"scontrol", "show", "nodes"}, answer)) return std::nullopt;
    return std::move(answer.lines.rows);
}

std::optional<std::vector<HistoryRow>> RealSlurm::job_history(const std::optional<std::string>& user,
                                                              const std::optional<std::string>& since) const {
    if (user && !validate_filter_value(*user)) return std::nullopt;
    if (since && !validate_filter_value(*since)) return std::nullopt;
    std::vector<std::string> argv{"sacct", "-n", "-P", HISTORY_FORMAT};
    if (user) argv.insert(argv.end(), {"-u", *user});
    if (since) argv.insert(argv.end(), {"-S", *since});
    // When the reader let text go and then could not take a piece (it ran
    // out of memory; the runner then kept the rest of the text), the memory
    // is given back and the answer asked for once more, read the same way
    // and counted against the same bound.
    for (int attempt = 0; attempt < 2; ++attempt) {
        history_reader_->start();
        const bool ran = run_command_into(argv, *history_answer_, history_reader_.get());
        auto rows = ran ? history_reader_->finish(history_answer_->view()) : std::nullopt;
        history_answer_->clear();
        if (rows) return rows;
        history_reader_->drop();
        history_answer_->trim_to_fit();
        give_memory_back();
        if (!ran) return std::nullopt;
    }
    set_last_error("sacct: out of memory");
    return std::nullopt;
}

std::optional<JobStats> RealSlurm::job_stats(const std::string& job_id) const {
    auto id = command_job_id(job_id);
    if (!id) return std::nullopt;
    for (const char* suffix : {"", ".batch"}) {
        CommandOutput out =
            run_with_timeout({"sstat", "-n", "-P", "--format=AveCPU,MaxRSS,MaxVMSize", "-j", *id + suffix},
                             timeout_secs_, SMALL_ANSWER_MOST);
        if (out.exit_code != 0) continue;
        if (auto stats = parse_job_stats(out.stdout_text)) return stats;
    }
    return std::nullopt;
}

std::optional<FilesystemTable> RealSlurm::filesystems() const {
    const std::vector<std::string> argv{"df", "-hP"};
    LineAnswer<FilesystemLines> answer(DF_ANSWER_MOST);
    const CommandOutput out = run_for_lines(argv, std::min(timeout_secs_, SHORT_TIMEOUT_SECS), answer);
    // df prints every mount it can read and fails when one of them cannot
    // be read: its table stands. A df that did not run to its end (not
    // found, timed out, stopped, killed) read nothing to go by; when the
    // runner failed (an answer too large), the footer says why.
    if (out.runner_failed) {
        answer.lines = FilesystemLines();
        give_memory_back();
        set_last_error(failure_message(argv, out));
    }
    if (out.signal != 0 || ended_by_runner(out)) return std::nullopt;
    return read_df_answer(std::move(answer.lines.rows), out.exit_code != 0, out.stderr_text);
}

std::vector<std::string> gpu_query_argv(const std::vector<std::string>& gpu_command,
                                        const std::optional<std::string>& host) {
    std::vector<std::string> argv;
    if (host) argv = {"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=2", *host};
    argv.insert(argv.end(), gpu_command.begin(), gpu_command.end());
    if (gpu_command.size() == 1 && text::ends_with(gpu_command[0], "nvidia-smi"))
        argv.insert(argv.end(), {"--query-gpu=utilization.gpu", "--format=csv,noheader,nounits"});
    return argv;
}

std::vector<double> RealSlurm::gpu_utilization(const std::optional<std::string>& host) const {
    // A host that ssh would read as an option is refused like a bad job id.
    if (host && text::starts_with(*host, "-")) return {};
    CommandOutput out = run_with_timeout(gpu_query_argv(gpu_command_, host),
                                         std::min(timeout_secs_, SHORT_TIMEOUT_SECS), SMALL_ANSWER_MOST);
    if (out.runner_failed) {
        set_last_error("GPU monitor failed: " + failure_reason(out));
        return {};
    }
    if (out.exit_code != 0) {
        set_last_error("GPU monitor failed (rc=" + std::to_string(out.exit_code) + "): " + failure_reason(out));
        return {};
    }
    return parse_gpu_values(out.stdout_text);
}

}  // namespace kelvane
