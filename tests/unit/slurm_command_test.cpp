#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "slurm_api/command.h"

namespace kelvane {
namespace {

CommandOutput sh(const std::string& script, uint64_t timeout = 5) {
    return run_with_timeout({"sh", "-c", script}, timeout);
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
        {"invalid UTF-8 is replaced", "printf 'a\\377b\\300'; printf '\\355\\240\\200' >&2", 0,
         "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"standard input is empty", "cat; echo done", 0, "done\n", ""},
        {"no output at all", "true", 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandOutput r = sh(c.script);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.stdout_text, c.out);
        EXPECT_EQ(r.stderr_text, c.err);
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
    CommandOutput r = sh("head -c 4000000 /dev/zero | tr '\\0' o & "
                         "head -c 4000000 /dev/zero | tr '\\0' e >&2; wait",
                         30);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text.size(), 4000000u);
    EXPECT_EQ(r.stderr_text.size(), 4000000u);
    EXPECT_EQ(r.stdout_text.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(r.stderr_text.find_first_not_of('e'), std::string::npos);
}

}  // namespace
}  // namespace kelvane
