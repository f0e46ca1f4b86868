// Terminal ownership: raw mode and the private modes, and restoring the
// terminal on every way out, crash paths included.
#include "tui/session.h"

#include <pthread.h>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "sys/io.h"
#include "sys/os_error.h"
#include "sys/subprocess.h"
#include "tui/input.h"

namespace kelvane::tui::session {

namespace {

constexpr size_t c_length(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

constexpr const char* SHOW_CURSOR = "\x1b[?25h";

// What every give-back writes: the give-back modes and the cursor shown
// again (the frames hide it).
constexpr size_t RESTORE_LENGTH = c_length(GIVE_BACK_SEQUENCE) + c_length(SHOW_CURSOR);
constexpr std::array<char, RESTORE_LENGTH> make_restore_bytes() {
    std::array<char, RESTORE_LENGTH> out{};
    size_t n = 0;
    for (const char* s : {GIVE_BACK_SEQUENCE, SHOW_CURSOR}) {
        for (size_t i = 0; s[i] != '\0'; ++i) out[n++] = s[i];
    }
    return out;
}
constexpr std::array<char, RESTORE_LENGTH> RESTORE_BYTES = make_restore_bytes();

// Signals whose default action ends the process: the terminal is given back
// before it ends. The real-time signals are added at run time.
// SIGPIPE and SIGXFSZ are not among them: they only report that a write
// failed, and the write returns that error (EPIPE, EFBIG) as well.
constexpr int RESTORE_SIGNALS[] = {SIGSEGV, SIGABRT, SIGBUS,  SIGFPE,  SIGILL,  SIGTERM,  SIGHUP,
                                   SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,  SIGVTALRM,
                                   SIGPROF, SIGSYS,  SIGTRAP, SIGIO,   SIGPWR,  SIGSTKFLT};

static_assert(std::atomic<bool>::is_always_lock_free, "the taken flag is read in signal handlers");

// Process-wide state. The signal handlers read only these plain values and
// the lock-free flags; everything is written before `g_taken` is set.
std::atomic<bool> g_taken{false};
// Set while the terminal is given back for a stop (SIGTSTP) and not yet
// taken again.
std::atomic<bool> g_suspended{false};
bool g_saved = false;
int g_saved_fd = -1;
struct termios g_original {};
struct termios g_raw {};
int g_in = 0;
int g_out = 1;
bool g_handlers_installed = false;
std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_action[NSIG];
alignas(16) char g_alt_stack[64 * 1024];

// Writes every byte, retrying on EINTR; async-signal-safe.
bool write_all(int fd, const char* data, size_t len) {
    return sys::write_all(fd, std::string_view(data, len)).has_value();
}

void make_raw(struct termios& t) {
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// Cooked mode and the restore bytes, from a signal handler or a crash path:
// only tcsetattr and write.
void restore_now() {
    if (g_saved) ::tcsetattr(g_in, TCSANOW, &g_original);
    write_all(g_out, RESTORE_BYTES.data(), RESTORE_BYTES.size());
}

// Raw mode and the take sequence again, from a signal handler, and a
// wake-up for the input reader so that the whole screen is drawn anew.
void take_again_now() {
    ::tcsetattr(g_in, TCSANOW, &g_raw);
    write_all(g_out, TAKE_SEQUENCE, c_length(TAKE_SEQUENCE));
    notify_resumed();
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    // A command under way ends with the program, whatever it started.
    sys::kill_running_groups();
    emergency_restore();
    // Hand the signal to whatever was installed before (the default action
    // in the plain program). A fault raised by the processor happens again
    // when this handler returns; a signal sent by a process is raised anew.
    ::sigaction(sig, &g_previous_action[sig], nullptr);
    const bool sent = info == nullptr || info->si_code <= 0;
    if (sent || sig == SIGTERM || sig == SIGHUP || sig == SIGABRT) ::raise(sig);
}

// SIGTSTP: the terminal is given back, the process stops with the default
// action, and on going on the terminal is taken again (here, when the stop
// was discarded because no shell waits for the process group; else by the
// SIGCONT handler, which runs first).
void on_stop(int) {
    const int saved_errno = errno;
    if (g_taken.load()) {
        restore_now();
        g_suspended.store(true);
    }
    struct sigaction stop {};
    struct sigaction mine {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, &mine);
    sigset_t tstp, before;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &tstp, &before);
    ::raise(SIGTSTP);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGTSTP, &mine, nullptr);
    if (g_suspended.exchange(false) && g_taken.load()) take_again_now();
    errno = saved_errno;
}

// SIGCONT: a stopped process goes on; an owned terminal is taken again,
// whoever stopped the process (SIGTSTP or SIGSTOP).
void on_continue(int) {
    const int saved_errno = errno;
    g_suspended.store(false);
    if (g_taken.load()) take_again_now();
    errno = saved_errno;
}

// SIGPIPE and SIGXFSZ do nothing, so that a write to a closed pipe fails
// with EPIPE and one past the file size limit with EFBIG, and the caller
// reports it. A handler rather than SIG_IGN: children get the default
// action back.
void on_failed_write(int) {}

[[noreturn]] void on_terminate() {
    emergency_restore();
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

void restore_at_exit() { emergency_restore(); }

// The current action of `sig`; none when it cannot be read or the parent
// set the signal to be ignored (nohup): such a signal stays ignored.
std::optional<struct sigaction> replaceable_action(int sig) {
    struct sigaction previous {};
    if (::sigaction(sig, nullptr, &previous) != 0) return std::nullopt;
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) return std::nullopt;
    return previous;
}

void install(int sig, void (*handler)(int)) {
    if (!replaceable_action(sig)) return;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
}

void install_restore_handler(int sig) {
    const auto previous = replaceable_action(sig);
    if (!previous) return;
    g_previous_action[sig] = *previous;
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    // sa_flags is an int bit mask; SA_RESETHAND is its sign bit.
    sa.sa_flags = static_cast<int>(SA_SIGINFO | SA_RESETHAND | SA_NODEFER | SA_ONSTACK);
    ::sigaction(sig, &sa, nullptr);
}

void install_handlers() {
    if (g_handlers_installed) return;
    g_handlers_installed = true;
    g_previous_terminate = std::set_terminate(on_terminate);
    std::atexit(restore_at_exit);

    // An alternate stack lets the SIGSEGV handler run after a stack overflow.
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t alt{};
        alt.ss_sp = g_alt_stack;
        alt.ss_size = sizeof g_alt_stack;
        ::sigaltstack(&alt, nullptr);
    }
    for (const int sig : RESTORE_SIGNALS) install_restore_handler(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install_restore_handler(sig);
    report_failed_writes();
    install(SIGTSTP, on_stop);
    install(SIGCONT, on_continue);
}

}  // namespace

void report_failed_writes() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    install(SIGPIPE, on_failed_write);
    install(SIGXFSZ, on_failed_write);
}

