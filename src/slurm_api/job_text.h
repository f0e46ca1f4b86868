// The text form of `scontrol show job`, read where scontrol has no JSON
// form (Slurm 21.08, 22.05). Each record becomes a job detail with the
// member names and value shapes of the JSON form (times in epoch seconds,
// limits in minutes, memory in MB, counts as numbers), so the inspector,
// its metrics and log view and the resubmission read it as they read JSON.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "slurm_api/backend.h"

namespace kelvane {

// One detail per record, in order. Records are separated by blank lines
// (a line beginning with "JobId=" also starts one); each line is a run of
// Key=Value tokens, a value running up to the next " Key=" on its line
// (Comment, Command, WorkDir and the Std* paths to the end of their line).
// Values Slurm prints as "", "(null)", "N/A", "None" or "Unknown" are left
// out. Unknown keys are dropped.
std::vector<Json> job_details_from_text(std::string_view text);

// The record whose job id, or whose "array id_task id", is `job_id`; none
// when no record is.
std::optional<Json> job_detail_from_text(std::string_view text, std::string_view job_id);

}  // namespace kelvane
