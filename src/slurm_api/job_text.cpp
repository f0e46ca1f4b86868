#include "slurm_api/job_text.h"

#include <cmath>
#include <ctime>
#include <string>
#include <utility>

#include "slurm_api/json_rules.h"
#include "slurm_api/parsers.h"
#include "text/text.h"
#include "values/values.h"

namespace kelvane {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Slurm's keys hold letters, digits and "_", "/", ":" (CPUs/Task,
// AllocNode:Sid, NtasksPerN:B:S:C).
bool is_key_char(char c) {
    return is_upper(c) || (c >= 'a' && c <= 'z') || text::is_ascii_digit(c) || c == '_' || c == '/' || c == ':';
}

// The position of the "=" of a key that starts at `pos` (an upper-case
// letter, then key characters, then "="); npos when none starts there.
size_t key_end(std::string_view line, size_t pos) {
    if (pos >= line.size() || !is_upper(line[pos])) return std::string_view::npos;
    size_t i = pos + 1;
    while (i < line.size() && is_key_char(line[i])) ++i;
    return i < line.size() && line[i] == '=' ? i : std::string_view::npos;
}

// The start of the first key after a blank at or after `from`; npos when none.
size_t next_key(std::string_view line, size_t from) {
    for (size_t i = std::max<size_t>(from, 1); i < line.size(); ++i)
        if (line[i - 1] == ' ' && key_end(line, i) != std::string_view::npos) return i;
    return std::string_view::npos;
}

// Keys whose value may hold blanks and "=", which Slurm prints last on
// their line (JobName ends the first line; the others stand alone): the
// value is the rest of the line.
bool takes_rest_of_line(std::string_view key) {
    for (std::string_view k :
         {"JobName", "Comment", "AdminComment", "SystemComment", "Command", "WorkDir", "StdIn", "StdOut", "StdErr"})
        if (key == k) return true;
    return false;
}

// Appends the Key=Value pairs of one trimmed line; text before the line's
// first key continues the latest value.
void add_line_pairs(std::string_view line, Pairs& pairs) {
    size_t key = key_end(line, 0) != std::string_view::npos ? 0 : next_key(line, 0);
    std::string_view lead = text::trim(line.substr(0, key));
    if (!lead.empty() && !pairs.empty()) {
        std::string& value = pairs.back().second;
        if (!value.empty()) value += ' ';
        value += lead;
    }
    while (key != std::string_view::npos) {
        const size_t eq = key_end(line, key);
        std::string_view name = line.substr(key, eq - key);
        const size_t next = takes_rest_of_line(name) ? std::string_view::npos : next_key(line, eq + 1);
        std::string_view value = line.substr(eq + 1, next == std::string_view::npos ? next : next - eq - 1);
        pairs.emplace_back(std::string(name), std::string(text::trim(value)));
        key = next;
    }
}

std::vector<Pairs> records_of(std::string_view text) {
    std::vector<Pairs> records;
    Pairs current;
    auto flush = [&] {
        if (!current.empty()) records.push_back(std::move(current));
        current.clear();
    };
    for (std::string_view raw : text::split_lines(text)) {
        std::string_view line = text::trim(raw);
        if (line.empty()) {
            flush();
            continue;
        }
        if (text::starts_with(line, "JobId=")) flush();
        add_line_pairs(line, current);
    }
    flush();
    return records;
}

bool is_absent(std::string_view v) { return v.empty() || v == "(null)" || v == "N/A" || v == "None" || v == "Unknown"; }

// A whole number as a JSON integer, any other text as a string.
Json count_value(std::string_view v) {
    if (auto n = text::parse_u64(v); n && text::is_ascii_digit(v.front())) return Json(*n);
    return Json(std::string(v));
}

// Whole numbers below this are exact in a double and fit any integer type.
constexpr double EXACT_WHOLE_LIMIT = 9.0e15;

// A number that may have a fraction: an integer when it is whole.
Json figure_value(double v) {
    if (v >= 0 && v < EXACT_WHOLE_LIMIT && v == std::floor(v)) return Json(static_cast<uint64_t>(v));
    return Json(v);
}

// "[D-]HH:MM:SS" (or "MM:SS") in seconds; none for other texts and for
// durations too long to be meant (past what a double counts exactly, far
// beyond any limit Slurm keeps), which no 64-bit count would hold either.
std::optional<int64_t> duration_value(std::string_view v) {
    if (v.empty() || !text::is_ascii_digit(v.front())) return std::nullopt;
    for (char c : v)
        if (!text::is_ascii_digit(c) && c != ':' && c != '-') return std::nullopt;
    const double secs = duration_secs(v);
    if (!(secs >= 0 && secs < EXACT_WHOLE_LIMIT)) return std::nullopt;
    return static_cast<int64_t>(secs);
}

// "2026-12-14T14:24:28" (local time, as scontrol prints it) in epoch seconds.
std::optional<int64_t> time_value(std::string_view v) {
    std::tm tm{};
    const std::string s(v);
    const char* end = ::strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!end || *end != '\0') return std::nullopt;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<int64_t>(t);
}

