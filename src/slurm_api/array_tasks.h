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

#include "sys/result.h"

namespace kelvane {

// The highest job or array task number Slurm holds: both are 32-bit, and
// the two values above stand for "none" and "infinite".
inline constexpr uint64_t MAX_SLURM_NUMBER = 4294967293;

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

// The trimmed id read as "A_[list]" (ASCII digits only), or why it names
// no tasks Slurm could hold: any other form, an empty list, array 0, a
// number past MAX_SLURM_NUMBER, a range that runs backwards or a step of 0.
Result<RemainderTasks> remainder_tasks(std::string_view job_id);

// Why an id of the form "A", "A_T" or "A_[list]" names no job or task
// Slurm could hold (as remainder_tasks says for a list); none when it may.
std::optional<std::string> unnamable_id(std::string_view job_id);

// Whether task `task` is one of the set's.
bool holds_task(const RemainderTasks& tasks, uint64_t task);

// The number of tasks the set names, counted up to `cap` (at most cap).
uint64_t task_count(const RemainderTasks& tasks, uint64_t cap);

// "A_[list]" as scancel and scontrol take it: without the throttle, and
// every stepped range written out task by task (both Slurm 22.05 and 24.11
// refuse the ":step" form). Plain numbers and ranges stay as they are.
std::string command_form(const RemainderTasks& tasks);

}  // namespace kelvane
