/*
 * Starts children with posix_spawnp and owns each one until it is reaped. spawn builds the
 * argument vector and the optional output pipes, applies the stdin, signal and process-group
 * settings, then opens a pidfd. wait, try_wait and wait_for all go through reap, which marks the
 * child reaped. kill and kill_and_reap signal the child and its group. Children with a group of
 * their own are also listed in a fixed array of atomic slots, so kill_running_groups can reach
 * them from a signal handler. Destruction and move-assignment end a live child through end_now.
 */
#include "sys/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

extern char** environ;

namespace kelvane::sys {
namespace {

ExitStatus exit_status(int status) {
    // Only the exit code or the terminating signal is kept; the other field stays 0.
    if (WIFEXITED(status)) return ExitStatus{true, WEXITSTATUS(status), 0};
    return ExitStatus{false, 0, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// The spawn's settings, released whatever happens.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

// The process groups of the children that live now, for kill_running_groups:
// plain lock-free slots, since a signal handler reads them. One command
// runs at a time on the UI thread; a child found no slot is not listed.
constexpr size_t GROUP_SLOTS = 16;
std::atomic<pid_t> g_groups[GROUP_SLOTS];
static_assert(std::atomic<pid_t>::is_always_lock_free, "the groups are read in signal handlers");

// Claims the first empty slot by compare-exchange from 0, so two listers never take the same slot;
// with all 16 taken it returns -1 and the group goes unlisted.
int list_group(pid_t group) {
    for (size_t i = 0; i < GROUP_SLOTS; ++i) {
        pid_t none = 0;
        if (g_groups[i].compare_exchange_strong(none, group)) return static_cast<int>(i);
    }
    return -1;
}

void unlist_group(int slot) {
    // Storing 0 frees the slot for a later child; -1, meaning never listed, is ignored.
    if (slot >= 0) g_groups[slot].store(0);
}

}  // namespace

void kill_running_groups() noexcept {
    for (auto& group : g_groups)
        if (const pid_t g = group.load(); g > 0) ::kill(-g, SIGKILL);
}

Subprocess::Subprocess(pid_t pid, bool own_group, UniqueFd pidfd, UniqueFd out, UniqueFd err)
    : pid_(pid),
      own_group_(own_group),
      group_slot_(own_group ? list_group(pid) : -1),
      pidfd_(std::move(pidfd)),
      out_(std::move(out)),
      err_(std::move(err)) {}

std::expected<Subprocess, int> Subprocess::spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) return std::unexpected(EINVAL);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // posix_spawnp takes non-const char pointers, hence the casts; argv is borrowed and outlives
    // the call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    Pipe out, err;
    if (options.capture_output) {
        // Both pipes carry O_CLOEXEC, so the child keeps only the copies dup2'd onto descriptors 1
        // and 2, which do not inherit the flag.
        auto o = make_pipe(O_CLOEXEC);
        if (!o) return std::unexpected(o.error());
        auto e = make_pipe(O_CLOEXEC);
        if (!e) return std::unexpected(e.error());
        out = std::move(*o);
        err = std::move(*e);
        // The readers wait in poll and never block in read.
        for (const UniqueFd* fd : {&out.read, &err.read}) {
            if (auto nb = set_nonblocking(fd->get(), true); !nb) return std::unexpected(nb.error());
            // A failed resize is ignored; the pipe keeps the system's size.
            if (options.pipe_size > 0) (void)::fcntl(fd->get(), F_SETPIPE_SZ, options.pipe_size);
        }
    }

