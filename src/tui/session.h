// Owning the terminal: raw mode, alternate screen, mouse capture,
// bracketed paste and focus reporting, and giving it all back on every way
// out (normal return, exception, std::terminate, every signal that ends the
// process) and while the process is stopped.
#pragma once
#include <optional>
#include <string>

#include "sys/result.h"

namespace kelvane::tui {

// Exact sequences of the private modes.
inline constexpr const char* MOUSE_ON = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
inline constexpr const char* MOUSE_OFF = "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
// After raw mode on: 1049 set, mouse on, 2004 set, 1004 set.
inline constexpr const char* TAKE_SEQUENCE =
    "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h\x1b[?2004h\x1b[?1004h";
// After raw mode off: 1049 reset, mouse off, 2004 reset, 1004 reset.
inline constexpr const char* GIVE_BACK_SEQUENCE =
    "\x1b[?1049l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?2004l\x1b[?1004l";

// Process-wide terminal ownership on a file descriptor pair (stdin for
// termios, stdout for output). The operations fail with an error text.
namespace session {

// Raw mode on (termios saved the first time), then TAKE_SEQUENCE, flushed.
// Also installs (once) the restore handlers: std::set_terminate, atexit,
// and every signal whose default action ends the process (faults, SIGTERM,
// SIGHUP, SIGINT sent by kill, SIGQUIT, SIGUSR1/2, SIGALRM, the CPU and file
// size limits, the timers, SIGSYS, SIGTRAP, SIGIO, SIGPWR and the real-time
// signals): write the prepared give-back bytes and the cursor-show sequence,
// tcsetattr, then the signal's previous action. SIGPIPE gets a handler that
// does nothing, so a write to a closed pipe fails with EPIPE. SIGTSTP gives
// the terminal back and stops the process; SIGCONT takes the terminal again
// (raw mode, TAKE_SEQUENCE) and wakes the input reader with a Resumed event
// so that the screen is drawn anew. A signal the parent set to be ignored
// stays ignored. The handlers only call write, tcsetattr, sigaction,
// pthread_sigmask and raise.
Result<void> take(int in_fd = 0, int out_fd = 1);
// Raw mode off, then GIVE_BACK_SEQUENCE and the cursor shown (ESC [ ? 25 h),
// flushed. Idempotent: does nothing when the terminal is not taken.
Result<void> give_back();
// Writes MOUSE_ON / MOUSE_OFF and flushes.
Result<void> set_mouse_capture(bool on);
bool is_taken();
// Best-effort restore for crash paths: only write(2) and tcsetattr.
void emergency_restore() noexcept;

}  // namespace session
}  // namespace kelvane::tui
