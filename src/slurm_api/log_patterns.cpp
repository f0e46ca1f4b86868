#include "slurm_api/log_patterns.h"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "slurm_api/json_rules.h"
#include "text/text.h"

namespace kelvane {
namespace {

// No log path is longer than the system's path limit; a longer text is
// not weighed (which also bounds the work below).
constexpr size_t MAX_PATH_BYTES = 4096;

// The task number Slurm writes for %a of a job that is no array task (a
// plain job, or an array's pending remainder).
constexpr std::string_view NO_TASK = "4294967294";

std::string member_text(const Json& detail, const char* name) {
    const Json* m = json_member(detail, name);
    return m && !is_unset_number(*m) ? json_text(*m) : std::string();
}

// A job number member: its digits, "" when absent, unset, not digits or 0
// (Slurm's "no array").
std::string number_member(const Json& detail, const char* name) {
    const std::string t = member_text(detail, name);
    if (t.empty() || t == "0" || !std::all_of(t.begin(), t.end(), text::is_ascii_digit)) return "";
    return t;
}

// The job's values for the replacement symbols the controller expands.
struct JobValues {
    std::string job, name, user, array, task;
};

JobValues job_values(const Json& detail) {
    JobValues v;
    v.job = number_member(detail, "job_id");
    v.name = member_text(detail, "name");
    v.user = member_text(detail, "user_name");
    v.array = number_member(detail, "array_job_id");
    const std::string task = v.array.empty() ? "" : member_text(detail, "array_task_id");
    const bool one_task = !task.empty() && std::all_of(task.begin(), task.end(), text::is_ascii_digit);
    v.task = one_task ? task : std::string(NO_TASK);
    if (v.array.empty()) v.array = v.job;
    return v;
}

// A number zero-padded to `width` digits (never cut).
std::string padded(const std::string& digits, size_t width) {
    return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

// One piece of a pattern: the texts the record may show for it.
using Piece = std::vector<std::string>;

// The pattern cut into pieces: each plain character alone, each
// replacement symbol ("%", optional width digits, a letter) as its own
// text and, for a symbol the controller expands, its value.
std::vector<Piece> pattern_pieces(std::string_view pattern, const JobValues& v) {
    std::vector<Piece> pieces;
    size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] != '%') {
            pieces.push_back({std::string(1, pattern[i++])});
            continue;
        }
        size_t end = i + 1;
        while (end < pattern.size() && text::is_ascii_digit(pattern[end])) ++end;
        if (end == pattern.size()) {
            pieces.push_back({std::string(pattern.substr(i))});
            break;
        }
        const std::string_view digits = pattern.substr(i + 1, end - i - 1);
        const size_t width = digits.empty() ? 0 : std::min<size_t>(text::parse_u64(digits).value_or(0), 64);
        Piece piece = {std::string(pattern.substr(i, end + 1 - i))};
        switch (pattern[end]) {
            case '%': piece.push_back("%"); break;
            case 'j':
                if (!v.job.empty()) piece.push_back(padded(v.job, width));
                break;
            case 'A':
                if (!v.array.empty()) piece.push_back(padded(v.array, width));
                break;
            case 'a': piece.push_back(padded(v.task, width)); break;
            case 'x':
                if (!v.name.empty()) piece.push_back(v.name);
                break;
            case 'u':
                if (!v.user.empty()) piece.push_back(v.user);
                break;
            default: break;
        }
        pieces.push_back(std::move(piece));
        i = end + 1;
    }
    return pieces;
}

}  // namespace

bool log_pattern_gives(const Json& detail, std::string_view pattern, std::string_view recorded) {
    if (pattern.empty() || recorded.empty()) return false;
    std::string full(pattern);
    if (pattern.front() != '/') {
        std::string dir = member_text(detail, "current_working_directory");
        if (dir.empty()) dir = member_text(detail, "working_directory");
        if (dir.empty()) return false;
        full = dir.back() == '/' ? dir + full : dir + "/" + full;
    }
    if (full.size() > MAX_PATH_BYTES || recorded.size() > MAX_PATH_BYTES) return false;

    // Every position of the record that the pieces read so far can reach:
    // a symbol may show as its value or as written, so more than one may.
    std::vector<char> reached(recorded.size() + 1, 0);
    reached[0] = 1;
    for (const Piece& piece : pattern_pieces(full, job_values(detail))) {
        std::vector<char> next(recorded.size() + 1, 0);
        bool any = false;
        for (size_t at = 0; at <= recorded.size(); ++at) {
            if (!reached[at]) continue;
            for (const std::string& shown : piece) {
                if (recorded.substr(at).starts_with(shown)) {
                    next[at + shown.size()] = 1;
                    any = true;
                }
            }
        }
        if (!any) return false;
        reached = std::move(next);
    }
    return reached[recorded.size()] != 0;
}

void keep_script_log_patterns(const Json& detail, const ParamMap& script, ParamMap& params) {
    static constexpr std::pair<const char*, const char*> STREAMS[] = {{"output", "standard_output"},
                                                                      {"error", "standard_error"}};
    for (const auto& [key, member] : STREAMS) {
        const auto own = script.find(key);
        if (own == script.end() || own->second.find('%') == std::string::npos) continue;
        if (log_pattern_gives(detail, own->second, member_text(detail, member))) params[key] = own->second;
    }
}

}  // namespace kelvane
