// Readers of what Slurm's commands, df and the GPU query print. Pure
// functions of the text (and, for the job list, of the user and the clock);
// none of them fails: unreadable parts are skipped.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "slurm_api/backend.h"
#include "text/text.h"

namespace kelvane {

// Slurm's "no value" in a 32-bit field.
inline constexpr uint64_t NO_VAL = 4294967294u;

// The document, or a discarded value when the text is not JSON or nests
// deeper than 1024 levels (copying or writing such a value recurses once a
// level and would run out of stack). Every JSON answer is read so.
Json read_json(std::string_view text);

// The members of one squeue job that the job list reads; absent ones are
// none. The tree reader fills this; the fast (simdjson) reader does for a
// job with a "time" of its own.
struct JobMembers {
    std::optional<Json> job_id, name, partition, job_state, time, start_time, end_time, node_count, nodes, state_reason,
        array_job_id, array_task_id, array_task_string;
};

// The id Slurm's commands show for a job: "A_T" for task T of array A,
// "A_[S]" for the pending remainder of array A whose task text is S (with
// its throttle, as squeue prints it), else the "job_id" text. A job belongs
// to an array when its "array_job_id" is a positive number, plain or in a
// number object that is set.
std::string shown_job_id(const std::optional<Json>& job_id, const std::optional<Json>& array_job_id,
                         const std::optional<Json>& array_task_id, const std::optional<Json>& array_task_string);

// Seconds a job has run, from its start and end times (epoch seconds):
// end minus start, the end being now unless it is positive and already
// past; none when the job has not started (start not positive or in the
// future). Never negative (a requeued job may end before its start).
std::optional<int64_t> elapsed_since_start(std::optional<double> start, std::optional<double> end, int64_t now);

// One row of the job list. `now` (epoch seconds) gives the run time of a
// started job when Slurm prints no "time" member.
Job job_from_members(const JobMembers& m, int64_t now);
// The same from a whole job object; a non-object gives a row of "" with
// the state "UNKNOWN".
Job job_from_json(const Json& job, int64_t now);

// The job list of `squeue --json` read with the tree reader: none when the
// text is not JSON; an empty list for JSON without a "jobs" array. Elements
// whose "user_name" is a string other than `user` are left out (old Slurm
// ignores "-u").
std::optional<std::vector<Job>> jobs_from_squeue_json(std::string_view text, const std::string& user, int64_t now);

// The element of the "jobs" array of `scontrol show job --json` that is
// the job `job_id` names (a validated id without throttle): the element
// whose "job_id" is that number; task T of array A ("A_T"); the record of
// array A's pending remainder ("A_[...]"), which keeps the array's own
// number as its "job_id". Slurm answers a question about one task with
// every task of the array. None when no element matches.
std::optional<Json> matching_job_detail(std::string_view text, std::string_view job_id);
// Whether one job object is the job that `job_id` names, by the rule above.
bool is_asked_job(const Json& job, std::string_view job_id);
// Whether the text is a JSON object with a "jobs" array (an answer that
// lists jobs, maybe none).
bool is_job_list(std::string_view text);

// The value of the ClusterName line of `scontrol show config`; "unknown"
// when there is none.
std::string parse_cluster_name(std::string_view text);

// The job id in sbatch's answer: the number after "Submitted batch job"
// (which a cluster named with -M follows as "on cluster NAME"), the number
// before ";" of --parsable's "ID;CLUSTER", else the last word; none when
// the answer holds no word.
std::optional<std::string> parse_submitted_job_id(std::string_view text);

// `sinfo -h -o %P`: trimmed, non-empty lines without the trailing "*".
std::vector<std::string> parse_partition_names(std::string_view text);

// The line readers below build their rows one line at a time, as the
// lines come in, and tell the bytes their rows hold (held()), so that a
// large answer is counted while it is read. Each line is one of
// text::split_lines.

// The bytes a string holds beyond itself.
inline size_t heap_bytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

// `sinfo -h -o %P|%a|%l|%D|%T|%N|%c|%m|%G`: a line of at least nine
// "|"-separated fields gives a row of the first nine, trimmed.
class PartitionLines {
public:
    void line(std::string_view line);
    void end() {}
    size_t held() const { return rows.capacity() * sizeof(PartitionRow) + heap_; }
    std::vector<PartitionRow> rows;

private:
    size_t heap_ = 0;
};
std::vector<PartitionRow> parse_partition_rows(std::string_view text);

// The "nodes" array of `scontrol show nodes --json`: none when the text
// is not a JSON object with a member "nodes" (the text query is then
// asked); an empty list when "nodes" is not an array.
std::optional<std::vector<NodeInfo>> nodes_from_json(std::string_view text);
NodeInfo node_from_json(const Json& node);

// The text form of `scontrol show nodes`: records separated by blank
// lines, each a run of Key=Value tokens; other tokens continue the latest
// value.
class NodeRecordLines {
public:
    void line(std::string_view line);
    // The text ended: the record under way is one too.
    void end();
    size_t held() const {
        return rows.capacity() * sizeof(NodeInfo) + heap_ + current_.bucket_count() * sizeof(void*) +
               heap_bytes(latest_);
    }
    std::vector<NodeInfo> rows;
    // Once held() passes it, the rest of a line is not read (a line may be
    // long, and its tokens take many times its text).
    size_t most = SIZE_MAX;

private:
    NodeInfo current_;
    std::string latest_;
    size_t heap_ = 0;  // the entries of every record, the one under way included
};
std::vector<NodeInfo> parse_node_records(std::string_view text);

// `sacct -n -P --format=JobID,...,ExitCode` rows, steps not yet folded.
std::vector<HistoryRow> parse_history_rows(std::string_view text);

// text::trim, quicker for the usual field that neither begins nor ends
// with white space (every white space character starts below 0x21 or at
// 0x80 and above).
inline std::string_view trim_field(std::string_view s) {
    if (s.empty() ||
        (static_cast<unsigned char>(s.front()) - 0x21u < 0x5Fu && static_cast<unsigned char>(s.back()) - 0x21u < 0x5Fu))
        return s;
    return text::trim(s);
}

// The eight trimmed fields of one such line; false for a line with fewer
// than eight "|"-separated pieces. Only the job name may hold "|": the id
// ends at the first separator, and the fields after the name begin at the
// last HISTORY_FIELDS_AFTER_NAME separators.
using HistoryFields = HistoryRow::Fields;
inline constexpr size_t HISTORY_FIELDS_AFTER_NAME = HistoryRow::FIELDS - 2;
bool split_history_line(std::string_view line, HistoryFields& fields);

// The lines of text::split_lines, without building their list.
template <class Each>
void for_each_line(std::string_view s, Each each) {
    size_t start = 0;
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string_view::npos) nl = s.size();
        size_t end = nl;
        if (end > start && s[end - 1] == '\r') --end;
        each(s.substr(start, end - start));
        start = nl + 1;
    }
}

// The first line of `sstat -n -P` with three fields, not all blank.
std::optional<JobStats> parse_job_stats(std::string_view text);

// `df -hP` without its heading line (the first line, whatever it holds).
class FilesystemLines {
public:
    void line(std::string_view line);
    void end() {}
    size_t held() const { return rows.capacity() * sizeof(FilesystemRow) + heap_; }
    std::vector<FilesystemRow> rows;

private:
    bool heading_seen_ = false;
    size_t heap_ = 0;
};
std::vector<FilesystemRow> parse_filesystems(std::string_view text);

// What a df that ran to its end said: the rows it printed, whatever its
// exit status; when it failed (some mounts could not be read), also its
// first non-blank error line, cleaned to one plain line.
FilesystemTable read_df_answer(std::string_view out, bool failed, std::string_view err);
// The same with the rows already read.
FilesystemTable read_df_answer(std::vector<FilesystemRow> rows, bool failed, std::string_view err);

// One utilisation per line that reads as a number.
std::vector<double> parse_gpu_values(std::string_view text);

}  // namespace kelvane
