#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "slurm_api/command.h"

namespace kelvane {
namespace {

CommandOutput sh(const std::string& script, uint64_t timeout = 5) {
    return run_with_timeout({"sh", "-c", script}, timeout);
}

// Whether the process still runs, given a moment to die: gone, or a zombie
// waiting for its parent, is not alive.
bool process_alive(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string id, comm, state;
        if (!(stat >> id >> comm >> state) || state == "Z") return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The pid a script wrote to a fresh temporary file, read after `run`.
template <typename Run>
pid_t pid_written_by(Run run) {
    char path[] = "/tmp/kelvane-pid-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    ::close(fd);
    run(std::string(path));
    std::ifstream in(path);
    pid_t pid = 0;
    in >> pid;
    std::remove(path);
    return pid;
}

TEST(RunWithTimeout, ExitStatusAndBothStreams) {
    struct Case {
        const char* name;
        std::string script;
        int exit_code;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {"success", "echo ok", 0, "ok\n", ""},
        {"failure with both streams", "echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
        {"a command that exits 124 itself", "echo late >&2; exit 124", 124, "", "late\n"},
        {"ended by a signal keeps what it wrote", "echo before; echo e >&2; kill -9 $$", 1, "before\n", "e\n"},
        {"a character split between two writes", "printf '\\303'; sleep 0.1; printf '\\251'", 0, "\xC3\xA9", ""},
        {"an incomplete character before more text", "printf '\\303'; sleep 0.1; printf 'a'", 0,
         "\xEF\xBF\xBD"
         "a",
         ""},
        {"invalid UTF-8 is replaced", "printf 'a\\377b\\300'; printf '\\355\\240\\200' >&2", 0,
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"standard input is empty", "cat; echo done", 0, "done\n", ""},
        {"no output at all", "true", 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandOutput r = sh(c.script);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.stdout_text, c.out);
        EXPECT_EQ(r.stderr_text, c.err);
        EXPECT_FALSE(r.runner_failed);  // whatever its exit status, the command ran to its end
    }
}

TEST(RunWithTimeout, ProgramsThatCannotStart) {
    char dir_template[] = "/tmp/kelvane-runner-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string not_executable = dir + "/plain.sh";
    std::ofstream(not_executable) << "#!/bin/sh\necho hi\n";
    ::chmod(not_executable.c_str(), 0644);

    struct Case {
        std::string program;
        int exit_code;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"kelvane-no-such-command", 127, "kelvane-no-such-command: command not found"},
        {dir + "/missing", 127, dir + "/missing: command not found"},
        {not_executable, 126, not_executable + ": Permission denied"},
        {dir, 126, dir + ": Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        CommandOutput r = run_with_timeout({c.program, "arg"}, 5);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.stdout_text, "");
        EXPECT_EQ(r.stderr_text, c.err);
    }
    EXPECT_EQ(run_with_timeout({}, 5).exit_code, EXIT_CANNOT_RUN);
    std::remove(not_executable.c_str());
    ::rmdir(dir.c_str());
}

TEST(RunWithTimeout, ArgumentsReachTheProgramUnchanged) {
    std::vector<std::string> argv = {"printf", "%s|", "a b", "$HOME", "'q'", "-x", "", "*"};
    CommandOutput r = run_with_timeout(argv, 5);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, "a b|$HOME|'q'|-x||*|");
}

TEST(RunWithTimeout, TimeOutOfZeroActsAsOneSecond) {
    auto start = std::chrono::steady_clock::now();
    CommandOutput r = sh("echo partial; echo gone >&2; sleep 30", 0);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exit_code, EXIT_TIMED_OUT);
    EXPECT_EQ(r.stdout_text, "partial\n");
    EXPECT_EQ(r.stderr_text, "sh timed out after 1s");
    EXPECT_GE(took, std::chrono::milliseconds(900));
}

// sh -c "sleep 30 & ..." leaves a grandchild that holds both pipes open
// after the child itself was killed; the runner must not wait for it.
TEST(RunWithTimeout, GrandchildHoldingThePipesDoesNotHoldTheRunner) {
    auto start = std::chrono::steady_clock::now();
    CommandOutput r = sh("sleep 30 & echo started; sleep 30", 1);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exit_code, EXIT_TIMED_OUT);
    EXPECT_EQ(r.stdout_text, "started\n");
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(RunWithTimeout, LargeOutputOnBothPipes) {
    // Far more than a pipe buffer on each stream, written at the same time:
    // a runner that drained one pipe only after the other would deadlock.
    CommandOutput r =
        sh("head -c 4000000 /dev/zero | tr '\\0' o & "
           "head -c 4000000 /dev/zero | tr '\\0' e >&2; wait",
           30);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text.size(), 4000000u);
    EXPECT_EQ(r.stderr_text.size(), STDERR_KEEP);  // the rest read and dropped
    EXPECT_EQ(r.stdout_text.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(r.stderr_text.find_first_not_of('e'), std::string::npos);
}

TEST(RunWithTimeout, FailureReasonNamesTheSignal) {
    struct Case {
        const char* name;
        std::string script;
        int signal;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"killed", "kill -9 $$", SIGKILL, "killed by signal 9 (SIGKILL)"},
        {"terminated after writing", "echo 'out of luck' >&2; kill -TERM $$", SIGTERM,
         "out of luck; killed by signal 15 (SIGTERM)"},
        {"an exit status is no signal", "echo ' bad ' >&2; exit 2", 0, "bad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandOutput r = sh(c.script);
        EXPECT_EQ(r.exit_code, c.signal ? 1 : 2);
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_EQ(failure_reason(r), c.reason);
    }
}

// The time-out ends the child's whole process group: a script's own
// children go with it.
TEST(RunWithTimeout, TimeOutKillsTheWholeGroup) {
    const pid_t grandchild = pid_written_by([](const std::string& path) {
        const auto start = std::chrono::steady_clock::now();
        CommandOutput r = sh("sleep 300 & echo $! > " + path + "; wait", 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(r.exit_code, EXIT_TIMED_OUT);
    });
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(process_alive(grandchild));
}

// An endless writer to standard output is stopped once the cap is passed,
// with a message instead of the text, and the runner comes back at once.
TEST(RunWithTimeout, OutputBeyondTheCapIsAnError) {
    OutputBuffer out;
    {
        const auto start = std::chrono::steady_clock::now();
        CommandOutput r = run_with_timeout({"cat", "/dev/zero"}, 30, out, nullptr, size_t{1} << 20);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.stderr_text, "cat: answer too large (over 1 MiB), stopped");
        EXPECT_TRUE(r.runner_failed);
        EXPECT_EQ(out.size(), 0u);
    }
    // Exactly the cap is still an answer, and the room taken for it stays
    // within the cap (and the byte that would tell it is passed).
    OutputBuffer fresh;
    CommandOutput r = run_with_timeout({"head", "-c", "1048576", "/dev/zero"}, 30, fresh, nullptr, size_t{1} << 20);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.runner_failed);
    EXPECT_EQ(fresh.size(), size_t{1} << 20);
    EXPECT_LE(fresh.capacity(), (size_t{1} << 20) + 1 + OUTPUT_PADDING);
}

// What a consumer built from the text counts against the cap with the
// room of the text: an answer read through a small window still stops
// once the two together pass it.
TEST(RunWithTimeout, WhatTheConsumerHoldsCountsAgainstTheCap) {
    struct Builder : OutputConsumer {
        size_t per_byte = 0;  // bytes built for each byte taken
        size_t built = 0;
        bool completed = false;
        void take(std::string_view text, bool complete) override {
            built += per_byte * text.size();
            completed = complete;
        }
        size_t release() override { return SIZE_MAX; }  // keeps no text
        bool checks_utf8() const override { return true; }
        bool found_valid_utf8() const override { return true; }
        size_t held() const override { return built; }
    };
    struct Case {
        const char* name;
        const char* bytes;
        size_t per_byte;
        int exit_code;
    };
    const std::vector<Case> cases = {
        {"holds nothing: 40 MB through an 8 MiB cap", "40000000", 0, 0},
        {"holds what it took, past the cap", "40000000", 1, 1},
        {"holds what it took, within the cap", "4000000", 1, 0},
    };
    const size_t cap = size_t{8} << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Builder builder;
        builder.per_byte = c.per_byte;
        OutputBuffer out;
        CommandOutput r = run_with_timeout({"head", "-c", c.bytes, "/dev/zero"}, 30, out, &builder, cap);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.stderr_text;
        if (c.exit_code != 0) {
            EXPECT_EQ(r.stderr_text, "head: answer too large (over 8 MiB), stopped");
            EXPECT_TRUE(r.runner_failed);
            EXPECT_EQ(out.size(), 0u);
            EXPECT_FALSE(builder.completed);
        } else {
            EXPECT_TRUE(builder.completed);
        }
    }
}

