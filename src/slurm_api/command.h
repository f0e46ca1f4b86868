// Running a child process with an argument vector (never a shell), its
// output captured and a whole-second time-out enforced with SIGKILL.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {

// What a command left behind. Both texts are UTF-8, invalid sequences
// replaced by U+FFFD.
struct CommandOutput {
    std::string stdout_text;
    int exit_code = 0;
    std::string stderr_text;
};

// Exit codes the runner makes up itself.
inline constexpr int EXIT_TIMED_OUT = 124;
inline constexpr int EXIT_CANNOT_RUN = 126;
inline constexpr int EXIT_NOT_FOUND = 127;

// Runs argv (argv[0] looked up on PATH when it holds no "/") with stdin from
// /dev/null. A time-out of 0 counts as 1 s. 127/126 when it cannot start,
// 124 with "{} timed out after {}s" when killed at the deadline, 1 when the
// child died of a signal. An empty argv counts as a program that cannot run.
CommandOutput run_with_timeout(const std::vector<std::string>& argv, uint64_t timeout_secs);

}  // namespace kelvane