// A memory figure ("512M", "4G", "1.50G"; a bare number counts as MB) in MB.
std::optional<double> megabytes(std::string_view v) {
    if (v.empty()) return std::nullopt;
    std::optional<double> mb = text::is_ascii_digit(v.back()) ? text::parse_float(v) : std::nullopt;
    if (!mb && !text::is_ascii_digit(v.back()))
        if (auto kib = mem_kib(v)) mb = *kib / 1024.0;
    if (!mb || !std::isfinite(*mb) || *mb < 0) return std::nullopt;
    return mb;
}

enum class Kind {
    Text,
    Count,
    Signed,
    Bool,
    Nodes,
    Seconds,
    Minutes,
    Epoch,
    Megabytes,
    User,
    ExitCode,
    TaskId,
    FirstField,
    Shared,
    Flag
};

struct Field {
    std::string_view key;
    const char* member;
    Kind kind;
};

constexpr Field FIELDS[] = {
    {"JobId", "job_id", Kind::Count},
    {"ArrayJobId", "array_job_id", Kind::Count},
    {"ArrayTaskId", "array_task_id", Kind::TaskId},
    {"JobName", "name", Kind::Text},
    {"UserId", "user_name", Kind::User},
    {"Account", "account", Kind::Text},
    {"QOS", "qos", Kind::Text},
    {"JobState", "job_state", Kind::Text},
    {"Reason", "state_reason", Kind::Text},
    {"ExitCode", "exit_code", Kind::ExitCode},
    {"RunTime", "run_time", Kind::Seconds},
    {"TimeLimit", "time_limit", Kind::Minutes},
    {"SubmitTime", "submit_time", Kind::Epoch},
    {"StartTime", "start_time", Kind::Epoch},
    {"EndTime", "end_time", Kind::Epoch},
    {"Partition", "partition", Kind::Text},
    {"NodeList", "nodes", Kind::Text},
    {"BatchHost", "batch_host", Kind::Text},
    {"NumNodes", "node_count", Kind::Nodes},
    {"NumCPUs", "cpus", Kind::Count},
    {"NumTasks", "tasks", Kind::Count},
    {"CPUs/Task", "cpus_per_task", Kind::Count},
    {"NtasksPerN:B:S:C", "tasks_per_node", Kind::FirstField},
    {"MinMemoryNode", "memory_per_node", Kind::Megabytes},
    {"MinMemoryCPU", "memory_per_cpu", Kind::Megabytes},
    {"TresPerNode", "tres_per_node", Kind::Text},
    {"TresPerJob", "tres_per_job", Kind::Text},
    {"TresPerTask", "tres_per_task", Kind::Text},
    {"TresPerSocket", "tres_per_socket", Kind::Text},
    {"MemPerTres", "memory_per_tres", Kind::Text},
    {"CpusPerTres", "cpus_per_tres", Kind::Text},
    {"Nice", "nice", Kind::Signed},
    {"Requeue", "requeue", Kind::Bool},
    {"Contiguous", "contiguous", Kind::Bool},
    {"OverSubscribe", "shared", Kind::Shared},
    {"SpreadJob", "SPREAD_JOB", Kind::Flag},
    {"TimeMin", "time_minimum", Kind::Minutes},
    {"EligibleTime", "eligible_time", Kind::Epoch},
    {"Deadline", "deadline", Kind::Epoch},
    {"Dependency", "dependency", Kind::Text},
    {"ReqNodeList", "required_nodes", Kind::Text},
    {"ExcNodeList", "excluded_nodes", Kind::Text},
    {"Features", "features", Kind::Text},
    {"Licenses", "licenses", Kind::Text},
    {"Reservation", "reservation", Kind::Text},
    {"MailUser", "mail_user", Kind::Text},
    {"MailType", "mail_type", Kind::Text},
    {"MinTmpDiskNode", "minimum_tmp_disk_per_node", Kind::Megabytes},
    {"Command", "command", Kind::Text},
    {"WorkDir", "current_working_directory", Kind::Text},
    {"Comment", "comment", Kind::Text},
    {"StdIn", "standard_input", Kind::Text},
    {"StdOut", "standard_output", Kind::Text},
    {"StdErr", "standard_error", Kind::Text},
};

