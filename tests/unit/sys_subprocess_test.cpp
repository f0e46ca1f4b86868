// Child processes: exit codes and signals, spawn errors, process groups,
// captured output and the signals the child starts with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sys/io.h"
#include "sys/subprocess.h"

namespace kelvane::sys {

void PrintTo(const ExitStatus& s, std::ostream* os) {
    *os << (s.exited ? "exited " + std::to_string(s.code) : "signal " + std::to_string(s.signal));
}

namespace {

using Clock = std::chrono::steady_clock;

// What a pipe delivers until end of file; none when end of file has not
// come within `limit` (something still holds the write end).
std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds limit) {
    std::string out;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const auto n = read_some(fd, buf);
        if (!n && n.error() == EAGAIN) continue;
        if (!n || *n == 0) return out;
        out.append(buf, *n);
    }
    return std::nullopt;
}

// How the child ended, asked with try_wait until `limit` has passed; none
// while it still runs (or when reaping fails, which fails the test).
std::optional<ExitStatus> ended_within(Subprocess& child, std::chrono::seconds limit) {
    for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
        const auto r = child.try_wait();
        EXPECT_TRUE(r) << r.error();
        if (!r || *r) return r.value_or(std::nullopt);
    }
    return std::nullopt;
}

ExitStatus exited(int code) { return ExitStatus{true, code, 0}; }
ExitStatus killed(int sig) { return ExitStatus{false, 0, sig}; }

TEST(Subprocess, EndsAndFailures) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::optional<ExitStatus> status;  // how it ended
        int spawn_error;                   // else why it did not start
    };
    const Case cases[] = {
        {"success", {"true"}, exited(0), 0},
        {"exit code", {"sh", "-c", "exit 3"}, exited(3), 0},
        {"high exit code", {"sh", "-c", "exit 255"}, exited(255), 0},
        {"killed by a signal", {"sh", "-c", "kill -TERM $$"}, killed(SIGTERM), 0},
        {"arguments are not shell words", {"sh", "-c", "exit $#", "zero", "a b", "$HOME"}, exited(2), 0},
        {"not found on PATH", {"kelvane-no-such-program"}, std::nullopt, ENOENT},
        {"not found by path", {"/nonexistent/prog"}, std::nullopt, ENOENT},
        {"not executable", {"/etc/passwd"}, std::nullopt, EACCES},
        {"empty argument vector", {}, std::nullopt, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = Subprocess::spawn(c.argv);
        if (!c.status) {
            ASSERT_FALSE(child);
            EXPECT_EQ(child.error(), c.spawn_error);
            continue;
        }
        ASSERT_TRUE(child) << child.error();
        const auto status = child->wait();
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(*status, *c.status);
        // Reaped once only.
        EXPECT_FALSE(child->wait());
    }
}

TEST(Subprocess, CapturesOutputAndClosesStdin) {
    auto child =
        Subprocess::spawn({"sh", "-c", "if read line; then echo \"read $line\"; else echo eof; fi; echo oops >&2"},
                          {.capture_output = true});
    ASSERT_TRUE(child) << child.error();
    const auto out = read_to_end(child->stdout_pipe().get(), std::chrono::seconds(10));
    const auto err = read_to_end(child->stderr_pipe().get(), std::chrono::seconds(10));
    EXPECT_EQ(out, "eof\n");
    EXPECT_EQ(err, "oops\n");
    EXPECT_EQ(child->wait(), exited(0));
}

TEST(Subprocess, TryWaitWhileRunningThenEnded) {
    auto child = Subprocess::spawn({"sleep", "30"});
    ASSERT_TRUE(child) << child.error();
    auto running = child->try_wait();
    ASSERT_TRUE(running);
    EXPECT_EQ(*running, std::nullopt);
    child->kill(SIGKILL);
    EXPECT_EQ(ended_within(*child, std::chrono::seconds(10)), killed(SIGKILL));
}

