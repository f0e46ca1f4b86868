// Running a child process with an argument vector (never a shell), its
// output captured and a whole-second time-out enforced with SIGKILL.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// What a command left behind. Both texts are UTF-8, invalid sequences
// replaced by U+FFFD.
struct CommandOutput {
    std::string stdout_text;
    int exit_code = 0;
    std::string stderr_text;
    int signal = 0;  // the signal that ended the child (exit_code is then 1); 0 otherwise
    // The runner itself failed, not the command (its answer was too large,
    // its output could not be read, the wait for it failed, memory ran
    // out): exit_code is 1 and stderr_text the runner's message.
    bool runner_failed = false;
};

// A failure of the runner itself, with its message.
inline CommandOutput runner_failure(std::string message) { return {"", 1, std::move(message), 0, true}; }

// Whether the runner, not the command, gave the result: the command could
// not start (EXIT_NOT_FOUND, EXIT_CANNOT_RUN), was stopped (EXIT_TIMED_OUT,
// EXIT_INTERRUPTED), or the runner failed. The command did not run to its
// end, so its answer is no answer.
bool ended_by_runner(const CommandOutput& out);

// Why a command failed, for a message: its standard error trimmed, followed
// by "killed by signal {} ({})" (after "; " when there is a text) when a
// signal ended it.
std::string failure_reason(const CommandOutput& out);

// Exit codes the runner makes up itself.
inline constexpr int EXIT_TIMED_OUT = 124;
inline constexpr int EXIT_CANNOT_RUN = 126;
inline constexpr int EXIT_NOT_FOUND = 127;
// Stopped by the user (see CommandWatch), as a shell reports SIGINT.
inline constexpr int EXIT_INTERRUPTED = 130;

// The most memory one answer may take: the room of the text the runner
// holds and, when the answer is read while it comes in, what the consumer
// built from it (OutputConsumer::held). A command whose answer goes past
// it is stopped and reported as the runner's failure (runner_failed,
// "answer too large").
// Room for the largest real answers read through a window: `squeue --json`
// of 100,000 jobs on Slurm 24.11 (about 1 GB of text, its rows about
// 130 MB) and `sacct` of 10 million jobs.
inline constexpr size_t DEFAULT_OUTPUT_CAP = size_t{1} << 30;

// The most kept of a command's standard error: the rest is read and
// dropped, so a command that writes endlessly there holds no more memory
// (it ends at its time-out).
inline constexpr size_t STDERR_KEEP = size_t{1} << 20;

// Readable bytes that always follow an OutputBuffer's text, so a parser
// that reads a little past the end (simdjson) can work on it in place.
inline constexpr size_t OUTPUT_PADDING = 64;

// The bytes of one stream, in memory kept from one command to the next: a
// large answer read again lands in pages already in place instead of
// growing a fresh string (copies and page faults). Not thread-safe; a
// reader thread owns it until it is joined.
class OutputBuffer {
public:
    OutputBuffer() = default;
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    std::string_view view() const { return {data_.get(), size_}; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    void clear() {
        size_ = 0;
        dropped_ = 0;
    }
    // Room for at least `n` more bytes (and the padding) after the text,
    // growing to no more than `most` (and the padding) unless the text and
    // `n` need more; false when memory cannot be had (the text is kept).
    bool reserve_more(size_t n, size_t most = SIZE_MAX);
    // The free space after the text, to read into; commit() adds what was
    // written there.
    char* tail() { return data_.get() + size_; }
    size_t tail_room() const { return capacity_ - size_ - OUTPUT_PADDING; }
    void commit(size_t n);
    // Replaces the text; false when memory cannot be had.
    bool assign(std::string_view text);
    // Gives memory back after an answer much smaller than the room kept.
    void trim_to_fit();
    // Drops the first `n` bytes of the text (at most its size): the text
    // then begins after them. dropped() counts the bytes dropped since the
    // last clear(): while it is not 0 the text is only the end of the
    // output.
    void drop_front(size_t n);
    size_t dropped() const { return dropped_; }

private:
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;  // padding included
    size_t dropped_ = 0;
};

// Takes a command's standard output while it is read, on the reader's
// thread, so that the work on a large answer is done while each piece is
// still in the cache: each call hands the output read so far, as far as it
// is known to be valid UTF-8; the view is valid only during the call (the
// buffer may move). The last call, with `complete`, hands the whole output
// when it ended normally (not cut by the time-out or the cap) and is valid
// UTF-8 as read; after invalid UTF-8 no further call comes. A consumer that
// throws is not called again.
//
// A consumer that checks UTF-8 itself (a JSON parser does) says so with
// checks_utf8(): it is handed everything read, unchecked, and the last
// call comes whatever the bytes; the runner then checks the output (and
// replaces invalid sequences) only when found_valid_utf8() says the
// consumer did not find all of it valid.
//
// Such a consumer may also keep what it needs of the text itself and let
// the runner read a large answer through a small window: after each call
// that was not the last, release() says how many bytes at the start of the
// text it was handed it needs no more. The runner drops them (the buffer
// keeps only the rest, OutputBuffer::dropped() tells) and the next call's
// text begins after them.
//
// held() tells the bytes the consumer holds for the answer under way (the
// rows it built included). It is asked after each call and counted with
// the text's room against the cap: past it the command is stopped as for
// an answer too large. It must be cheap (a sum of counts).
//
// stopped() turns true, from another thread, once the runner stopped the
// command (its time-out passed, the watch interrupted it, a reader gave
// up): the answer under way is of no use any more, and the runner waits
// for the call under way to return. A consumer whose call may take long
// (many elements in one piece) looks at it between them and returns.
class OutputConsumer {
public:
    virtual ~OutputConsumer() = default;
    virtual void take(std::string_view text, bool complete) = 0;
    virtual bool checks_utf8() const { return false; }
    virtual bool found_valid_utf8() const { return false; }
    virtual size_t release() { return 0; }
    virtual size_t held() const { return 0; }

    bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }
    // Set by the runner for one command (none afterwards).
    void watch_stop(const std::atomic<bool>* stop) { stop_ = stop; }

private:
    const std::atomic<bool>* stop_ = nullptr;
};

// What the wait for a command also looks after, for the thread that
// installs it (ScopedCommandWatch): the user interface keeps reading the
// terminal while a command runs, and may stop it.
class CommandWatch {
public:
    // How long a command runs before slow() is called.
    static constexpr std::chrono::milliseconds SLOW_AFTER{150};

    virtual ~CommandWatch() = default;
    // A descriptor watched for reading while a command runs; -1 for none.
    virtual int fd() const = 0;
    // fd() is readable (or hung up): what is there is to be read now (or
    // fd() become -1). True stops the command: its group and itself are
    // killed and it ends with EXIT_INTERRUPTED.
    virtual bool input_ready() = 0;
    // True when no command may start now: each ends at once with
    // EXIT_INTERRUPTED, nothing run.
    virtual bool stopping() const = 0;
    // The command has run for SLOW_AFTER and has not ended; called once.
    virtual void slow(const std::vector<std::string>& argv) = 0;
};

// Installs a watch for every command run on the calling thread while it
// lives (the one before comes back afterwards).
class ScopedCommandWatch {
public:
    explicit ScopedCommandWatch(CommandWatch& watch);
    ~ScopedCommandWatch();
    ScopedCommandWatch(const ScopedCommandWatch&) = delete;
    ScopedCommandWatch& operator=(const ScopedCommandWatch&) = delete;

private:
    CommandWatch* previous_;
};

// Runs argv (argv[0] looked up on PATH when it holds no "/") with stdin from
// /dev/null, in a process group of its own. A time-out of 0 counts as 1 s.
// 127/126 when it cannot start, 124 with "{} timed out after {}s" when
// killed (the whole group, and the child itself) at the deadline, 1 with
// `signal` set and the child's own texts when it died of a signal, 1 with
// "{}: answer too large (over {}), stopped" when the standard output (with
// what the consumer built from it) exceeds `cap` bytes (the group is
// killed then too), 130 with "{} interrupted" when the thread's
// CommandWatch stopped it. The runner's own failures (the answer too
// large, its output not read, the wait failed, no memory) set
// runner_failed. Of the standard error the first STDERR_KEEP
// bytes are kept. The wait wakes when the child ends and its pipes close,
// not on a timer; once the child has ended, the pipes are read for a short
// while more and what came is its answer, even when a process it left
// behind holds them open. An empty argv counts as a program that cannot
// run. Never throws.
CommandOutput run_with_timeout(const std::vector<std::string>& argv, uint64_t timeout_secs,
                               size_t cap = DEFAULT_OUTPUT_CAP);

// The same with the standard output read into `out` (valid UTF-8 after the
// call, invalid sequences replaced) instead of stdout_text, which stays
// empty, and handed to `consumer` (when given) while it is read.
CommandOutput run_with_timeout(const std::vector<std::string>& argv, uint64_t timeout_secs, OutputBuffer& out,
                               OutputConsumer* consumer = nullptr, size_t cap = DEFAULT_OUTPUT_CAP);

}  // namespace kelvane