void put_field(Json& d, const Field& f, std::string_view v) {
    switch (f.kind) {
        case Kind::Text: d[f.member] = std::string(v); break;
        case Kind::Count: d[f.member] = count_value(v); break;
        case Kind::Signed:
            if (auto n = text::parse_i64(v)) d[f.member] = *n;
            break;
        case Kind::Bool:
            if (v == "1" || v == "Yes") d[f.member] = true;
            else if (v == "0" || v == "No") d[f.member] = false;
            break;
        case Kind::Shared: {
            // OverSubscribe: YES, NO (exclusive), USER, MCS or OK (the
            // partition decides) in the words of the JSON form.
            for (auto [shown, word] :
                 {std::pair{"YES", "oversubscribe"}, {"NO", "none"}, {"USER", "user"}, {"MCS", "mcs"}})
                if (v == shown) d[f.member] = Json::array({word});
            break;
        }
        case Kind::Flag:
            // "Yes" adds the flag to the job's flag list.
            if (v == "Yes") d["flags"].push_back(f.member);
            break;
        case Kind::Nodes: {
            // A pending job's "MIN-MAX": the count and its most; a count
            // alone has no most of its own.
            const size_t dash = v.find('-');
            d[f.member] = count_value(v.substr(0, dash));
            if (dash != std::string_view::npos) d["max_nodes"] = count_value(v.substr(dash + 1));
            break;
        }
        case Kind::Seconds:
            if (auto s = duration_value(v)) d[f.member] = *s;
            break;
        case Kind::Minutes:
            if (v == "UNLIMITED" || v == "INFINITE")
                d[f.member] = Json{{"set", false}, {"infinite", true}, {"number", 0}};
            else if (auto s = duration_value(v)) d[f.member] = *s / 60;
            break;
        case Kind::Epoch:
            if (auto t = time_value(v)) d[f.member] = *t;
            break;
        case Kind::Megabytes:
            if (auto mb = megabytes(v)) d[f.member] = figure_value(*mb);
            break;
        case Kind::User: {
            // "root(0)": the name, and the uid between the parentheses.
            const size_t open = v.rfind('(');
            std::string_view name = v.substr(0, open);
            if (!is_absent(name)) d[f.member] = std::string(name);
            if (open != std::string_view::npos && v.back() == ')')
                if (auto uid = text::parse_u64(v.substr(open + 1, v.size() - open - 2))) d["user_id"] = *uid;
            break;
        }
        case Kind::ExitCode: {
            // "3:0": the exit status, then the signal that ended the job.
            const size_t colon = v.find(':');
            auto status = text::parse_u64(v.substr(0, colon));
            auto signal =
                colon == std::string_view::npos ? std::optional<uint64_t>(0) : text::parse_u64(v.substr(colon + 1));
            if (status && signal) d[f.member] = Json{{"return_code", *status}, {"signal", *signal}};
            break;
        }
        case Kind::TaskId:
            // A task's index; the pending rest of an array ("3-5%2") as its text.
            if (auto n = text::parse_u64(v); n && text::is_ascii_digit(v.front())) d[f.member] = *n;
            else d["array_task_string"] = std::string(v);
            break;
        case Kind::FirstField: {
            std::string_view first = v.substr(0, v.find(':'));
            if (auto n = text::parse_u64(first); n && text::is_ascii_digit(first.front())) d[f.member] = *n;
            break;
        }
    }
}

Json detail_of(const Pairs& pairs) {
    Json d = Json::object();
    for (const auto& [key, value] : pairs) {
        if (is_absent(value)) continue;
        for (const Field& f : FIELDS) {
            if (f.key != key) continue;
            put_field(d, f, value);
            break;
        }
    }
    return d;
}

}  // namespace

std::vector<Json> job_details_from_text(std::string_view text) {
    std::vector<Json> details;
    for (const Pairs& record : records_of(text)) details.push_back(detail_of(record));
    return details;
}

std::optional<Json> job_detail_from_text(std::string_view text, std::string_view job_id) {
    for (Json& d : job_details_from_text(text))
        if (is_asked_job(d, job_id)) return std::move(d);
    return std::nullopt;
}

}  // namespace kelvane
