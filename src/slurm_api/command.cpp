#include "slurm_api/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "text/text.h"

extern char** environ;

namespace kelvane {

// ------------------------------------------------------------ OutputBuffer

namespace {

// The first room taken, and the size below which memory is never given back.
constexpr size_t FIRST_ROOM = size_t{64} << 10;
constexpr size_t KEEP_ALWAYS = size_t{16} << 20;

}  // namespace

bool OutputBuffer::reserve_more(size_t n) {
    if (capacity_ >= OUTPUT_PADDING && tail_room() >= n) return true;
    if (n > SIZE_MAX / 4 - size_ - OUTPUT_PADDING) return false;
    const size_t need = size_ + n + OUTPUT_PADDING;
    const size_t grown = std::max({need, capacity_ * 2, FIRST_ROOM});
    // realloc: a large block is moved by remapping its pages, not copied.
    char* p = static_cast<char*>(std::realloc(data_.get(), grown));
    if (!p) return false;
    (void)data_.release();
    data_.reset(p);
    capacity_ = grown;
    std::memset(tail(), 0, OUTPUT_PADDING);
    return true;
}

void OutputBuffer::commit(size_t n) {
    size_ += n;
    std::memset(tail(), 0, OUTPUT_PADDING);
}

bool OutputBuffer::assign(std::string_view text) {
    size_ = 0;
    if (!reserve_more(text.size())) return false;
    if (!text.empty()) std::memcpy(tail(), text.data(), text.size());
    commit(text.size());
    return true;
}

void OutputBuffer::trim_to_fit() {
    const size_t used = size_ + OUTPUT_PADDING;
    if (capacity_ <= KEEP_ALWAYS || capacity_ / 4 <= used) return;
    const size_t keep = std::max(KEEP_ALWAYS, used * 2);
    if (char* p = static_cast<char*>(std::realloc(data_.get(), keep))) {
        (void)data_.release();
        data_.reset(p);
        capacity_ = keep;
    }
}

// ------------------------------------------------------------ the runner

namespace {

using Clock = std::chrono::steady_clock;

// A time-out this long is no deadline at all (and keeps the clock's
// arithmetic far from overflow).
constexpr uint64_t MAX_TIMEOUT_SECS = 1'000'000'000;
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(25);
// How long the readers go on after the child was killed: what is already
// in the pipes is still taken, but a process that left the child's group
// and holds them open cannot keep the runner waiting.
constexpr auto DRAIN_AFTER_KILL = std::chrono::milliseconds(200);
// Bytes asked of one read(); a larger pipe means fewer wake-ups for a large
// answer.
constexpr size_t READ_CHUNK = size_t{1} << 20;
constexpr int PIPE_SIZE = 1 << 20;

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
    // Best effort: the system may hold pipes to a smaller size.
    (void)::fcntl(fds[0], F_SETPIPE_SZ, PIPE_SIZE);
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// How a reader ended.
enum class ReadEnd { Done, TooLarge, NoMemory };

// One stream read into its buffer: its UTF-8 checked piece by piece while
// the piece is still in the cache, and handed to the consumer as far as it
// is known to be valid.
class StreamReader {
public:
    StreamReader(int fd, OutputBuffer& out, size_t cap, OutputConsumer* consumer)
        : fd_(fd), out_(out), cap_(cap), consumer_(consumer), unchecked_(consumer && consumer->checks_utf8()) {}

