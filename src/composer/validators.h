// Checks of the composer's form values that cannot be taken on trust: the
// time limit, the memory size and the job name.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sys/result.h"

namespace kelvane {

// Slurm time limits: minutes, MM:SS, HH:MM:SS, D-HH, D-HH:MM, D-HH:MM:SS.
// Gives seconds. No part has a range limit (0:99:99 is accepted).
// "UNLIMITED" and "INFINITE" (any case) give the largest int64_t.
Result<int64_t> parse_time_limit(std::string_view text);
// The colon-separated numbers of a time limit, each [+-]digits (an empty
// piece is a part too, and fails).
Result<std::vector<int64_t>> parse_time_parts(std::string_view rest);

// A memory size with an optional unit K, M, G or T and an optional B; gives
// whole megabytes, at least 1.
Result<int64_t> parse_memory_mb(std::string_view text);

// A job name: gives the trimmed name.
Result<std::string> validate_job_name(std::string_view text);

// The form's GPU value as sbatch gets it behind "gpu:": a count, or a GPU
// type and a count ("a100:2"); the type is ASCII letters, digits, "_", "-"
// and ".".
bool is_gpu_request(std::string_view value);

}  // namespace kelvane