TEST(Subprocess, ProcessGroup) {
    struct Case {
        bool own_group;
    };
    for (const Case& c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.own_group);
        auto child = Subprocess::spawn({"sleep", "30"}, {.own_process_group = c.own_group});
        ASSERT_TRUE(child) << child.error();
        EXPECT_EQ(::getpgid(child->pid()), c.own_group ? child->pid() : ::getpgrp());
        child->kill(SIGKILL);
        EXPECT_EQ(child->wait(), killed(SIGKILL));
    }
}

TEST(Subprocess, KillTakesTheWholeGroup) {
    // The grandchild holds the output pipe open: end of file comes only
    // when it is gone too.
    auto child = Subprocess::spawn({"sh", "-c", "sleep 60 & echo started; wait"}, {.capture_output = true});
    ASSERT_TRUE(child) << child.error();
    char buf[16];
    pollfd p{child->stdout_pipe().get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_TRUE(read_some(child->stdout_pipe().get(), buf));
    child->kill(SIGKILL);
    EXPECT_EQ(child->wait(), killed(SIGKILL));
    EXPECT_EQ(read_to_end(child->stdout_pipe().get(), std::chrono::seconds(5)), "");
}

TEST(Subprocess, CapturedPipesOfTheSizeAsked) {
    // 256 KiB, four times the usual size, is within what an unprivileged
    // process may ask for.
    constexpr int ASKED = 256 << 10;
    auto child = Subprocess::spawn({"true"}, {.capture_output = true, .pipe_size = ASKED});
    ASSERT_TRUE(child) << child.error();
    for (const UniqueFd* fd : {&child->stdout_pipe(), &child->stderr_pipe()}) {
        EXPECT_GE(::fcntl(fd->get(), F_GETPIPE_SZ), ASKED);
    }
    EXPECT_EQ(child->wait(), exited(0));
}

// A child that moved itself into another process group leaves its own
// group empty: the kill must still reach it, or waiting for it hangs.
TEST(Subprocess, KillReachesAChildThatLeftItsGroup) {
    const std::string script = "$| = 1; setpgrp(0, $ARGV[0]) or die; print \"moved\\n\"; sleep 30";
    auto child = Subprocess::spawn({"perl", "-e", script, std::to_string(::getpgrp())}, {.capture_output = true});
    ASSERT_TRUE(child) << child.error();
    pollfd p{child->stdout_pipe().get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_EQ(::getpgid(child->pid()), ::getpgrp());
    child->kill(SIGKILL);
    EXPECT_EQ(ended_within(*child, std::chrono::seconds(5)), killed(SIGKILL));
}

TEST(Subprocess, DroppingARunningChildKillsIt) {
    UniqueFd out;
    {
        auto child = Subprocess::spawn({"sleep", "60"}, {.capture_output = true});
        ASSERT_TRUE(child) << child.error();
        out = std::move(child->stdout_pipe());
    }
    EXPECT_EQ(read_to_end(out.get(), std::chrono::seconds(5)), "");
}

TEST(Subprocess, SignalsTheChildStartsWith) {
    // This process ignores SIGINT (as while an interactive session runs);
    // the child gets the default action back only when asked.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &previous);
    struct Case {
        const char* name;
        SpawnOptions options;
        ExitStatus want;
    };
    const Case cases[] = {
        {"all reset", {.reset_all_signals = true}, killed(SIGINT)},
        {"SIGINT reset", {.reset_all_signals = false, .default_signals = {SIGINT}}, killed(SIGINT)},
        {"inherited", {.reset_all_signals = false}, exited(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = Subprocess::spawn({"sh", "-c", "kill -INT $$; exit 0"}, c.options);
        ASSERT_TRUE(child) << child.error();
        EXPECT_EQ(child->wait(), c.want);
    }
    ::sigaction(SIGINT, &previous, nullptr);
}

}  // namespace
}  // namespace kelvane::sys