    // Reads the pipe to its end, or until the clock passes `cutoff` (ticks
    // of Clock, which the runner may move), then takes what is left in the
    // pipe. The text is valid UTF-8 afterwards.
    ReadEnd read(const std::atomic<int64_t>& cutoff) {
        for (;;) {
            auto now = Clock::now();
            int64_t left_ticks = cutoff.load() - ticks(now);
            if (left_ticks <= 0) {
                read_available();
                break;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(left_ticks));
            int wait_ms = static_cast<int>(std::min<int64_t>(left.count() + 1, POLL_INTERVAL.count()));
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, wait_ms);
            if (r < 0 && errno != EINTR) break;
            if (r > 0 && !read_available()) break;
        }
        if (end_ != ReadEnd::Done) return end_;
        if (unchecked_ && at_end_) {
            hand_over(true);
            if (consumer_ && consumer_->found_valid_utf8()) return end_;
        }
        check_utf8(out_.size());
        if (valid_) {
            if (at_end_ && !unchecked_) hand_over(true);
            return end_;
        }
        // Rare: rewritten with U+FFFD in place of every invalid sequence.
        return out_.assign(text::lossy_utf8(out_.view())) ? ReadEnd::Done : ReadEnd::NoMemory;
    }

private:
    // Reads everything available now; false when the read is over: end of
    // file, a read error (keeping what came), or end_ set to a failure.
    bool read_available() {
        for (;;) {
            if (!out_.reserve_more(READ_CHUNK)) {
                end_ = ReadEnd::NoMemory;
                return false;
            }
            // One byte beyond the cap tells a stream that exceeds it.
            const size_t want = std::min(out_.tail_room(), cap_ - std::min(cap_, out_.size()) + 1);
            ssize_t n = ::read(fd_, out_.tail(), want);
            if (n > 0) {
                out_.commit(static_cast<size_t>(n));
                if (out_.size() > cap_) {
                    end_ = ReadEnd::TooLarge;
                    return false;
                }
                if (!unchecked_) check_utf8(last_char_start());
                hand_over(false);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            at_end_ = n == 0;
            return false;  // 0: end of file; other errors end the read, keeping what came
        }
    }

    // Where the last character that may still be incomplete begins: the
    // text before it holds whole sequences only (when it is valid).
    size_t last_char_start() const {
        const std::string_view text = out_.view();
        size_t at = text.size();
        for (int back = 0; back < 4 && at > checked_; ++back) {
            const auto c = static_cast<unsigned char>(text[at - 1]);
            if (c < 0x80) return at;  // ASCII: complete
            --at;
            if (c >= 0xC0) return at;  // the lead byte of a sequence that may go on
        }
        return at;
    }

    void check_utf8(size_t upto) {
        if (!valid_ || upto <= checked_) return;
        const std::string_view text = out_.view();
        valid_ = simdjson::validate_utf8(text.data() + checked_, upto - checked_);
        checked_ = upto;
    }

    void hand_over(bool complete) {
        if (!consumer_ || !valid_) return;
        try {
            consumer_->take(out_.view().substr(0, unchecked_ ? out_.size() : checked_), complete);
        } catch (...) {
            consumer_ = nullptr;  // its owner reads the text itself afterwards
        }
    }

    int fd_;
    OutputBuffer& out_;
    size_t cap_;
    OutputConsumer* consumer_;
    bool unchecked_;      // the consumer checks UTF-8 itself
    size_t checked_ = 0;  // bytes known to be valid UTF-8 (while valid_)
    bool valid_ = true;
    bool at_end_ = false;  // the writers closed the pipe
    ReadEnd end_ = ReadEnd::Done;
};

// A reader on its own thread, or, when no thread can be started, run on the
// caller's thread once the child has ended. Reads into `out`, at most `cap`
// bytes; no exception leaves it.
class Reader {
public:
    Reader(int fd, OutputBuffer& out, size_t cap, OutputConsumer* consumer, const std::atomic<int64_t>& cutoff)
        : stream_(fd, out, cap, consumer), out_(out), cutoff_(cutoff) {
        out_.clear();
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            inline_ = true;
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() {
        if (thread_.joinable()) thread_.join();
    }
    // Whether the reader gave up (the stream went past what may be kept, or
    // memory ran out): the runner then stops the command.
    bool gave_up() const { return gave_up_.load(); }
    ReadEnd finish() {
        if (inline_) run();
        else thread_.join();
        return end_;
    }

private:
    void run() noexcept {
        try {
            end_ = stream_.read(cutoff_);
        } catch (...) {
            end_ = ReadEnd::NoMemory;
        }
        if (end_ != ReadEnd::Done) {
            out_.clear();
            gave_up_.store(true);
        }
    }

    StreamReader stream_;
    OutputBuffer& out_;
    const std::atomic<int64_t>& cutoff_;
    std::thread thread_;
    ReadEnd end_ = ReadEnd::Done;
    std::atomic<bool> gave_up_{false};
    bool inline_ = false;
};

std::string system_error_text(const std::string& program, int err) {
    return program + ": " + std::strerror(err);
}

std::string size_text(size_t bytes) {
    if (bytes >= (size_t{1} << 30) && bytes % (size_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string signal_text(int sig) {
    std::string s = "killed by signal " + std::to_string(sig);
    if (const char* name = sigabbrev_np(sig)) s += std::string(" (SIG") + name + ")";
    return s;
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

// The child and everything it started that stayed in its group.
void kill_group(pid_t pid) {
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

CommandOutput run(const std::vector<std::string>& argv, uint64_t timeout_secs, OutputBuffer& out,
                  OutputConsumer* consumer, size_t cap) {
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
    // whatever the UI did to its own, in a process group of its own so that
    // a time-out can end whatever it started.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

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
    OutputBuffer err_buffer;
    Reader out_reader(out_pipe->read.get(), out, cap, consumer, cutoff);
    Reader err_reader(err_pipe->read.get(), err_buffer, cap, nullptr, cutoff);

    enum class End { Exited, TimedOut, Failed, ReaderGaveUp } end = End::Exited;
    int status = 0;
    int wait_errno = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            wait_errno = errno;
            kill_group(pid);
            wait_blocking(pid);
            end = End::Failed;
            break;
        }
        if (out_reader.gave_up() || err_reader.gave_up()) {
            kill_group(pid);
            wait_blocking(pid);
            end = End::ReaderGaveUp;
            break;
        }
        if (Clock::now() >= deadline) {
            kill_group(pid);
            wait_blocking(pid);
            end = End::TimedOut;
            break;
        }
        sleep_poll_interval();
    }
    if (end != End::Exited) cutoff.store(ticks(Clock::now() + DRAIN_AFTER_KILL));

    const ReadEnd out_end = out_reader.finish();
    const ReadEnd err_end = err_reader.finish();
    if (out_end != ReadEnd::Done || err_end != ReadEnd::Done) {
        // Whether or not the child had ended by itself before the loop saw it.
        out.clear();
        out.trim_to_fit();
        const bool no_memory = out_end == ReadEnd::NoMemory || err_end == ReadEnd::NoMemory;
        return {"", 1,
                program + (no_memory ? ": out of memory for its output, stopped"
                                     : ": output larger than " + size_text(cap) + ", stopped")};
    }
    out.trim_to_fit();

    CommandOutput result;
    switch (end) {
        case End::Exited:
            result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
            if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
            result.stderr_text = std::string(err_buffer.view());
            break;
        case End::TimedOut:
            result.exit_code = EXIT_TIMED_OUT;
            result.stderr_text = program + " timed out after " + std::to_string(secs) + "s";
            break;
        case End::Failed:
        case End::ReaderGaveUp:  // reported above
            result.exit_code = 1;
            result.stderr_text = system_error_text(program, wait_errno);
            break;
    }
    return result;
}

}  // namespace

std::string failure_reason(const CommandOutput& out) {
    std::string reason(text::trim(out.stderr_text));
    if (out.signal != 0) reason += (reason.empty() ? "" : "; ") + signal_text(out.signal);
    return reason;
}

CommandOutput run_with_timeout(const std::vector<std::string>& argv, uint64_t timeout_secs, OutputBuffer& out,
                               OutputConsumer* consumer, size_t cap) {
    try {
        return run(argv, timeout_secs, out, consumer, cap);
    } catch (...) {
        out.clear();
        return {"", 1, (argv.empty() ? std::string() : argv[0]) + ": out of memory"};
    }
}

CommandOutput run_with_timeout(const std::vector<std::string>& argv, uint64_t timeout_secs) {
    OutputBuffer out;
    CommandOutput result = run_with_timeout(argv, timeout_secs, out);
    try {
        result.stdout_text = std::string(out.view());
    } catch (...) {
        return {"", 1, argv[0] + ": out of memory"};
    }
    return result;
}

}  // namespace kelvane