// Standard error is kept up to STDERR_KEEP bytes and the rest drained and
// dropped: the command goes on and ends by itself, or at its time-out.
TEST(RunWithTimeout, StandardErrorBeyondItsKeepIsDropped) {
    struct Case {
        const char* name;
        std::string script;
        uint64_t timeout;
        int exit_code;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"much more than kept, then an answer", "head -c 5000000 /dev/zero | tr '\\0' e >&2; echo done", 30, 0,
         "done\n"},
        {"an endless writer ends at its time-out", "echo partial; cat /dev/zero >&2", 1, EXIT_TIMED_OUT, "partial\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputBuffer out;
        CommandOutput r = run_with_timeout({"sh", "-c", c.script}, c.timeout, out, nullptr, size_t{1} << 20);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(out.view(), c.out);
        if (c.exit_code == 0) {
            EXPECT_EQ(r.stderr_text, std::string(STDERR_KEEP, 'e'));
        }
    }
}

// A child that moves itself into another process group, leaving a process
// in its own: killing the group does not reach it, so the deadline kills
// the child itself too, and the runner comes back.
TEST(RunWithTimeout, ChildThatLeavesItsGroupIsKilledAtTheDeadline) {
    const std::string script =
        "if (fork() == 0) { sleep 20; exit 0 } "
        "POSIX::setpgid(0, getpgrp(getppid())) or die \"setpgid: $!\"; "
        "$| = 1; print \"$$\\n\"; sleep 20;";
    const auto start = std::chrono::steady_clock::now();
    CommandOutput r = run_with_timeout({"perl", "-MPOSIX", "-e", script}, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r.exit_code, EXIT_TIMED_OUT);
    EXPECT_EQ(r.stderr_text, "perl timed out after 1s");
    const pid_t child = std::atoi(r.stdout_text.c_str());
    ASSERT_GT(child, 0) << r.stdout_text;
    EXPECT_FALSE(process_alive(child));
}

