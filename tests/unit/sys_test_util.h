// Helpers of the system-layer tests: a private directory and a timer that
// keeps interrupting system calls.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace kelvane::sys::testing {

// A private directory, removed after each test.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelvane-sys-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path write(const std::string& name, const std::string& content) {
        std::ofstream(dir_ / name, std::ios::binary) << content;
        return dir_ / name;
    }
    std::filesystem::path dir_;
};

// SIGALRM every `interval_us` microseconds, with a handler installed
// without SA_RESTART, so that a blocked read or write returns EINTR (or a
// partial count) over and over. `fired()` tells that it did.
class InterruptingTimer {
public:
    explicit InterruptingTimer(long interval_us) {
        struct sigaction sa {};
        sa.sa_handler = [](int) { count().fetch_add(1); };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        ::sigaction(SIGALRM, &sa, &previous_);
        count().store(0);
        itimerval t{{0, interval_us}, {0, interval_us}};
        ::setitimer(ITIMER_REAL, &t, nullptr);
    }
    ~InterruptingTimer() {
        itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::sigaction(SIGALRM, &previous_, nullptr);
    }
    InterruptingTimer(const InterruptingTimer&) = delete;
    InterruptingTimer& operator=(const InterruptingTimer&) = delete;

    static int fired() { return count().load(); }
    // Keeps SIGALRM away from the calling thread (a helper thread), so that
    // it interrupts the thread under test.
    static void block_here() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGALRM);
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }

private:
    static std::atomic<int>& count() {
        static std::atomic<int> n{0};
        return n;
    }
    struct sigaction previous_ {};
};

}  // namespace kelvane::sys::testing
