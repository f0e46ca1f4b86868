#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tui/session.h"

namespace kelvane::tui {
namespace {

const std::string SHOW_CURSOR = "\x1b[?25h";

// Under AddressSanitizer the sanitizer's own handler takes a fault signal
// after ours has restored the terminal, and ends the process with its
// report and exit status 1 instead of the signal.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// A pseudo-terminal pair with the slave side's original mode.
class Pty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(::tcgetattr(slave_, &original_), 0);
    }
    void TearDown() override {
        (void)session::give_back();
        ::close(master_);
        ::close(slave_);
    }

    // Everything the terminal received: waits for at least `want` bytes (at
    // most two seconds), then collects whatever else follows promptly.
    std::string read_output(size_t want) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            const bool enough = out.size() >= want;
            if (!enough && std::chrono::steady_clock::now() >= deadline) break;
            struct pollfd p = {master_, POLLIN, 0};
            if (::poll(&p, 1, enough ? 50 : 100) <= 0) {
                if (enough) break;
                continue;
            }
            char buf[512];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        return out;
    }

    void expect_original_mode() {
        struct termios now {};
        ASSERT_EQ(::tcgetattr(slave_, &now), 0);
        EXPECT_EQ(now.c_iflag, original_.c_iflag);
        EXPECT_EQ(now.c_oflag, original_.c_oflag);
        EXPECT_EQ(now.c_cflag, original_.c_cflag);
        EXPECT_EQ(now.c_lflag, original_.c_lflag);
        EXPECT_EQ(std::memcmp(now.c_cc, original_.c_cc, sizeof now.c_cc), 0);
    }

    int master_ = -1, slave_ = -1;
    struct termios original_ {};
};

TEST_F(Pty, TakeSetsRawModeAndWritesTheTakeSequence) {
    ASSERT_TRUE(session::take(slave_, slave_));
    EXPECT_TRUE(session::is_taken());
    EXPECT_EQ(read_output(std::strlen(TAKE_SEQUENCE)), TAKE_SEQUENCE);

    struct termios raw {};
    ASSERT_EQ(::tcgetattr(slave_, &raw), 0);
    struct Flag {
        const char* name;
        tcflag_t value;
        tcflag_t bit;
    };
    const std::vector<Flag> cleared = {
        {"ECHO", raw.c_lflag, ECHO},     {"ICANON", raw.c_lflag, ICANON}, {"ISIG", raw.c_lflag, ISIG},
        {"IEXTEN", raw.c_lflag, IEXTEN}, {"IXON", raw.c_iflag, IXON},     {"ICRNL", raw.c_iflag, ICRNL},
        {"OPOST", raw.c_oflag, OPOST},   {"PARENB", raw.c_cflag, PARENB},
    };
    for (const auto& f : cleared) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.value & f.bit, 0u);
    }
    EXPECT_EQ(raw.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(raw.c_cc[VMIN], 1);

    // Taking again while taken changes nothing and writes nothing.
    ASSERT_TRUE(session::take(slave_, slave_));
    EXPECT_EQ(read_output(0), "");
}

TEST_F(Pty, GiveBackRestoresTheModeOnceAndWritesTheGiveBackSequence) {
    ASSERT_TRUE(session::take(slave_, slave_));
    read_output(std::strlen(TAKE_SEQUENCE));

    ASSERT_TRUE(session::give_back());
    EXPECT_FALSE(session::is_taken());
    EXPECT_EQ(read_output(std::strlen(GIVE_BACK_SEQUENCE)), GIVE_BACK_SEQUENCE + SHOW_CURSOR);
    expect_original_mode();

    ASSERT_TRUE(session::give_back());
    EXPECT_EQ(read_output(0), "");
    session::emergency_restore();
    EXPECT_EQ(read_output(0), "");
}

TEST_F(Pty, HandOffAndTakeAgain) {
    ASSERT_TRUE(session::take(slave_, slave_));
    ASSERT_TRUE(session::set_mouse_capture(false));
    ASSERT_TRUE(session::set_mouse_capture(true));
    ASSERT_TRUE(session::give_back());
    ASSERT_TRUE(session::take(slave_, slave_));
    ASSERT_TRUE(session::give_back());
    const std::string want = std::string(TAKE_SEQUENCE) + MOUSE_OFF + MOUSE_ON + GIVE_BACK_SEQUENCE + SHOW_CURSOR +
                             TAKE_SEQUENCE + GIVE_BACK_SEQUENCE + SHOW_CURSOR;
    EXPECT_EQ(read_output(want.size()), want);
    expect_original_mode();
}

// A child takes the terminal and then ends in one of the ways the program
// can end without giving it back itself; the terminal must come back all
// the same.
TEST_F(Pty, EveryWayOutOfAChildRestoresTheTerminal) {
    struct Case {
        const char* name;
        std::function<void()> end;  // run in the child after the take
        int kill_with;              // sent by the parent instead (0: none)
        int signal;                 // the signal the child dies of (0: exits)
        int exit_code;
    };
    const std::vector<Case> cases = {
        {"raised SIGSEGV", [] { ::raise(SIGSEGV); }, 0, SIGSEGV, 0},
        {"write to a read-only page",
         [] {
             void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             *static_cast<volatile char*>(page) = 1;
         },
         0, SIGSEGV, 0},
        {"abort", [] { std::abort(); }, 0, SIGABRT, 0},
        {"uncaught exception", [] { std::thread([] { throw std::runtime_error("boom"); }).join(); }, 0, SIGABRT, 0},
        {"raised SIGFPE", [] { ::raise(SIGFPE); }, 0, SIGFPE, 0},
        {"SIGTERM from outside", [] { ::pause(); }, SIGTERM, SIGTERM, 0},
        {"SIGHUP from outside", [] { ::pause(); }, SIGHUP, SIGHUP, 0},
        {"exit without giving back", [] { std::exit(3); }, 0, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &original_), 0);  // a failed case must not leak into the next
        int sync[2];
        ASSERT_EQ(::pipe(sync), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            struct rlimit no_core = {0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);  // keeps the terminate handler's report out of the test log
            if (!session::take(slave_, slave_)) ::_exit(100);
            if (::write(sync[1], "r", 1) != 1) ::_exit(101);
            c.end();
            ::_exit(102);
        }
        ::close(sync[1]);
        char ready = 0;
        EXPECT_EQ(::read(sync[0], &ready, 1), 1);
        ::close(sync[0]);
        if (c.kill_with != 0) ::kill(pid, c.kill_with);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (c.signal != 0) {
            const bool sanitizer_exit = SANITIZED && WIFEXITED(status) && WEXITSTATUS(status) == 1;
            if (!sanitizer_exit) {
                ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
                EXPECT_EQ(WTERMSIG(status), c.signal);
            }
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
            EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
        }
        const std::string want = std::string(TAKE_SEQUENCE) + GIVE_BACK_SEQUENCE + SHOW_CURSOR;
        EXPECT_EQ(read_output(want.size()), want);
        expect_original_mode();
    }
}

}  // namespace
}  // namespace kelvane::tui