// A wait that fails (the child reaped by someone else) ends the command
// with the system's words, at once, and never signals the pid again.
TEST(RunWithTimeout, WaitFailsWhenTheChildIsReapedElsewhere) {
    // SIGCHLD ignored: the system reaps children itself and waitpid fails.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    const auto start = std::chrono::steady_clock::now();
    CommandOutput r = run_with_timeout({"sh", "-c", "echo out; exit 3"}, 5);
    const auto took = std::chrono::steady_clock::now() - start;
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stderr_text, "sh: No child processes");
    EXPECT_TRUE(r.runner_failed);
}

// A watch over a pipe: bytes written to it stand for keys typed while a
// command runs.
struct PipeWatch : CommandWatch {
    int fds[2] = {-1, -1};
    bool stop_on_input = false;
    bool refuse = false;
    int inputs = 0;
    std::vector<std::string> slow_programs;
    PipeWatch() { EXPECT_EQ(::pipe(fds), 0); }
    ~PipeWatch() override {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fd() const override { return fds[0]; }
    bool input_ready() override {
        char buf[64];
        (void)!::read(fds[0], buf, sizeof buf);
        ++inputs;
        return stop_on_input;
    }
    bool stopping() const override { return refuse; }
    void slow(const std::vector<std::string>& argv) override { slow_programs.push_back(argv.at(0)); }
    void type_later(std::chrono::milliseconds after) {
        std::thread([fd = fds[1], after] {
            std::this_thread::sleep_for(after);
            (void)!::write(fd, "k", 1);
        }).detach();
    }
};

TEST(RunWithTimeout, AWatchSeesInputWhileTheCommandRuns) {
    struct Case {
        const char* name;
        std::string script;
        bool stop_on_input;
        bool refuse;
        int exit_code;
        std::string out, err;
        int inputs;
        std::vector<std::string> slow;
    };
    const std::vector<Case> cases = {
        {"a key that stops the command",
         "echo started; sleep 20",
         true,
         false,
         EXIT_INTERRUPTED,
         "started\n",
         "sh interrupted",
         1,
         {"sh"}},
        {"a key kept for later: the command goes on", "sleep 0.5; echo done", false, false, 0, "done\n", "", 1, {"sh"}},
        {"a quick command is not slow", "echo quick", false, false, 0, "quick\n", "", 0, {}},
        {"nothing starts while the watch refuses",
         "echo ran",
         false,
         true,
         EXIT_INTERRUPTED,
         "",
         "sh interrupted",
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipeWatch watch;
        watch.stop_on_input = c.stop_on_input;
        watch.refuse = c.refuse;
        if (c.inputs > 0) watch.type_later(std::chrono::milliseconds(250));
        const auto start = std::chrono::steady_clock::now();
        CommandOutput r;
        {
            ScopedCommandWatch scoped(watch);
            r = run_with_timeout({"sh", "-c", c.script}, 30);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.stdout_text, c.out);
        EXPECT_EQ(r.stderr_text, c.err);
        EXPECT_EQ(watch.inputs, c.inputs);
        EXPECT_EQ(watch.slow_programs, c.slow);
    }
    // Gone with its guard: commands run unwatched again.
    EXPECT_EQ(run_with_timeout({"true"}, 5).exit_code, 0);
}

// An interrupted command's own children go with it.
TEST(RunWithTimeout, AnInterruptEndsTheWholeGroup) {
    PipeWatch watch;
    watch.stop_on_input = true;
    watch.type_later(std::chrono::milliseconds(300));
    const pid_t grandchild = pid_written_by([&watch](const std::string& path) {
        ScopedCommandWatch scoped(watch);
        EXPECT_EQ(sh("sleep 60 & echo $! > " + path + "; wait", 30).exit_code, EXIT_INTERRUPTED);
    });
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(process_alive(grandchild));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Runs `body` in a forked child whose address space may grow by only
// `room` bytes beyond what it has: where threads, buffers and copies fail
// as they would when memory runs out. Gives what `body` returned, or -1.
int with_address_room(size_t room, bool fresh_stacks, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // With fresh_stacks, threads that never end take every thread stack
        // the C library kept from threads ended before the fork: a new
        // thread then needs a fresh one. _exit ends them.
        for (int i = 0; fresh_stacks && i < 16; ++i)
            std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
        std::ifstream status("/proc/self/status");
        std::string line;
        size_t vm_kb = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) vm_kb = std::strtoull(line.c_str() + 7, nullptr, 10);
        const rlimit limit{vm_kb * 1024 + room, vm_kb * 1024 + room};
        if (vm_kb == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Memory that runs out: a reader thread that cannot start, an output
// buffer that cannot grow. Each is reported as
// the runner's failure (exit code 1) with nothing half-read kept.
TEST(RunWithTimeout, MemoryThatRunsOutIsAFailureNotACrash) {
    struct Case {
        const char* name;
        size_t room;
        std::vector<std::string> argv;
        std::string err;
        bool fresh_stacks = false;
    };
    const std::vector<Case> cases = {
        {"no room for a reader thread's stack",
         size_t{2} << 20,
         {"true"},
         "true: cannot read its output: Resource temporarily unavailable",
         true},
        {"no room for the output",
         size_t{40} << 20,
         {"head", "-c", "200000000", "/dev/zero"},
         "head: out of memory for its output, stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int code = with_address_room(c.room, c.fresh_stacks, [&c] {
            const CommandOutput r = run_with_timeout(c.argv, 30);
            const bool as_expected =
                r.exit_code == 1 && r.runner_failed && r.stdout_text.empty() && r.stderr_text == c.err;
            if (!as_expected) std::fprintf(stderr, "exit %d: %s\n", r.exit_code, r.stderr_text.c_str());
            return as_expected ? 0 : 1;
        });
        EXPECT_EQ(code, 0);
    }
}
#endif

// The buffer gives memory back after an answer far smaller than the room
// it holds, keeping a floor that every ordinary answer fits in.
TEST(OutputBufferTest, ShrinksAfterALargeAnswer) {
    struct Case {
        const char* name;
        size_t first, second;
        bool shrinks;
    };
    const size_t mib = size_t{1} << 20;
    const std::vector<Case> cases = {
        {"a small answer after a large one", 80 * mib, 10, true},
        {"an answer a quarter of the room or more", 80 * mib, 30 * mib, false},
        {"room under the floor is kept", 12 * mib, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputBuffer buf;
        ASSERT_TRUE(buf.assign(std::string(c.first, 'a')));
        const size_t room = buf.capacity();
        ASSERT_TRUE(buf.assign(std::string(c.second, 'b')));
        buf.trim_to_fit();
        EXPECT_EQ(buf.view(), std::string(c.second, 'b'));
        if (c.shrinks) {
            EXPECT_LT(buf.capacity(), room);
            EXPECT_GE(buf.capacity(), size_t{16} << 20);
        } else {
            EXPECT_EQ(buf.capacity(), room);
        }
    }
}

// What a consumer is handed while the output is read.
struct Recorder : OutputConsumer {
    std::vector<std::pair<std::string, bool>> calls;
    void take(std::string_view text, bool complete) override { calls.emplace_back(text, complete); }
};

TEST(RunWithTimeout, BufferIsReusedAndTheConsumerSeesTheOutput) {
    struct Case {
        const char* name;
        std::string script;
        std::string text;  // in the buffer afterwards
        bool complete;     // whether the last call hands the whole text
        uint64_t timeout = 30;
    };
    const std::vector<Case> cases = {
        {"a large answer in pieces", "head -c 3000000 /dev/zero | tr '\\0' x; sleep 0.1; echo end",
         std::string(3000000, 'x') + "end\n", true},
        {"a short answer into the same buffer", "printf ok", "ok", true},
        {"invalid UTF-8 is replaced, and not handed over whole", "printf 'a\\377b'",
         "a\xEF\xBF\xBD"
         "b",
         false},
        {"cut by the time-out", "echo partial; sleep 30", "partial\n", false, 1},
    };
    OutputBuffer out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        CommandOutput r = run_with_timeout({"sh", "-c", c.script}, c.timeout, out, &recorder);
        EXPECT_EQ(r.stdout_text, "");
        EXPECT_EQ(out.view(), c.text);
        ASSERT_FALSE(recorder.calls.empty() && c.complete);
        const bool complete = !recorder.calls.empty() && recorder.calls.back().second;
        EXPECT_EQ(complete, c.complete);
        if (complete) {
            EXPECT_EQ(recorder.calls.back().first, c.text);
        }
        // Each call hands a prefix of the text, longer than the one before.
        for (size_t i = 0; i < recorder.calls.size(); ++i) {
            EXPECT_EQ(c.text.compare(0, recorder.calls[i].first.size(), recorder.calls[i].first), 0);
            if (i > 0) {
                EXPECT_GE(recorder.calls[i].first.size(), recorder.calls[i - 1].first.size());
            }
        }
    }
}

// A command stopped while it runs closes its pipes too: that end is not
// its answer's end, so the consumer never gets a call that says complete.
TEST(RunWithTimeout, AStoppedCommandsOutputIsNeverComplete) {
    PipeWatch watch;
    watch.stop_on_input = true;
    watch.type_later(std::chrono::milliseconds(300));
    OutputBuffer out;
    Recorder recorder;
    {
        ScopedCommandWatch scoped(watch);
        CommandOutput r = run_with_timeout({"sh", "-c", "echo partial; sleep 30"}, 30, out, &recorder);
        EXPECT_EQ(r.exit_code, EXIT_INTERRUPTED);
    }
    EXPECT_EQ(out.view(), "partial\n");
    for (const auto& call : recorder.calls) EXPECT_FALSE(call.second) << call.first;
}

// A consumer that checks UTF-8 itself gets the bytes as read, the last
// call whatever they hold, and the runner checks them only when the
// consumer did not find them all valid.
TEST(RunWithTimeout, AConsumerThatChecksUtf8ItselfGetsTheBytesAsRead) {
    struct Checker : Recorder {
        bool found = false;
        bool checks_utf8() const override { return true; }
        bool found_valid_utf8() const override { return found; }
    };
    struct Case {
        const char* name;
        bool found;
        std::string text;  // in the buffer afterwards
    };
    const std::vector<Case> cases = {
        {"not found valid: checked and replaced", false,
         "a\xEF\xBF\xBD"
         "b"},
        {"found valid: left as it is", true,
         "a\xFF"
         "b"},
    };
    OutputBuffer out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Checker checker;
        checker.found = c.found;
        CommandOutput r = run_with_timeout({"printf", "a\\377b"}, 5, out, &checker);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(out.view(), c.text);
        ASSERT_FALSE(checker.calls.empty());
        EXPECT_EQ(checker.calls.back(), (std::pair<std::string, bool>{"a\xFF"
                                                                      "b",
                                                                      true}));
    }
}

// A consumer that lets text go reads a large answer through a small
// window: what it releases is dropped from the front, the next call's text
// begins after it, and the buffer keeps only the rest. A consumer that
// does not check UTF-8 itself cannot let text go (the runner still has to
// check it).
TEST(RunWithTimeout, AConsumerThatReleasesTextReadsThroughAWindow) {
    struct Window : OutputConsumer {
        bool checks = true;
        std::string seen;      // the text put together from what each call added
        size_t kept = 0;       // bytes of the last text still held back
        size_t most_held = 0;  // the longest text handed
        void take(std::string_view text, bool) override {
            if (text.size() < kept) throw std::runtime_error("text lost");
            seen.append(text.substr(kept));
            kept = text.size();
            most_held = std::max(most_held, text.size());
        }
        // Everything but the last 10 bytes.
        size_t release() override {
            const size_t n = kept > 10 ? kept - 10 : 0;
            kept -= n;
            return n;
        }
        bool checks_utf8() const override { return checks; }
        bool found_valid_utf8() const override { return true; }
    };
    const std::string script = "for i in 1 2 3 4 5 6 7 8; do head -c 1000000 /dev/zero | tr '\\0' $i; done";
    std::string whole;
    for (char c = '1'; c <= '8'; ++c) whole += std::string(1000000, c);
    OutputBuffer out;
    for (bool checks : {true, false}) {
        SCOPED_TRACE(checks ? "checks UTF-8 itself" : "leaves UTF-8 to the runner");
        Window window;
        window.checks = checks;
        CommandOutput r = run_with_timeout({"sh", "-c", script}, 10, out, &window);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(window.seen, whole);
        if (checks) {
            EXPECT_EQ(out.dropped() + out.size(), whole.size());
            EXPECT_EQ(out.view(), whole.substr(whole.size() - out.size()));
            EXPECT_LT(window.most_held, whole.size() / 2);
            EXPECT_LE(out.capacity(), size_t{4} << 20);
        } else {
            EXPECT_EQ(out.dropped(), 0u);
            EXPECT_EQ(out.view(), whole);
        }
    }
}

// A command that ended but left a process (in a session of its own) holding
// its pipes: what it wrote is read soon after it ended, and handed over as
// its whole answer, instead of waiting for the time-out.
TEST(RunWithTimeout, AnEndedCommandIsNotWaitedForThoughItsPipesStayOpen) {
    Recorder recorder;
    OutputBuffer out;
    std::chrono::steady_clock::duration took{};
    CommandOutput r;
    const pid_t orphan = pid_written_by([&](const std::string& path) {
        const auto start = std::chrono::steady_clock::now();
        r = run_with_timeout({"sh", "-c", "setsid sleep 60 & echo $! > " + path + "; echo answer; echo note >&2"}, 30,
                             out, &recorder);
        took = std::chrono::steady_clock::now() - start;
    });
    ASSERT_GT(orphan, 0);
    ::kill(orphan, SIGKILL);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(out.view(), "answer\n");
    EXPECT_EQ(r.stderr_text, "note\n");
    EXPECT_LT(took, std::chrono::seconds(10));
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(recorder.calls.back(), std::make_pair(std::string("answer\n"), true));
}

// The time-out and the watch bound the consumer's work too: a command that
// ended at once, whose answer the consumer is slow to take, is cut at the
// deadline (reported as timed out, not as its own exit) or by a key, and
// the consumer is told to stop.
TEST(RunWithTimeout, TheConsumersWorkIsCutByTheTimeOutAndTheWatch) {
    // Works on the whole answer until it is told to stop, for 5 s at most.
    struct Slow : Recorder {
        bool told_to_stop = false;
        void take(std::string_view text, bool complete) override {
            Recorder::take(text, complete);
            if (!complete) return;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!stopped() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            told_to_stop = stopped();
        }
    };
    struct Case {
        const char* name;
        bool key;  // a key that stops the command, 300 ms in
        int exit_code;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"the deadline", false, EXIT_TIMED_OUT, "printf timed out after 1s"},
        {"a key", true, EXIT_INTERRUPTED, "printf interrupted"},
    };
    OutputBuffer out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipeWatch watch;
        watch.stop_on_input = true;
        if (c.key) watch.type_later(std::chrono::milliseconds(300));
        Slow slow;
        CommandOutput r;
        {
            ScopedCommandWatch scoped(watch);
            r = run_with_timeout({"printf", "answer"}, c.key ? 30 : 1, out, &slow);
        }
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.stderr_text, c.reason);
        EXPECT_TRUE(slow.told_to_stop);
        ASSERT_FALSE(slow.calls.empty());
        EXPECT_EQ(slow.calls.back(), std::make_pair(std::string("answer"), true));
    }
}

// A consumer that throws is not called again; the command's result stands.
TEST(RunWithTimeout, AThrowingConsumerIsDropped) {
    struct Thrower : OutputConsumer {
        int calls = 0;
        void take(std::string_view, bool) override {
            ++calls;
            throw std::runtime_error("no");
        }
    } thrower;
    OutputBuffer out;
    CommandOutput r = run_with_timeout({"sh", "-c", "echo a; sleep 0.1; echo b"}, 5, out, &thrower);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(out.view(), "a\nb\n");
    EXPECT_EQ(thrower.calls, 1);
}

}  // namespace
}  // namespace kelvane
