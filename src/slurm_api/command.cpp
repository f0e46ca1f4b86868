#include "slurm_api/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "text.h"

extern char** environ;

namespace kelvane {
namespace {

using Clock = std::chrono::steady_clock;

// A time-out this long is no deadline at all (and keeps the clock's
// arithmetic far from overflow).
constexpr uint64_t MAX_TIMEOUT_SECS = 1'000'000'000;
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(25);
// How long the readers go on after the child was killed: what is already
// in the pipes is still taken, but a grandchild holding them open cannot
// keep the runner waiting.
constexpr auto DRAIN_AFTER_KILL = std::chrono::milliseconds(200);

int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

struct Pipe {
    Fd read, write;
};

std::optional<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    // The reader never blocks in read(): it waits in poll() with a cut-off.
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Reads everything available now; false at end of file or on a read error.
bool read_available(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;  // 0: end of file; other errors end the read, keeping what came
    }
}

// Reads the pipe to its end, or until the clock passes `cutoff` (ticks of
// Clock, which the runner may move), then takes what is left in the pipe.
std::string read_pipe(int fd, const std::atomic<int64_t>& cutoff) {
    std::string out;
    for (;;) {
        auto now = Clock::now();
        int64_t left_ticks = cutoff.load() - ticks(now);
        if (left_ticks <= 0) {
            read_available(fd, out);
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(left_ticks));
        int wait_ms = static_cast<int>(std::min<int64_t>(left.count() + 1, POLL_INTERVAL.count()));
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, wait_ms);
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && !read_available(fd, out)) break;
    }
    if (text::is_valid_utf8(out)) return out;  // no second copy of a large answer
    return text::lossy_utf8(out);
}

void sleep_poll_interval() {
    timespec req{0, std::chrono::nanoseconds(POLL_INTERVAL).count()};
    timespec rem{};
    while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void wait_blocking(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A reader on its own thread, or, when no thread can be started, run on the
// caller's thread once the child has ended.
class Reader {
public:
    Reader(int fd, const std::atomic<int64_t>& cutoff) : fd_(fd), cutoff_(cutoff) {
        try {
            thread_ = std::thread([this] { text_ = read_pipe(fd_, cutoff_); });
        } catch (...) {
            inline_ = true;
        }
    }
    std::string finish() {
        if (inline_) return read_pipe(fd_, cutoff_);
        thread_.join();
        return std::move(text_);
    }

private:
    int fd_;
    const std::atomic<int64_t>& cutoff_;
    std::thread thread_;
    std::string text_;
    bool inline_ = false;
};

std::string system_error_text(const std::string& program, int err) {
    return program + ": " + std::strerror(err);
}

}  // namespace

CommandOutput run_with_timeout(const std::vector<std::string>& argv, uint64_t timeout_secs) {
    if (argv.empty()) return {"", EXIT_CANNOT_RUN, ": empty command"};
    const std::string& program = argv[0];
    const uint64_t secs = std::max<uint64_t>(timeout_secs, 1);

    auto out_pipe = make_pipe();
    auto err_pipe = out_pipe ? make_pipe() : std::nullopt;
    if (!out_pipe || !err_pipe) return {"", EXIT_CANNOT_RUN, system_error_text(program, errno)};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe->write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe->write.get(), STDERR_FILENO);
    // The child starts with default signal dispositions and an empty mask,
    // whatever the UI did to its own.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    int err = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    out_pipe->write.reset();
    err_pipe->write.reset();
    if (err != 0) {
        if (err == ENOENT) return {"", EXIT_NOT_FOUND, program + ": command not found"};
        return {"", EXIT_CANNOT_RUN, system_error_text(program, err)};
    }

    const auto start = Clock::now();
    const bool has_deadline = secs < MAX_TIMEOUT_SECS;
    const auto deadline = has_deadline ? start + std::chrono::seconds(secs) : Clock::time_point::max();
    std::atomic<int64_t> cutoff{ticks(deadline)};
    Reader out_reader(out_pipe->read.get(), cutoff);
    Reader err_reader(err_pipe->read.get(), cutoff);

    enum class End { Exited, TimedOut, Failed } end = End::Exited;
    int status = 0;
    int wait_errno = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            wait_errno = errno;
            ::kill(pid, SIGKILL);
            wait_blocking(pid);
            end = End::Failed;
            break;
        }
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            wait_blocking(pid);
            end = End::TimedOut;
            break;
        }
        sleep_poll_interval();
    }
    if (end != End::Exited) cutoff.store(ticks(Clock::now() + DRAIN_AFTER_KILL));

    CommandOutput result;
    result.stdout_text = out_reader.finish();
    std::string err_text = err_reader.finish();
    switch (end) {
        case End::Exited:
            result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
            result.stderr_text = std::move(err_text);
            break;
        case End::TimedOut:
            result.exit_code = EXIT_TIMED_OUT;
            result.stderr_text = program + " timed out after " + std::to_string(secs) + "s";
            break;
        case End::Failed:
            result.exit_code = 1;
            result.stderr_text = system_error_text(program, wait_errno);
            break;
    }
    return result;
}

}  // namespace kelvane
