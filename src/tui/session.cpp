// Terminal ownership: raw mode and the private modes, and restoring the
// terminal on every way out, crash paths included.
#include "tui/session.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace kelvane::tui::session {

namespace {

constexpr size_t c_length(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

constexpr const char* SHOW_CURSOR = "\x1b[?25h";

// What a crash path writes: the give-back modes and the cursor shown again.
constexpr size_t EMERGENCY_LENGTH = c_length(GIVE_BACK_SEQUENCE) + c_length(SHOW_CURSOR);
constexpr std::array<char, EMERGENCY_LENGTH> make_emergency_bytes() {
    std::array<char, EMERGENCY_LENGTH> out{};
    size_t n = 0;
    for (const char* s : {GIVE_BACK_SEQUENCE, SHOW_CURSOR}) {
        for (size_t i = 0; s[i] != '\0'; ++i) out[n++] = s[i];
    }
    return out;
}
constexpr std::array<char, EMERGENCY_LENGTH> EMERGENCY_BYTES = make_emergency_bytes();

// Signals after which the terminal is given back before the process ends.
constexpr int RESTORE_SIGNALS[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGHUP};

static_assert(std::atomic<bool>::is_always_lock_free, "the taken flag is read in signal handlers");

// Process-wide state. The signal handlers read only these plain values and
// the lock-free flag; everything is written before `g_taken` is set.
std::atomic<bool> g_taken{false};
bool g_saved = false;
int g_saved_fd = -1;
struct termios g_original {};
int g_in = 0;
int g_out = 1;
bool g_handlers_installed = false;
std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_action[NSIG];
alignas(16) char g_alt_stack[64 * 1024];

// Writes every byte, retrying on EINTR; async-signal-safe.
bool write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= size_t(n);
    }
    return true;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void make_raw(struct termios& t) {
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    emergency_restore();
    // Hand the signal to whatever was installed before (the default action
    // in the plain program). A fault raised by the processor happens again
    // when this handler returns; a signal sent by a process is raised anew.
    ::sigaction(sig, &g_previous_action[sig], nullptr);
    const bool sent = info == nullptr || info->si_code <= 0;
    if (sent || sig == SIGTERM || sig == SIGHUP || sig == SIGABRT) ::raise(sig);
}

[[noreturn]] void on_terminate() {
    emergency_restore();
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

void restore_at_exit() { emergency_restore(); }

void install_handlers() {
    if (g_handlers_installed) return;
    g_handlers_installed = true;
    g_previous_terminate = std::set_terminate(on_terminate);
    std::atexit(restore_at_exit);

    // An alternate stack lets the SIGSEGV handler run after a stack overflow.
    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t alt {};
        alt.ss_sp = g_alt_stack;
        alt.ss_size = sizeof g_alt_stack;
        ::sigaltstack(&alt, nullptr);
    }
    for (const int sig : RESTORE_SIGNALS) {
        struct sigaction previous {};
        if (::sigaction(sig, nullptr, &previous) != 0) continue;
        // A signal the parent set to be ignored (nohup) stays ignored.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
        g_previous_action[sig] = previous;
        struct sigaction sa {};
        sa.sa_sigaction = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
        ::sigaction(sig, &sa, nullptr);
    }
}

}  // namespace

std::optional<std::string> take(int in_fd, int out_fd) {
    if (g_taken.load()) return std::nullopt;
    struct termios current {};
    if (::tcgetattr(in_fd, &current) != 0) return errno_text("Failed to read the terminal mode");
    // The mode found at the first take is the one every give-back restores.
    if (!g_saved || g_saved_fd != in_fd) {
        g_original = current;
        g_saved = true;
        g_saved_fd = in_fd;
    }
    g_in = in_fd;
    g_out = out_fd;
    install_handlers();

    struct termios raw = g_original;
    make_raw(raw);
    if (::tcsetattr(in_fd, TCSANOW, &raw) != 0) return errno_text("Failed to enable raw mode");
    g_taken.store(true);
    std::fflush(stdout);
    if (!write_all(out_fd, TAKE_SEQUENCE, c_length(TAKE_SEQUENCE))) {
        return errno_text("Failed to write to the terminal");
    }
    return std::nullopt;
}

std::optional<std::string> give_back() {
    if (!g_taken.load()) return std::nullopt;
    std::optional<std::string> error;
    if (::tcsetattr(g_in, TCSANOW, &g_original) != 0) error = errno_text("Failed to disable raw mode");
    std::fflush(stdout);
    if (!write_all(g_out, GIVE_BACK_SEQUENCE, c_length(GIVE_BACK_SEQUENCE)) && !error) {
        error = errno_text("Failed to write to the terminal");
    }
    g_taken.store(false);
    return error;
}

std::optional<std::string> set_mouse_capture(bool on) {
    const char* seq = on ? MOUSE_ON : MOUSE_OFF;
    std::fflush(stdout);
    if (!write_all(g_out, seq, c_length(seq))) return errno_text("Failed to write to the terminal");
    return std::nullopt;
}

bool is_taken() { return g_taken.load(); }

void emergency_restore() noexcept {
    if (!g_taken.exchange(false)) return;
    if (g_saved) ::tcsetattr(g_in, TCSANOW, &g_original);
    write_all(g_out, EMERGENCY_BYTES.data(), EMERGENCY_BYTES.size());
}

}  // namespace kelvane::tui::session
