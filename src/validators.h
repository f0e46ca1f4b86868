// Checks of the composer's form values that cannot be taken on trust: the
// time limit, the memory size and the job name.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// A value read from a text, or why it could not be read.
template <typename T>
struct Checked {
    std::optional<T> value;
    std::string error;  // set when value is none

    bool ok() const { return value.has_value(); }
    static Checked success(T v) { return Checked{std::move(v), {}}; }
    static Checked failure(std::string message) { return Checked{std::nullopt, std::move(message)}; }
};

// The system's text for an error number: "{description} (os error {n})".
std::string os_error_text(int err);

// Slurm time limits: minutes, MM:SS, HH:MM:SS, D-HH, D-HH:MM, D-HH:MM:SS.
// Gives seconds. No part has a range limit (0:99:99 is accepted).
Checked<int64_t> parse_time_limit(std::string_view text);
// The colon-separated numbers of a time limit, each [+-]digits (an empty
// piece is a part too, and fails).
Checked<std::vector<int64_t>> parse_time_parts(std::string_view rest);

// A memory size with an optional unit K, M, G or T and an optional B; gives
// whole megabytes, at least 1.
Checked<int64_t> parse_memory_mb(std::string_view text);

// A job name: gives the trimmed name.
Checked<std::string> validate_job_name(std::string_view text);

}  // namespace kelvane