    SpawnSetup setup;
    if (options.stdin_null) posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.capture_output) {
        posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);
    }
    short flags = 0;
    sigset_t defaults;
    sigemptyset(&defaults);
    // With reset_all_signals, every signal goes to the SETSIGDEF set and an empty mask to
    // SETSIGMASK; otherwise only the listed signals are reset and the mask is inherited.
    if (options.reset_all_signals) {
        sigset_t none;
        sigfillset(&defaults);
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&setup.attr, &none);
        flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    } else if (!options.default_signals.empty()) {
        for (const int sig : options.default_signals) sigaddset(&defaults, sig);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    // The set is passed even when it is empty; without the POSIX_SPAWN_SETSIGDEF flag it has no
    // effect.
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    if (options.own_process_group) {
        // Group 0 under SETPGROUP makes the child lead a new group whose id equals its pid, which
        // kill and list_group rely on.
        posix_spawnattr_setpgroup(&setup.attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&setup.attr, flags);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
    // posix_spawnp returns the error number itself rather than setting errno.
    if (rc != 0) return std::unexpected(rc);
    // The child is not reaped yet, so the pid still names it. Without
    // pidfds (before Linux 5.3) the waits poll instead.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // The write ends close here: the child holds its own copies.
    return Subprocess(pid, options.own_process_group, std::move(pidfd), std::move(out.read), std::move(err.read));
}

Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      group_slot_(std::exchange(other.group_slot_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      pidfd_(std::move(other.pidfd_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended before another is taken over, so it is never dropped
        // unreaped.
        end_now();
        pid_ = std::exchange(other.pid_, -1);
        own_group_ = other.own_group_;
        group_slot_ = std::exchange(other.group_slot_, -1);
        reaped_ = std::exchange(other.reaped_, true);
        pidfd_ = std::move(other.pidfd_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
    }
    return *this;
}

Subprocess::~Subprocess() { end_now(); }

void Subprocess::end_now() noexcept {
    // Even when kill_and_reap leaves a child behind after KILL_WAIT, its slot is freed here.
    if (pid_ > 0 && !reaped_) (void)kill_and_reap();
    unlist_group(std::exchange(group_slot_, -1));
}

std::expected<std::optional<ExitStatus>, int> Subprocess::reap(int options) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, options);
        if (r == pid_) {
            reaped_ = true;
            return exit_status(status);
        }
        // A result of 0 only comes with WNOHANG: the child is still running.
        if (r == 0) return std::nullopt;
        // No such child: something else reaped it (SIGCHLD ignored), so
        // its pid may already name another process and is never signalled.
        if (errno == ECHILD) reaped_ = true;
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<std::optional<ExitStatus>, int> Subprocess::try_wait() {
    if (reaped_) return std::unexpected(ECHILD);
    return reap(WNOHANG);
}

std::expected<ExitStatus, int> Subprocess::wait() {
    if (reaped_) return std::unexpected(ECHILD);
    auto r = reap(0);
    if (!r) return std::unexpected(r.error());
    return **r;
}

std::expected<std::optional<ExitStatus>, int> Subprocess::wait_for(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    if (reaped_) return std::unexpected(ECHILD);
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto r = reap(WNOHANG);
        // Stops on an error or a status; an empty optional means the child still runs and the
        // deadline is checked.
        if (!r || *r) return r;
        // ceil rounds the time left upwards, so 0.4 ms left polls for 1 ms instead of treating the
        // wait as over.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        // Without a pidfd: look again every 10 ms.
        pollfd p{pidfd_.get(), POLLIN, 0};
        (void)::poll(&p, pidfd_ ? 1 : 0, static_cast<int>(pidfd_ ? left.count() : std::min<int64_t>(left.count(), 10)));
    }
}

void Subprocess::kill(int sig) const {
    if (pid_ <= 0) return;
    // killpg uses the pid as the group id because the child leads its group, and it is sent even
    // after reaping to reach what the child started.
    if (own_group_) ::killpg(pid_, sig);
    // The pid itself is signalled only while it is unreaped, since after reaping it may name
    // another process.
    if (!reaped_) ::kill(pid_, sig);
}

std::expected<std::optional<ExitStatus>, int> Subprocess::kill_and_reap() {
    kill(SIGKILL);
    auto r = wait_for(KILL_WAIT);
    if (r && !*r) reaped_ = true;  // left behind: never waited for, never signalled again
    return r;
}

}  // namespace kelvane::sys