Result<void> take(int in_fd, int out_fd) {
    if (g_taken.load()) return {};
    struct termios current {};
    if (::tcgetattr(in_fd, &current) != 0) return failure(sys::error_text("Failed to read the terminal mode", errno));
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
    g_raw = raw;
    if (::tcsetattr(in_fd, TCSANOW, &raw) != 0) return failure(sys::error_text("Failed to enable raw mode", errno));
    g_taken.store(true);
    std::fflush(stdout);
    if (!write_all(out_fd, TAKE_SEQUENCE, c_length(TAKE_SEQUENCE))) {
        return failure(sys::error_text("Failed to write to the terminal", errno));
    }
    return {};
}

Result<void> give_back() {
    if (!g_taken.load()) return {};
    Result<void> result;
    if (::tcsetattr(g_in, TCSANOW, &g_original) != 0)
        result = failure(sys::error_text("Failed to disable raw mode", errno));
    std::fflush(stdout);
    if (!write_all(g_out, RESTORE_BYTES.data(), RESTORE_BYTES.size()) && result) {
        result = failure(sys::error_text("Failed to write to the terminal", errno));
    }
    g_taken.store(false);
    return result;
}

Result<void> set_mouse_capture(bool on) {
    const char* seq = on ? MOUSE_ON : MOUSE_OFF;
    std::fflush(stdout);
    if (!write_all(g_out, seq, c_length(seq)))
        return failure(sys::error_text("Failed to write to the terminal", errno));
    return {};
}

bool is_taken() { return g_taken.load(); }

void emergency_restore() noexcept {
    if (!g_taken.exchange(false)) return;
    restore_now();
}

}  // namespace kelvane::tui::session
