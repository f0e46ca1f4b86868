// Readers for the texts Slurm's commands print (job ids, durations, memory
// sizes, CPU times). All helpers are pure and never throw.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

// The leading ASCII digits of the trimmed text as an unsigned 64-bit
// number; none when there are no digits or the value does not fit.
std::optional<uint64_t> leading_u64(std::string_view text);

// What orders a job id: its job or array number, then the kind of id (a
// plain job before the array tasks with that number, and an array's
// pending remainder "A_[...]" after them), then the task number.
enum class JobIdKind : uint8_t { Plain, Task, Remainder };
struct JobIdOrder {
    uint64_t number = 0;
    JobIdKind kind = JobIdKind::Plain;
    uint64_t task = 0;
    friend auto operator<=>(const JobIdOrder&, const JobIdOrder&) = default;
};

// The ASCII digits at the start of `s`, consumed; none without any or
// when they do not fit 64 bits (`s` is then left as it was).
std::optional<uint64_t> take_number(std::string_view& s);

// The order of a trimmed id that starts with ASCII digits: "123" is a plain
// job, "123_4" task 4 of array 123, "123_[5-9%2]" its pending remainder;
// anything else after the number ("123+0") counts as a plain job. None
// when there is no leading number or a number does not fit 64 bits.
std::optional<JobIdOrder> job_id_order(std::string_view id);

// A Slurm duration ("[D-][[H:]M:]S[.f]") in seconds; 0 when unreadable.
double duration_secs(std::string_view text);

// A Slurm memory figure ("4G", "512k", "2048" bytes) in KiB; none when
// unreadable.
std::optional<double> mem_kib(std::string_view text);

// CPU share in percent from "N%" or from an average CPU time and the run
// time in seconds; capped at 100, 0 when unreadable.
double cpu_percent(std::string_view text, double run_secs);

// A MiB figure (optionally ending in "+") as GiB with one decimal; the text
// unchanged when it is not a number.
std::string mib_to_gib_text(std::string_view text);

}  // namespace kelvane
