// Folding of accounting job steps ("123.batch", "123.0") into their jobs.
#pragma once
#include <string_view>
#include <vector>

#include "slurm_api/backend.h"

namespace kelvane {

// Returns the job rows (ids without ".") in their order, each carrying the
// largest MaxRSS among itself and its steps (compared in KiB; a figure that
// does not read counts as absent) and, when its own TotalCPU is blank, the
// first non-blank TotalCPU of its steps. Steps are never returned; a step
// whose job is missing is dropped. With two jobs of one id, steps go to the
// later one.
std::vector<HistoryRow> merge_job_steps(std::vector<HistoryRow> rows);

// merge_job_steps(parse_history_rows(text)), without a row for each step.
std::vector<HistoryRow> history_from_sacct(std::string_view text);

}  // namespace kelvane
