#include "app/run.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/tab_views.h"
#include "slurm_api/command.h"
#include "slurm_api/real_slurm.h"
#include "sys/os_error.h"
#include "sys/subprocess.h"
#include "tabs/composer/composer_form.h"
#include "text/text.h"
#include "tui/input.h"
#include "tui/session.h"

namespace kelvane {
namespace {

using Seconds = std::chrono::duration<double>;

double since(Clock::time_point t, Clock::time_point now) { return Seconds(now - t).count(); }

// Shows `prompt` and waits for one key on the terminal (Ctrl-C counts as
// one); returns at once when standard input is no terminal or at its end.
void wait_for_a_key(const std::string& prompt) {
    std::fwrite(prompt.data(), 1, prompt.size(), stdout);
    std::fflush(stdout);
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios one_key = saved;
    one_key.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG);
    one_key.c_cc[VMIN] = 1;
    one_key.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &one_key) != 0) return;
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
    // Whatever else the key sent (an escape sequence) is not kelvane's.
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

// The loop's state outside App.
struct Loop {
    App& app;
    tui::Terminal& terminal;
    tui::InputReader& input;
    KeyWatch& watch;
    Clock::time_point last_tick;
    RefreshTimers timers;
    bool mouse_captured = true;

    Result<void> pass();
    Result<void> draw();
    // The next event: one read while a command ran, else one awaited
    // until the tick is due.
    std::variant<std::monostate, tui::Event, std::string> next_event();
};

Result<void> Loop::draw() {
    if (auto drawn = terminal.draw([this](tui::Frame& f) { draw_app(app, f); }); !drawn) return drawn;
    return {};
}

std::variant<std::monostate, tui::Event, std::string> Loop::next_event() {
    if (!watch.queued().empty()) {
        tui::Event event = std::move(watch.queued().front());
        watch.queued().pop_front();
        return event;
    }
    double waited = since(last_tick, Clock::now());
    auto timeout = std::chrono::milliseconds(waited >= 0.25 ? 0 : int64_t((0.25 - waited) * 1000.0 + 0.5));
    return input.poll(timeout);
}

Result<void> Loop::pass() {
    const auto frees_mouse = current_view(app).frees_mouse;
    bool want_mouse = !(frees_mouse && frees_mouse(app));
    if (want_mouse != mouse_captured) {
        if (auto set = tui::session::set_mouse_capture(want_mouse); !set) return set;
        mouse_captured = want_mouse;
    }
    if (auto drawn = draw(); !drawn) return drawn;

    auto polled = next_event();
    if (const auto* err = std::get_if<std::string>(&polled)) return failure(*err);
    if (const auto* event = std::get_if<tui::Event>(&polled)) {
        if (std::holds_alternative<tui::Resumed>(*event)) {
            // Taken again after a stop: mouse capture is on, the screen unknown.
            mouse_captured = true;
            app.clear_requested = true;
        } else {
            handle_event(app, *event);
        }
    }

    if (app.clear_requested) {
        if (auto cleared = terminal.clear(); !cleared) return cleared;
        app.clear_requested = false;
    }
    Clock::time_point now = Clock::now();
    if (since(last_tick, now) >= 0.25) last_tick = now;

    if (app.pending_srun) {
        std::vector<std::string> args = std::move(*app.pending_srun);
        app.pending_srun.reset();
        SrunOutcome outcome = run_interactive_srun(terminal, args);
        if (const auto* err = std::get_if<srun_outcome::TerminalError>(&outcome)) return failure(err->error);
        set_status(app, *srun_status(outcome), STATUS_SECS);
        mouse_captured = true;
        BusyLabel busy(app, "Refreshing\xE2\x80\xA6");
        if (auto drawn = draw(); !drawn) return drawn;
        refresh_all(app);
    }

    // Quitting runs nothing more; keys typed while a command ran are
    // handled before the next timed refresh starts.
    if (app.quit) return {};
    if (watch.queued().empty()) run_timers(app, timers, Clock::now());
    else show_backend_error(app);
    return {};
}

bool is_ctrl_c(tui::KeyEvent key) {
    if ((key.modifiers & tui::KMOD_SUPER) && !(key.modifiers & tui::KMOD_CONTROL)) key.modifiers |= tui::KMOD_CONTROL;
    return key.is_char('c') && (key.modifiers & tui::KMOD_CONTROL) && key.kind != tui::KeyEventKind::Release;
}

// The start-up's steps, each drawn with its busy text before its commands
// run; false once the user quit.
bool start_step(Loop& loop, const char* busy_text, const std::function<void()>& step, Result<void>& drawn) {
    if (loop.app.quit || !drawn) return false;
    BusyLabel busy(loop.app, busy_text);
    drawn = loop.draw();
    if (!drawn) return false;
    step();
    return !loop.app.quit;
}

