// The task set of an array's pending remainder, as squeue and sacct print
// it in the id "A_[list]": the list holds task numbers, ranges and stepped
// ranges ("3", "3-20", "1-199:2"), comma-separated, optionally followed by
// a throttle ("%5").
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// The tasks first, first + step, ... up to last (step >= 1).
struct TaskRange {
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t step = 1;
    friend bool operator==(const TaskRange&, const TaskRange&) = default;
};

struct RemainderTasks {
    uint64_t array = 0;
    std::vector<TaskRange> ranges;
    std::optional<uint64_t> throttle;
    friend bool operator==(const RemainderTasks&, const RemainderTasks&) = default;
};

// The trimmed id read as "A_[list]" (ASCII digits only); none for any
// other form, an empty list, a range that runs backwards or a step of 0.
std::optional<RemainderTasks> remainder_tasks(std::string_view job_id);

// Whether task `task` is one of the set's.
bool holds_task(const RemainderTasks& tasks, uint64_t task);

// The number of tasks the set names, counted up to `cap` (at most cap).
uint64_t task_count(const RemainderTasks& tasks, uint64_t cap);

// "A_[list]" as scancel and scontrol take it: without the throttle, and
// every stepped range written out task by task (both Slurm 22.05 and 24.11
// refuse the ":step" form). Plain numbers and ranges stay as they are.
std::string command_form(const RemainderTasks& tasks);

}  // namespace kelvane
