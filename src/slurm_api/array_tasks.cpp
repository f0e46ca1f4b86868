#include "slurm_api/array_tasks.h"

#include "text/text.h"
#include "values/values.h"

namespace kelvane {
namespace {

bool take(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

std::optional<TaskRange> take_range(std::string_view& s) {
    TaskRange r;
    auto first = take_number(s);
    if (!first) return std::nullopt;
    r.first = r.last = *first;
    if (take(s, '-')) {
        auto last = take_number(s);
        if (!last || *last < r.first) return std::nullopt;
        r.last = *last;
        if (take(s, ':')) {
            auto step = take_number(s);
            if (!step || *step == 0) return std::nullopt;
            r.step = *step;
        }
    }
    return r;
}

}  // namespace

std::optional<RemainderTasks> remainder_tasks(std::string_view job_id) {
    std::string_view s = text::trim(job_id);
    RemainderTasks tasks;
    auto array = take_number(s);
    if (!array || !take(s, '_') || !take(s, '[')) return std::nullopt;
    tasks.array = *array;
    do {
        auto range = take_range(s);
        if (!range) return std::nullopt;
        tasks.ranges.push_back(*range);
    } while (take(s, ','));
    if (take(s, '%')) {
        auto throttle = take_number(s);
        if (!throttle) return std::nullopt;
        tasks.throttle = *throttle;
    }
    if (!take(s, ']') || !s.empty()) return std::nullopt;
    return tasks;
}

bool holds_task(const RemainderTasks& tasks, uint64_t task) {
    for (const TaskRange& r : tasks.ranges)
        if (task >= r.first && task <= r.last && (task - r.first) % r.step == 0) return true;
    return false;
}

uint64_t task_count(const RemainderTasks& tasks, uint64_t cap) {
    uint64_t n = 0;
    for (const TaskRange& r : tasks.ranges) {
        n += (r.last - r.first) / r.step + 1;
        if (n >= cap) return cap;
    }
    return n;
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
            put(r.first == r.last ? std::to_string(r.first) : std::to_string(r.first) + "-" + std::to_string(r.last));
            continue;
        }
        for (uint64_t t = r.first;; t += r.step) {
            put(std::to_string(t));
            if (r.last - t < r.step) break;
        }
    }
    return out + "]";
}

}  // namespace kelvane
