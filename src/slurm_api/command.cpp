#include "slurm_api/command.h"

#include <poll.h>
#include <signal.h>

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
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

// How a reader ended, the worse last.
enum class ReadEnd { Done, TooLarge, NoMemory };

// One stream read into its buffer: its UTF-8 checked piece by piece while
// the piece is still in the cache, and handed to the consumer as far as it
// is known to be valid.
class StreamReader {
public:
    StreamReader(sys::UniqueFd fd, OutputBuffer& out, size_t cap, OutputConsumer* consumer)
        : fd_(std::move(fd)),
          out_(out),
          cap_(cap),
          consumer_(consumer),
          unchecked_(consumer && consumer->checks_utf8()) {}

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
            pollfd p{fd_.get(), POLLIN, 0};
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
            // Only a consumer that checks UTF-8 itself may let the text go:
            // the runner checks no text it no longer has.
            if (!complete && unchecked_) out_.drop_front(consumer_->release());
        } catch (...) {
            consumer_ = nullptr;  // its owner reads the text itself afterwards
        }
    }

    sys::UniqueFd fd_;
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
    Reader(sys::UniqueFd fd, OutputBuffer& out, size_t cap, OutputConsumer* consumer,
           const std::atomic<int64_t>& cutoff)
        : stream_(std::move(fd), out, cap, consumer), out_(out), cutoff_(cutoff) {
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

// The readers of a child's two streams, reading until the pipes close or
// the deadline passes.
class Readers {
public:
    Readers(sys::Subprocess& child, Clock::time_point deadline, OutputBuffer& out, OutputBuffer& err,
            OutputConsumer* consumer, size_t cap)
        : cutoff_(ticks(deadline)),
          out_(out),
          out_reader_(std::move(child.stdout_pipe()), out, cap, consumer, cutoff_),
          err_reader_(std::move(child.stderr_pipe()), err, cap, nullptr, cutoff_) {}

    bool gave_up() const { return out_reader_.gave_up() || err_reader_.gave_up(); }
    // After the child was killed: only what is in the pipes now is still
    // taken, for a short while.
    void drain_briefly() { cutoff_.store(ticks(Clock::now() + DRAIN_AFTER_KILL)); }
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
    OutputBuffer& out_;
    Reader out_reader_;
    Reader err_reader_;
};

// How the wait for the child ended.
enum class End { Exited, TimedOut, WaitFailed, ReaderGaveUp };

struct Ending {
    End end = End::Exited;
    sys::ExitStatus status{};
    int wait_errno = 0;
};

void sleep_poll_interval() {
    timespec req{0, std::chrono::nanoseconds(POLL_INTERVAL).count()};
    timespec rem{};
    while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

// Waits for the child to end by itself. At the deadline, when a reader gave
// up or when waiting fails, its whole group is killed and the child reaped.
Ending wait_for(sys::Subprocess& child, Clock::time_point deadline, const Readers& readers) {
    for (;;) {
        const auto reaped = child.try_wait();
        if (reaped && *reaped) return {End::Exited, **reaped};
        Ending stop;
        if (!reaped) stop = {End::WaitFailed, {}, reaped.error()};
        else if (readers.gave_up()) stop.end = End::ReaderGaveUp;
        else if (Clock::now() >= deadline) stop.end = End::TimedOut;
        if (stop.end != End::Exited) {
            child.kill(SIGKILL);
            (void)child.wait();
            return stop;
        }
        sleep_poll_interval();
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
    return {"", 1,
            program + (end == ReadEnd::NoMemory ? ": out of memory for its output, stopped"
                                                : ": output larger than " + size_text(cap) + ", stopped")};
}

CommandOutput result_of(const Ending& ending, const std::string& program, uint64_t secs, const OutputBuffer& err) {
    switch (ending.end) {
        case End::Exited: {
            CommandOutput result{"", ending.status.exited ? ending.status.code : 1, std::string(err.view())};
            result.signal = ending.status.signal;
            return result;
        }
        case End::TimedOut: return {"", EXIT_TIMED_OUT, program + " timed out after " + std::to_string(secs) + "s"};
        case End::WaitFailed:
        case End::ReaderGaveUp:  // the readers report it
            break;
    }
    return {"", 1, sys::error_text(program, ending.wait_errno)};
}

CommandOutput run(const std::vector<std::string>& argv, uint64_t timeout_secs, OutputBuffer& out,
                  OutputConsumer* consumer, size_t cap) {
    if (argv.empty()) return {"", EXIT_CANNOT_RUN, ": empty command"};
    const std::string& program = argv[0];
    // An empty stdin, the output into two pipes, a process group of its own
    // (a time-out ends whatever it started), default signal dispositions and
    // an empty mask whatever the UI did to its own.
    auto child = sys::Subprocess::spawn(argv, {.capture_output = true, .pipe_size = PIPE_SIZE});
    if (!child) return cannot_start(program, child.error());

    const uint64_t secs = std::max<uint64_t>(timeout_secs, 1);
    const auto deadline =
        secs < MAX_TIMEOUT_SECS ? Clock::now() + std::chrono::seconds(secs) : Clock::time_point::max();
    OutputBuffer err;
    Readers readers(*child, deadline, out, err, consumer, cap);
    const Ending ending = wait_for(*child, deadline, readers);
    if (ending.end != End::Exited) readers.drain_briefly();
    if (const ReadEnd end = readers.finish(); end != ReadEnd::Done) return output_failure(program, end, cap);
    return result_of(ending, program, secs, err);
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
