/*
 * Parses, counts and rewrites the task set of an array id. remainder_tasks reads the id from the
 * front with the take helpers, each consuming what it reads from a string_view, and turns each
 * entry into a TaskRange. unnamable_id holds plain "A" and "A_T" ids to the same number limits.
 * holds_task, task_count and command_form then work on a parsed set.
 */
#include "slurm_api/array_tasks.h"

#include <algorithm>

#include "text/text.h"
#include "values/values.h"

namespace kelvane {
namespace {

const char* const NOT_A_SET = "not an array's task set";

bool take(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

// The number at the front of `s`, taken off it; one past 64 bits reads as
// the largest value (refused all the same). None without a digit there.
std::optional<uint64_t> take_id_number(std::string_view& s) {
    size_t n = 0;
    while (n < s.size() && text::is_ascii_digit(s[n])) ++n;
    if (n == 0) return std::nullopt;
    std::string_view digits = s.substr(0, n);
    s.remove_prefix(n);
    // When take_number gives none for the digits the result is UINT64_MAX, which the job and task
    // number checks refuse.
    return take_number(digits).value_or(UINT64_MAX);
}

// The part of `from` that was taken off to leave `rest`.
std::string taken(std::string_view from, std::string_view rest) {
    return std::string(from.substr(0, from.size() - rest.size()));
}

// The job number at the front of `s`, taken off it, or why it names no job.
Result<uint64_t> take_job_number(std::string_view& s) {
    const std::string_view from = s;
    const auto job = take_id_number(s);
    if (!job) return failure("not a job id");
    if (*job == 0 || *job > MAX_SLURM_NUMBER)
        return failure(taken(from, s) + ": job numbers run from 1 to " + std::to_string(MAX_SLURM_NUMBER));
    return *job;
}

std::string past_highest_task(std::string_view piece) {
    return std::string(piece) + ": task numbers stop at " + std::to_string(MAX_SLURM_NUMBER);
}

Result<TaskRange> take_range(std::string_view& s) {
    const std::string_view from = s;
    TaskRange r;
    auto first = take_id_number(s);
    if (!first) return failure(NOT_A_SET);
    r.first = r.last = *first;
    // A step is read only after "-", so "5:2" stops at ":2", which remainder_tasks then refuses.
    if (take(s, '-')) {
        auto last = take_id_number(s);
        if (!last) return failure(NOT_A_SET);
        r.last = *last;
        if (take(s, ':')) {
            auto step = take_id_number(s);
            if (!step) return failure(NOT_A_SET);
            r.step = *step;
        }
    }
    if (r.step == 0) return failure(taken(from, s) + ": a step is at least 1");
    if (r.last < r.first) return failure(taken(from, s) + ": a range runs upwards");
    // Checking last is enough, since first <= last was checked just above.
    if (r.last > MAX_SLURM_NUMBER) return failure(past_highest_task(taken(from, s)));
    return r;
}

}  // namespace

Result<RemainderTasks> remainder_tasks(std::string_view job_id) {
    std::string_view s = text::trim(job_id);
    RemainderTasks tasks;
    auto array = take_job_number(s);
    if (!array) return failure(array.error());
    // Spaces are not skipped inside, so "5_[ 1]" is refused.
    if (!take(s, '_') || !take(s, '[')) return failure(NOT_A_SET);
    tasks.array = *array;
    // Example: "123_[1-5,7-11:2%3]" gives array 123, ranges (1,5,1) and (7,11,2), and throttle 3.
    do {
        auto range = take_range(s);
        if (!range) return failure(range.error());
        tasks.ranges.push_back(*range);
    } while (take(s, ','));
    if (take(s, '%')) {
        auto throttle = take_number(s);
        if (!throttle) return failure(NOT_A_SET);
        tasks.throttle = *throttle;
    }
    if (!take(s, ']') || !s.empty()) return failure(NOT_A_SET);
    return tasks;
}

std::optional<std::string> unnamable_id(std::string_view job_id) {
    std::string_view s = text::trim(job_id);
    if (s.find("_[") != std::string_view::npos) {
        auto tasks = remainder_tasks(s);
        return tasks ? std::nullopt : std::optional<std::string>(tasks.error());
    }
    auto job = take_job_number(s);
    if (!job) return job.error();
    // Only the job number and, after "_", a task number are checked; other text is not looked at.
    if (!take(s, '_')) return std::nullopt;
    const std::string_view task = s;
    if (take_id_number(s).value_or(0) > MAX_SLURM_NUMBER) return past_highest_task(task);
    return std::nullopt;
}

bool holds_task(const RemainderTasks& tasks, uint64_t task) {
    for (const TaskRange& r : tasks.ranges)
        if (task >= r.first && task <= r.last && (task - r.first) % r.step == 0) return true;
    return false;
}

uint64_t task_count(const RemainderTasks& tasks, uint64_t cap) {
    uint64_t n = 0;
    for (const TaskRange& r : tasks.ranges) {
        if (n >= cap) break;
        // Tasks after the range's first: no sum is formed that could wrap.
        const uint64_t more = (r.last - r.first) / r.step;
        // Tests n + more + 1 >= cap without forming that sum; n < cap here, so cap - n - 1 cannot
        // wrap. Example: (1,199,2) has more = 99, so cap 50 gives 50.
        if (more >= cap - n - 1) return cap;
        n += more + 1;
    }
    return std::min(n, cap);
}

std::string command_form(const RemainderTasks& tasks) {
    std::string out = std::to_string(tasks.array) + "_[";
    bool first = true;
    auto put = [&](const std::string& piece) {
        if (!first) out += ',';
        out += piece;
        first = false;
    };
    for (const TaskRange& r : tasks.ranges) {
        if (r.step == 1) {
            // (3,20,1) gives "3-20", and (7,7,1) gives "7".
            put(r.first == r.last ? std::to_string(r.first) : std::to_string(r.first) + "-" + std::to_string(r.last));
            continue;
        }
        for (uint64_t t = r.first;; t += r.step) {
            put(std::to_string(t));
            // Testing last - t instead of t + step cannot wrap, because t never passes last.
            // Example: (1,9,4) gives "1,5,9".
            if (r.last - t < r.step) break;
        }
    }
    return out + "]";
}

}  // namespace kelvane
