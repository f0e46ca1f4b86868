// A child process started from an argument vector (never through a shell),
// waited for and killed with its whole process group.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sys/unique_fd.h"

namespace kelvane::sys {

// How a child ended: by exit(code) or by a signal.
struct ExitStatus {
    bool exited = false;
    int code = 0;    // when exited
    int signal = 0;  // when not
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

struct SpawnOptions {
    bool stdin_null = true;       // stdin from /dev/null, else this process's
    bool capture_output = false;  // stdout and stderr into two pipes, else this process's
    // The size asked for each captured pipe, so that a large output needs
    // fewer wake-ups of its reader; best effort (the system may hold pipes
    // smaller), 0 keeps the system's.
    int pipe_size = 0;
    bool own_process_group = true;  // a process group of its own, so that kill reaches its children
    // Every signal back to its default action and none blocked in the child,
    // whatever this process did to its own...
    bool reset_all_signals = true;
    // ...or, when that is off, only these back to their default action
    // (the rest and the signal mask as this process has them).
    std::vector<int> default_signals{};
};

class Subprocess {
public:
    // Starts argv[0], looked up on PATH when it holds no "/". The errno
    // when it cannot start: ENOENT when the program is not found, EACCES
    // when it may not run, EINVAL for an empty argv.
    static std::expected<Subprocess, int> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

    Subprocess(Subprocess&& other) noexcept;
    Subprocess& operator=(Subprocess&& other) noexcept;
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;
    // A child not yet reaped is killed (with its group) and reaped, waiting
    // at most KILL_WAIT for it.
    ~Subprocess();

    // How long a killed child is waited for before it is left behind (a
    // process stuck in the kernel does not die at once).
    static constexpr std::chrono::milliseconds KILL_WAIT{1000};

    pid_t pid() const { return pid_; }
    // A descriptor that becomes readable when the child ends (a pidfd), for
    // a poll() that also waits for other things; -1 when the system has
    // none, and after the child was reaped.
    int exit_fd() const { return reaped_ ? -1 : pidfd_.get(); }
    // The read ends of the captured stdout and stderr (non-blocking,
    // close-on-exec), for the caller to read or take; invalid without
    // capture_output.
    UniqueFd& stdout_pipe() { return out_; }
    UniqueFd& stderr_pipe() { return err_; }

    // Reaps the child if it has ended: none while it runs, or the errno
    // of waitpid.
    std::expected<std::optional<ExitStatus>, int> try_wait();
    // Waits until the child ends: its status, or the errno of waitpid.
    std::expected<ExitStatus, int> wait();
    // Waits at most `limit` for the child to end: none when it still runs.
    std::expected<std::optional<ExitStatus>, int> wait_for(std::chrono::milliseconds limit);
    // Sends `sig` to the child's process group when it has one of its own
    // (reaching what the child started, even after the child itself was
    // reaped), and to the child itself while it is not reaped: a child that
    // moved to another group is reached too.
    void kill(int sig = SIGKILL) const;
    // Kills the child (and its group) and waits at most KILL_WAIT for it:
    // its status, none when it is still there (it is then left behind,
    // never waited for again), or the errno of waitpid.
    std::expected<std::optional<ExitStatus>, int> kill_and_reap();

private:
    Subprocess(pid_t pid, bool own_group, UniqueFd pidfd, UniqueFd out, UniqueFd err);
    std::expected<std::optional<ExitStatus>, int> reap(int options);
    void end_now() noexcept;  // kills and reaps a child not yet reaped, and forgets its group

    pid_t pid_ = -1;
    bool own_group_ = false;
    int group_slot_ = -1;  // where its group is listed for kill_running_groups, -1 for nowhere
    bool reaped_ = false;
    UniqueFd pidfd_;
    UniqueFd out_;
    UniqueFd err_;
};

// Sends SIGKILL to the process group of every child started with a group
// of its own whose Subprocess still lives: for a signal handler that ends
// the program (a closed terminal, SIGTERM), so that no command it runs is
// left behind. Async-signal-safe.
void kill_running_groups() noexcept;

}  // namespace kelvane::sys