// The start and the loop; the caller gives the terminal back afterwards.
Result<void> run_session(std::unique_ptr<SlurmBackend>& backend, RunConfig& config,
                         const std::optional<std::string>& file) {
    tui::FdBackend out(STDOUT_FILENO);
    tui::Terminal terminal(out);
    tui::InputReader input(STDIN_FILENO);

    // The labels are filled in once read: the first frame comes before any
    // command runs, and every command can be interrupted.
    App app = make_app(std::move(backend), std::move(config), "", "", "");
    Loop* loop_ptr = nullptr;
    KeyWatch watch(app, input, STDIN_FILENO, [&loop_ptr] {
        if (loop_ptr) (void)loop_ptr->draw();
    });
    ScopedCommandWatch watching(watch);
    Clock::time_point start = Clock::now();
    Loop loop{app, terminal, input, watch, start, RefreshTimers(start)};
    loop_ptr = &loop;

    Result<void> drawn;
    const bool started =
        start_step(
            loop, "Reading the cluster\xE2\x80\xA6",
            [&app] {
                app.cluster_label = app.backend->cluster_name();
                app.user_label = app.backend->current_user();
                app.host_label = host_label_from_hostname(HOSTNAME_TIMEOUT_SECS);
            },
            drawn) &&
        // The job rows first: the first screen with them comes before the
        // other tabs' commands run.
        start_step(
            loop, "Refreshing jobs\xE2\x80\xA6", [&app] { refresh_jobs(app.monitor, *app.backend); }, drawn);
    if (!drawn) return drawn;
    if (started && file) {
        const Result<std::string> loaded = load_script_file(app.composer, *file);
        if (loaded) switch_tab(app, size_t(Tab::Submit));
        set_status(app, loaded ? *loaded : "! " + loaded.error(), STATUS_SECS);
    }
    if (started)
        start_step(
            loop, "Refreshing cluster and history\xE2\x80\xA6", [&app] { refresh_other_tabs(app); }, drawn);
    if (!drawn) return drawn;
    loop.timers = RefreshTimers(Clock::now());
    loop.last_tick = Clock::now();
    while (!app.quit) {
        if (auto passed = loop.pass(); !passed) return passed;
    }
    if (auto given = tui::session::give_back(); !given) return given;
    return {};
}

}  // namespace

RefreshTimers::RefreshTimers(Clock::time_point start) : last_refresh(tab_views().size(), start), last_log(start) {}

void run_timers(App& app, RefreshTimers& timers, Clock::time_point now) {
    // The timer of the entry whose refresh runs.
    const size_t tab = current_view_index(app);
    if (since(timers.last_refresh[tab], now) >= tab_interval(app)) {
        const Clock::time_point began = Clock::now();
        {
            BusyLabel busy(app, refresh_label(app));
            refresh_current_tab(app);
        }
        // The next one an interval after this one ended, however long it
        // took (to the millisecond).
        timers.last_refresh[tab] = timers.last_log =
            now + std::chrono::floor<std::chrono::milliseconds>(Clock::now() - began);
    }
    if (std::optional<double> interval = log_interval(app)) {
        if (since(timers.last_log, now) >= *interval) {
            if (const auto tick = current_view(app).fast_tick) tick(app);
            timers.last_log = now;
        }
    }
    show_backend_error(app);
}

void show_backend_error(App& app) {
    if (std::optional<std::string> err = app.backend->take_last_error())
        set_status(app, "! " + *err, ERROR_STATUS_SECS);
}

std::string refresh_label(const App& app) {
    std::string title(current_view(app).title);
    for (char& c : title) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "Refreshing " + title + "\xE2\x80\xA6";
}

BusyLabel::BusyLabel(App& app, std::string text) : app_(app), previous_(std::exchange(app.busy, std::move(text))) {}

BusyLabel::~BusyLabel() { app_.busy = std::move(previous_); }

bool KeyWatch::input_ready() {
    for (;;) {
        auto polled = input_.poll(std::chrono::milliseconds(0));
        if (std::holds_alternative<std::string>(polled)) {
            failed_ = true;  // the loop's own read reports it
            return false;
        }
        auto* event = std::get_if<tui::Event>(&polled);
        if (!event) return false;
        const auto* key = std::get_if<tui::KeyEvent>(event);
        if (key && is_ctrl_c(*key) && !app_.confirm) {
            app_.quit = true;
            return true;
        }
        // "q" quits after the command when nothing typed before it is
        // waiting (which might open a text field or a question).
        if (key && queued_.empty() && key->is_char('q') && key->modifiers == tui::KMOD_NONE &&
            key->kind != tui::KeyEventKind::Release && !app_.confirm && !is_input_mode(app_)) {
            app_.quit = true;
            continue;
        }
        queued_.push_back(std::move(*event));
    }
}

