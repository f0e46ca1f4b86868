#include "slurm_api/command.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "sys/io.h"
#include "sys/os_error.h"
#include "sys/subprocess.h"
#include "sys/unique_fd.h"
#include "text/text.h"

namespace kelvane {

// ------------------------------------------------------------ OutputBuffer

namespace {

// The first room taken, and the size below which memory is never given back.
constexpr size_t FIRST_ROOM = size_t{64} << 10;
constexpr size_t KEEP_ALWAYS = size_t{16} << 20;

}  // namespace

bool OutputBuffer::reserve_more(size_t n, size_t most) {
    if (capacity_ >= OUTPUT_PADDING && tail_room() >= n) return true;
    if (n > SIZE_MAX / 4 - size_ - OUTPUT_PADDING) return false;
    const size_t need = size_ + n + OUTPUT_PADDING;
    const size_t roof = most > SIZE_MAX / 4 ? SIZE_MAX / 4 : most + OUTPUT_PADDING;
    const size_t grown = std::max(need, std::min(std::max(capacity_ * 2, FIRST_ROOM), roof));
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

void OutputBuffer::drop_front(size_t n) {
    n = std::min(n, size_);
    if (n == 0) return;
    std::memmove(data_.get(), data_.get() + n, size_ - n);
    size_ -= n;
    dropped_ += n;
    std::memset(tail(), 0, OUTPUT_PADDING);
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
// How often a reader looks whether its cut-off moved, and how often the
// wait looks at a child that has no pidfd.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(25);
// How long the readers go on once the child has ended or was killed: what
// is already in the pipes is still taken, but a process the child left
// behind (in its group or out of it) that holds them open cannot keep the
// runner waiting.
constexpr auto DRAIN = std::chrono::milliseconds(200);
// Bytes asked of one read(); a larger pipe means fewer wake-ups for a large
// answer.
constexpr size_t READ_CHUNK = size_t{1} << 20;
constexpr int PIPE_SIZE = 1 << 20;

int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

// How a reader ended, the worse last.
enum class ReadEnd { Done, TooLarge, NoMemory };

// What a reader does with bytes beyond its cap.
enum class Excess { Fail, Drop };

// One stream read into its buffer: its UTF-8 checked piece by piece while
// the piece is still in the cache, and handed to the consumer as far as it
// is known to be valid.
class StreamReader {
public:
    StreamReader(sys::UniqueFd fd, OutputBuffer& out, size_t cap, Excess excess, OutputConsumer* consumer)
        : fd_(std::move(fd)),
          out_(out),
          cap_(cap),
          drop_excess_(excess == Excess::Drop),
          consumer_(consumer),
          unchecked_(consumer && consumer->checks_utf8()) {}

    // Reads the pipe to its end, or until the clock passes `cutoff` (ticks
    // of Clock, which the runner may move), then takes what is left in the
    // pipe. The text is valid UTF-8 afterwards. The text is the whole
    // answer when the pipe ended or the child had ended (`ended`) by the
    // cut-off, unless the command was stopped (`cut`).
    ReadEnd read(const std::atomic<int64_t>& cutoff, const std::atomic<bool>& ended, const std::atomic<bool>& cut) {
        for (;;) {
            auto now = Clock::now();
            int64_t left_ticks = cutoff.load() - ticks(now);
            if (left_ticks <= 0) {
                read_available();
                break;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(left_ticks));
            int wait_ms = static_cast<int>(std::min<int64_t>(left.count() + 1, POLL_INTERVAL.count()));
            pollfd p{fd_.get(), POLLIN, 0};
            int r = ::poll(&p, 1, wait_ms);
            if (r < 0 && errno != EINTR) break;
            if (r > 0 && !read_available()) break;
        }
        if (end_ != ReadEnd::Done) return end_;
        // The pipe's end is the answer's end only when the command was not
        // stopped (a killed command closes it too). A child that ended has
        // written all it will, whoever still holds the pipe open.
        const bool whole = (at_end_ || ended.load()) && !cut.load();
        if (unchecked_ && whole) {
            hand_over(true);
            if (end_ != ReadEnd::Done) return end_;
            if (consumer_ && consumer_->found_valid_utf8()) return end_;
        }
        check_utf8(out_.size());
        if (valid_) {
            if (whole && !unchecked_) hand_over(true);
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
            if (drop_excess_ && out_.size() >= cap_) return discard_available();
            // One byte beyond the cap tells a stream that exceeds it; the
            // room never grows much past the cap.
            const size_t left = cap_ - std::min(cap_, out_.size()) + (drop_excess_ ? 0 : 1);
            if (!out_.reserve_more(std::min(READ_CHUNK, left), cap_ + 1)) {
                end_ = ReadEnd::NoMemory;
                return false;
            }
            const size_t want = std::min(out_.tail_room(), left);
            const auto n = sys::read_some(fd_.get(), std::span<char>(out_.tail(), want));
            if (!n) return n.error() == EAGAIN || n.error() == EWOULDBLOCK;  // other errors keep what came
            if (*n == 0) {
                at_end_ = true;
                return false;
            }
            out_.commit(*n);
            if (out_.size() > cap_) {
                end_ = ReadEnd::TooLarge;
                return false;
            }
            if (!unchecked_) check_utf8(last_char_start());
            hand_over(false);
            if (end_ != ReadEnd::Done) return false;
        }
    }

    // Reads what is available and forgets it: true once the pipe is empty
    // for now, false at its end or on a read error.
    bool discard_available() {
        char scratch[16384];
        for (;;) {
            const auto n = sys::read_some(fd_.get(), scratch);
            if (!n) return n.error() == EAGAIN || n.error() == EWOULDBLOCK;
            if (*n == 0) {
                at_end_ = true;
                return false;
            }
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

    // Hands the text to the consumer; past the cap, counting what the
    // consumer built from it with the room of the text, the read ends.
    void hand_over(bool complete) {
        if (!consumer_ || !valid_) return;
        try {
            consumer_->take(out_.view().substr(0, unchecked_ ? out_.size() : checked_), complete);
            // Only a consumer that checks UTF-8 itself may let the text go:
            // the runner checks no text it no longer has.
            if (!complete && unchecked_) out_.drop_front(consumer_->release());
            if (out_.capacity() - OUTPUT_PADDING + consumer_->held() > cap_ + 1) end_ = ReadEnd::TooLarge;
        } catch (...) {
            consumer_ = nullptr;  // its owner reads the text itself afterwards
        }
    }

    sys::UniqueFd fd_;
    OutputBuffer& out_;
    size_t cap_;
    bool drop_excess_;  // beyond the cap: read and dropped, not a failure
    OutputConsumer* consumer_;
    bool unchecked_;      // the consumer checks UTF-8 itself
    size_t checked_ = 0;  // bytes known to be valid UTF-8 (while valid_)
    bool valid_ = true;
    bool at_end_ = false;  // the writers closed the pipe
    ReadEnd end_ = ReadEnd::Done;
};

// A reader on its own thread. Reads into `out`, at most `cap` bytes; no
// exception leaves it. When it ends it adds one to the `done` eventfd.
class Reader {
public:
    Reader(sys::UniqueFd fd, OutputBuffer& out, size_t cap, Excess excess, OutputConsumer* consumer,
           const std::atomic<int64_t>& cutoff, const std::atomic<bool>& ended, const std::atomic<bool>& cut,
           int done_fd)
        : stream_(std::move(fd), out, cap, excess, consumer),
          out_(out),
          cutoff_(cutoff),
          ended_(ended),
          cut_(cut),
          done_fd_(done_fd) {
        out_.clear();
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() {
        if (thread_.joinable()) thread_.join();
    }
    // Starts the thread; std::system_error when it cannot.
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    bool done() const { return done_.load(); }
    // Whether the reader gave up (the stream went past what may be kept, or
    // memory ran out): the runner then stops the command.
    bool gave_up() const { return gave_up_.load(); }
    ReadEnd finish() {
        thread_.join();
        return end_;
    }

private:
    void run() noexcept {
        try {
            end_ = stream_.read(cutoff_, ended_, cut_);
        } catch (...) {
            end_ = ReadEnd::NoMemory;
        }
        if (end_ != ReadEnd::Done) {
            out_.clear();
            gave_up_.store(true);
        }
        done_.store(true);
        (void)::eventfd_write(done_fd_, 1);
    }

    StreamReader stream_;
    OutputBuffer& out_;
    const std::atomic<int64_t>& cutoff_;
    const std::atomic<bool>& ended_;
    const std::atomic<bool>& cut_;
    int done_fd_;
    std::thread thread_;
    ReadEnd end_ = ReadEnd::Done;
    std::atomic<bool> done_{false};
    std::atomic<bool> gave_up_{false};
};

// An eventfd for the readers to say they ended; std::system_error when
// none can be had.
sys::UniqueFd make_done_fd() {
    sys::UniqueFd fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!fd) throw std::system_error(errno, std::generic_category());
    return fd;
}

// Lets the consumer see the runner's stop flag while the readers live: it
// outlives the reader threads (declared before them), so no call sees the
// flag after it is gone.
class StopWatched {
public:
    StopWatched(OutputConsumer* consumer, const std::atomic<bool>& stop) : consumer_(consumer) {
        if (consumer_) consumer_->watch_stop(&stop);
    }
    ~StopWatched() {
        if (consumer_) consumer_->watch_stop(nullptr);
    }
    StopWatched(const StopWatched&) = delete;
    StopWatched& operator=(const StopWatched&) = delete;

private:
    OutputConsumer* consumer_;
};

// The readers of a child's two streams, reading until the pipes close or
// the deadline passes. std::system_error when they cannot be started (the
// one started then ends at once).
class Readers {
public:
    Readers(sys::Subprocess& child, Clock::time_point deadline, OutputBuffer& out, OutputBuffer& err,
            OutputConsumer* consumer, size_t cap)
        : cutoff_(ticks(deadline)),
          stop_watched_(consumer, cut_),
          done_fd_(make_done_fd()),
          out_(out),
          out_reader_(std::move(child.stdout_pipe()), out, cap, Excess::Fail, consumer, cutoff_, ended_, cut_,
                      done_fd_.get()),
          err_reader_(std::move(child.stderr_pipe()), err, STDERR_KEEP, Excess::Drop, nullptr, cutoff_, ended_, cut_,
                      done_fd_.get()) {
        try {
            out_reader_.start();
            err_reader_.start();
        } catch (...) {
            cutoff_.store(ticks(Clock::now()));
            throw;
        }
    }

    // Readable when a reader ended since the last look.
    int done_fd() const { return done_fd_.get(); }
    void clear_done_fd() const {
        eventfd_t n = 0;
        (void)::eventfd_read(done_fd_.get(), &n);
    }
    bool done() const { return out_reader_.done() && err_reader_.done(); }
    bool gave_up() const { return out_reader_.gave_up() || err_reader_.gave_up(); }
    // After the child was killed: only what is in the pipes now is still
    // taken, for a short while.
    void drain_briefly() { cutoff_.store(ticks(Clock::now() + DRAIN)); }
    // The child has ended: its answer is what the pipes hold by the end of
    // a short drain, even when a process it left behind keeps them open.
    void child_ended() {
        ended_.store(true);
        cutoff_.store(std::min(cutoff_.load(), ticks(Clock::now() + DRAIN)));
    }
    // The command is being stopped: what the readers have is not its whole
    // answer, even when its pipes close, and the consumer's work on it is
    // of no use (OutputConsumer::stopped).
    void cut() { cut_.store(true); }
    // Waits for both readers: Done, or how the worse of them failed (the
    // standard output then emptied, whether or not its own reader failed).
    ReadEnd finish() {
        const ReadEnd end = std::max(out_reader_.finish(), err_reader_.finish());
        if (end != ReadEnd::Done) out_.clear();
        out_.trim_to_fit();
        return end;
    }

private:
    std::atomic<int64_t> cutoff_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> cut_{false};
    StopWatched stop_watched_;
    sys::UniqueFd done_fd_;
    OutputBuffer& out_;
    Reader out_reader_;
    Reader err_reader_;
};

// How the wait for the child ended.
enum class End { Exited, TimedOut, WaitFailed, ReaderGaveUp, Interrupted };

struct Ending {
    End end = End::Exited;
    sys::ExitStatus status{};
    int wait_errno = 0;
};

thread_local CommandWatch* t_watch = nullptr;

// Milliseconds from now until `t` for poll(), rounded up, at least 0.
int ms_until(Clock::time_point t, Clock::time_point now) {
    if (t <= now) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
    return static_cast<int>(std::min<int64_t>(ms, 60 * 60 * 1000));
}

// Waits until the child has ended and both readers are done, or the
// deadline passes, in one poll() on the child's pidfd, the readers' eventfd
// and the watch's descriptor. At the deadline (also when the child ended
// but the readers, the consumer's work included, are not done), when a
// reader gave up, when waiting fails or when the watch stops it, the
// command is cut: the child and its group are killed and the child reaped
// (waited for a bounded time), and the consumer told to stop.
Ending wait_for(sys::Subprocess& child, Clock::time_point deadline, Readers& readers,
                const std::vector<std::string>& argv) {
    CommandWatch* const watch = t_watch;
    const Clock::time_point slow_at = Clock::now() + CommandWatch::SLOW_AFTER;
    bool told_slow = false;
    std::optional<Ending> exited;
    // Stops the command: the child and its group killed (the child reaped)
    // while it runs, what it left in its group after it ended.
    const auto stop = [&](Ending why) {
        readers.cut();
        if (exited) child.kill(SIGKILL);
        else (void)child.kill_and_reap();
        return exited ? Ending{why.end} : why;
    };
    for (;;) {
        if (!exited) {
            const auto reaped = child.try_wait();
            if (!reaped) return stop({End::WaitFailed, {}, reaped.error()});
            if (*reaped) {
                exited = Ending{End::Exited, **reaped};
                readers.child_ended();
            }
        }
        if (readers.gave_up()) return stop({End::ReaderGaveUp});
        if (exited && readers.done()) return *exited;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return stop({End::TimedOut});  // the readers stop at the deadline too
        if (watch && !told_slow && now >= slow_at) {
            told_slow = true;
            watch->slow(argv);
            continue;
        }

        pollfd fds[3];
        nfds_t n = 0;
        const int exit_fd = exited ? -1 : child.exit_fd();
        if (exit_fd >= 0) fds[n++] = {exit_fd, POLLIN, 0};
        fds[n++] = {readers.done_fd(), POLLIN, 0};
        const int watch_fd = watch ? watch->fd() : -1;
        if (watch_fd >= 0) fds[n++] = {watch_fd, POLLIN, 0};
        int wait_ms = ms_until(deadline, now);
        if (!exited && exit_fd < 0) wait_ms = std::min<int>(wait_ms, POLL_INTERVAL.count());
        if (watch && !told_slow) wait_ms = std::min(wait_ms, ms_until(slow_at, now));
        if (::poll(fds, n, wait_ms) <= 0) continue;  // time-outs and EINTR: looked at above
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == readers.done_fd()) readers.clear_done_fd();
            else if (fds[i].fd == watch_fd && watch->input_ready()) return stop({End::Interrupted});
        }
    }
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

CommandOutput cannot_start(const std::string& program, int err) {
    if (err == ENOENT) return {"", EXIT_NOT_FOUND, program + ": command not found"};
    return {"", EXIT_CANNOT_RUN, sys::error_text(program, err)};
}

CommandOutput output_failure(const std::string& program, ReadEnd end, size_t cap) {
    return runner_failure(program + (end == ReadEnd::NoMemory
                                         ? ": out of memory for its output, stopped"
                                         : ": answer too large (over " + size_text(cap) + "), stopped"));
}

CommandOutput result_of(const Ending& ending, const std::string& program, uint64_t secs, const OutputBuffer& err) {
    switch (ending.end) {
        case End::Exited: {
            CommandOutput result{"", ending.status.exited ? ending.status.code : 1, std::string(err.view())};
            result.signal = ending.status.signal;
            return result;
        }
        case End::TimedOut: return {"", EXIT_TIMED_OUT, program + " timed out after " + std::to_string(secs) + "s"};
        case End::Interrupted: return {"", EXIT_INTERRUPTED, program + " interrupted"};
        case End::WaitFailed:
        case End::ReaderGaveUp:  // the readers report it
            break;
    }
    return runner_failure(sys::error_text(program, ending.wait_errno));
}

CommandOutput run(const std::vector<std::string>& argv, uint64_t timeout_secs, OutputBuffer& out,
                  OutputConsumer* consumer, size_t cap) {
    if (argv.empty()) return {"", EXIT_CANNOT_RUN, ": empty command"};
    const std::string& program = argv[0];
    if (t_watch && t_watch->stopping()) return {"", EXIT_INTERRUPTED, program + " interrupted"};
    // An empty stdin, the output into two pipes, a process group of its own
    // (a time-out ends whatever it started), default signal dispositions and
    // an empty mask whatever the UI did to its own.
    auto child = sys::Subprocess::spawn(argv, {.capture_output = true, .pipe_size = PIPE_SIZE});
    if (!child) return cannot_start(program, child.error());

    const uint64_t secs = std::max<uint64_t>(timeout_secs, 1);
    const auto deadline =
        secs < MAX_TIMEOUT_SECS ? Clock::now() + std::chrono::seconds(secs) : Clock::time_point::max();
    OutputBuffer err;
    std::optional<Readers> readers;
    try {
        readers.emplace(*child, deadline, out, err, consumer, cap);
    } catch (const std::system_error& e) {
        (void)child->kill_and_reap();
        out.clear();
        return runner_failure(sys::error_text(program + ": cannot read its output", e.code().value()));
    }
    const Ending ending = wait_for(*child, deadline, *readers, argv);
    if (ending.end != End::Exited) readers->drain_briefly();
    if (const ReadEnd end = readers->finish(); end != ReadEnd::Done) return output_failure(program, end, cap);
    return result_of(ending, program, secs, err);
}

}  // namespace

ScopedCommandWatch::ScopedCommandWatch(CommandWatch& watch) : previous_(std::exchange(t_watch, &watch)) {}

ScopedCommandWatch::~ScopedCommandWatch() { t_watch = previous_; }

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
        return runner_failure((argv.empty() ? std::string() : argv[0]) + ": out of memory");
    }
}

CommandOutput run_with_timeout(const std::vector<std::string>& argv, uint64_t timeout_secs, size_t cap) {
    OutputBuffer out;
    CommandOutput result = run_with_timeout(argv, timeout_secs, out, nullptr, cap);
    try {
        result.stdout_text = std::string(out.view());
    } catch (...) {
        return runner_failure(argv[0] + ": out of memory");
    }
    return result;
}

bool ended_by_runner(const CommandOutput& out) {
    return out.runner_failed || out.exit_code == EXIT_TIMED_OUT || out.exit_code == EXIT_INTERRUPTED ||
           out.exit_code == EXIT_CANNOT_RUN || out.exit_code == EXIT_NOT_FOUND;
}

}  // namespace kelvane
