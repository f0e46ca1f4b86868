// The full-screen run: taking the terminal, the event loop, the refresh
// timers and the hand-off to an interactive srun session.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app.h"
#include "config/config.h"
#include "slurm_api/backend.h"
#include "slurm_api/command.h"
#include "sys/result.h"
#include "tui/input.h"
#include "tui/terminal.h"

namespace kelvane {

// Runs until the user quits, or fails with the text of a terminal failure.
Result<void> run_app(std::unique_ptr<SlurmBackend> backend, RunConfig config, const std::optional<std::string>& file);

namespace srun_outcome {
struct Exited {
    int code;
};
struct Signalled {};
struct SpawnFailed {
    std::string error;
};
struct TerminalError {
    std::string error;
};
}  // namespace srun_outcome
using SrunOutcome =
    std::variant<srun_outcome::Exited, srun_outcome::Signalled, srun_outcome::SpawnFailed, srun_outcome::TerminalError>;

// Gives the terminal back, runs the program (args[0]) with the terminal and
// SIGINT ignored by this process, then takes the terminal again and clears
// the screen.
SrunOutcome run_interactive_srun(tui::Terminal& terminal, const std::vector<std::string>& args);

// The status text for an outcome (none for a terminal error).
std::optional<std::string> srun_status(const SrunOutcome& outcome);

// What is printed before an interactive session starts: the argument list
// (every control character replaced, as on the screen) and how to return.
std::string srun_banner(const std::vector<std::string>& args);

// What a session that exited with a non-zero code leaves under its last
// lines until a key is pressed.
std::string srun_failed_prompt(int code);

// Seconds `hostname` may take at start before the label falls back.
inline constexpr uint64_t HOSTNAME_TIMEOUT_SECS = 5;

// The trimmed standard output of `hostname` (its exit status not looked
// at), or "unknown" when it cannot run or is still running after
// `timeout_secs` seconds.
std::string host_label_from_hostname(uint64_t timeout_secs);

// When each tab's data was last refreshed (by the timers), and when the
// log was last reloaded. One time per entry of the tab table, so a tab
// added there has its own.
struct RefreshTimers {
    explicit RefreshTimers(Clock::time_point start = {});
    std::vector<Clock::time_point> last_refresh;  // by current_view_index
    Clock::time_point last_log;
};

// The end of a loop pass at `now`: the current tab's timed refresh (an
// interval after that tab's last one ended, so a tab shown late refreshes
// at once), the inspector's log reload, and the backend's pending error as
// the status.
void run_timers(App& app, RefreshTimers& timers, Clock::time_point now);
// The backend's pending error, if any, as the status for ERROR_STATUS_SECS.
void show_backend_error(App& app);

// What the footer says while the current tab refreshes: "Refreshing jobs…".
std::string refresh_label(const App& app);

// Sets app.busy while it lives (the text before comes back afterwards).
class BusyLabel {
public:
    BusyLabel(App& app, std::string text);
    ~BusyLabel();
    BusyLabel(const BusyLabel&) = delete;
    BusyLabel& operator=(const BusyLabel&) = delete;

private:
    App& app_;
    std::optional<std::string> previous_;
};

// The terminal while a Slurm command runs: what is typed is read into a
// queue, handled after the command in order; Ctrl-C stops the command and
// quits; "q" (where it would quit) quits once the command has ended, no
// further command starting. A command still running after a moment gets
// its busy text drawn (app.busy, or "Waiting for {program}…").
class KeyWatch final : public CommandWatch {
public:
    KeyWatch(App& app, tui::InputReader& input, int fd, std::function<void()> draw)
        : app_(app), input_(input), fd_(fd), draw_(std::move(draw)) {}

    int fd() const override { return failed_ ? -1 : fd_; }
    bool input_ready() override;
    bool stopping() const override { return app_.quit; }
    void slow(const std::vector<std::string>& argv) override;

    // The events read while commands ran, oldest first.
    std::deque<tui::Event>& queued() { return queued_; }

private:
    App& app_;
    tui::InputReader& input_;
    int fd_;
    std::function<void()> draw_;
    std::deque<tui::Event> queued_;
    bool failed_ = false;  // reading failed: the loop's next read reports it
};

// The timed-refresh interval of the current tab (5 s on Submit).
double tab_interval(const App& app);
// The interval of the current tab's second timer while it runs: the
// inspector's log reload when it shows its Logs section.
std::optional<double> log_interval(const App& app);

}  // namespace kelvane