void KeyWatch::slow(const std::vector<std::string>& argv) {
    std::optional<BusyLabel> label;
    if (!app_.busy) {
        const std::string& program = argv.empty() ? std::string() : argv.front();
        const size_t slash = program.rfind('/');
        label.emplace(app_, "Waiting for " +
                                text::terminal_safe(slash == std::string::npos ? program : program.substr(slash + 1)) +
                                "\xE2\x80\xA6");
    }
    if (draw_) draw_();
}

double tab_interval(const App& app) { return current_view(app).interval(app); }

std::optional<double> log_interval(const App& app) {
    const auto interval = current_view(app).fast_interval;
    return interval ? interval(app) : std::nullopt;
}

std::optional<std::string> srun_status(const SrunOutcome& outcome) {
    if (const auto* exited = std::get_if<srun_outcome::Exited>(&outcome)) {
        if (exited->code == 0) return std::string("Interactive session ended");
        return "srun exited with code " + std::to_string(exited->code);
    }
    if (std::holds_alternative<srun_outcome::Signalled>(outcome)) return std::string("srun terminated by signal");
    if (const auto* failed = std::get_if<srun_outcome::SpawnFailed>(&outcome))
        return "! Failed to start srun: " + failed->error;
    return std::nullopt;
}

SrunOutcome run_interactive_srun(tui::Terminal& terminal, const std::vector<std::string>& args) {
    if (auto given = tui::session::give_back(); !given) return srun_outcome::TerminalError{given.error()};
    std::string banner = srun_banner(args);
    std::fwrite(banner.data(), 1, banner.size(), stdout);
    std::fflush(stdout);

    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &previous);

    // The session runs on this terminal in its foreground process group
    // (no group of its own), with its stdin; it gets the default SIGINT
    // back, so Ctrl-C still reaches it. Every other signal setting and the
    // signal mask are passed on as they are.
    std::expected<sys::ExitStatus, int> ended = std::unexpected(ENOENT);
    if (!args.empty()) {
        const sys::SpawnOptions options{.stdin_null = false,
                                        .capture_output = false,
                                        .own_process_group = false,
                                        .reset_all_signals = false,
                                        .default_signals = {SIGINT}};
        auto child = sys::Subprocess::spawn(args, options);
        ended = child ? child->wait() : std::unexpected(child.error());
    }
    // A session that failed leaves its last lines ("Invalid --signal
    // specification") readable until a key is pressed.
    if (ended && ended->exited && ended->code != 0) wait_for_a_key(srun_failed_prompt(ended->code));
    sigaction(SIGINT, &previous, nullptr);

    if (auto taken = tui::session::take(); !taken) return srun_outcome::TerminalError{taken.error()};
    if (auto cleared = terminal.clear(); !cleared) return srun_outcome::TerminalError{cleared.error()};
    if (!ended) return srun_outcome::SpawnFailed{sys::error_description(ended.error())};
    if (ended->exited) return srun_outcome::Exited{ended->code};
    return srun_outcome::Signalled{};
}

std::string srun_failed_prompt(int code) {
    return "\nsrun exited with code " + std::to_string(code) + " \xE2\x80\x94 press any key to return to kelvane";
}

std::string srun_banner(const std::vector<std::string>& args) {
    return "Starting interactive session: " + text::terminal_safe(text::join(args, " ")) +
           "\n(waiting for allocation \xE2\x80\x94 exit the shell to return to kelvane)\n";
}

std::string host_label_from_hostname(uint64_t timeout_secs) {
    CommandOutput out = run_with_timeout({"hostname"}, timeout_secs, SMALL_ANSWER_MOST);
    if (ended_by_runner(out)) return "unknown";
    // A host name is short; anything far beyond it is not one.
    constexpr size_t KEEP = 4096;
    if (out.stdout_text.size() > KEEP) out.stdout_text.resize(KEEP);
    return std::string(text::trim(text::lossy_utf8(out.stdout_text)));
}

Result<void> run_app(std::unique_ptr<SlurmBackend> backend, RunConfig config, const std::optional<std::string>& file) {
    if (auto taken = tui::session::take(); !taken) {
        (void)tui::session::give_back();
        return taken;
    }
    Result<void> result;
    try {
        result = run_session(backend, config, file);
    } catch (const std::exception& e) {
        result = failure(std::string("internal error: ") + e.what());
    } catch (...) {
        result = failure("internal error");
    }
    if (!result) (void)tui::session::give_back();
    return result;
}

}  // namespace kelvane
