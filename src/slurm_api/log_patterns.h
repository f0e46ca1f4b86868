// The log file patterns of a job's own script, weighed against the paths
// its record shows, so that a resubmitted job names its log files the way
// its script does (a job renamed in the form then logs under its new name).
#pragma once
#include <string_view>

#include "composer/params.h"
#include "slurm_api/backend.h"

namespace kelvane {

// Whether sbatch's log file pattern (the value of --output or --error),
// written for the job of `detail`, gives the path the record shows. The
// record holds some replacement symbols expanded and some as written (the
// controller expands %j, %x, %u, %A and %a, and %% and a zero-padding width
// only on recent Slurm; %N, %n, %t, %s and %J only the running job knows),
// so each symbol matches its value or its own text. A relative pattern
// stands in the job's working directory.
bool log_pattern_gives(const Json& detail, std::string_view pattern, std::string_view recorded);

// For "output" and "error": when the script's own value (`script`, the
// parsed script) is a pattern that gives the path the record shows, that
// pattern replaces the record's value in `params` (the job's parameters).
void keep_script_log_patterns(const Json& detail, const ParamMap& script, ParamMap& params);

}  // namespace kelvane
