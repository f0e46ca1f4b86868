#include "app/run.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/tab_views.h"
#include "tabs/composer/composer_form.h"
#include "slurm_api/command.h"
#include "text.h"
#include "tui/input.h"
#include "tui/session.h"

extern char** environ;

namespace kelvane {
namespace {

using Seconds = std::chrono::duration<double>;

double since(Clock::time_point t, Clock::time_point now) { return Seconds(now - t).count(); }

std::vector<char*> c_argv(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Waits for a child, retrying on EINTR.
bool wait_child(pid_t pid, int& status) {
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// The loop's state outside App.
struct Loop {
    App& app;
    tui::Terminal& terminal;
    tui::InputReader& input;
    Clock::time_point last_tick;
    RefreshTimers timers;
    bool mouse_captured = true;

    std::optional<std::string> pass();
};

std::optional<std::string> Loop::pass() {
    const auto frees_mouse = current_view(app).frees_mouse;
    bool want_mouse = !(frees_mouse && frees_mouse(app));
    if (want_mouse != mouse_captured) {
        if (auto err = tui::session::set_mouse_capture(want_mouse)) return err;
        mouse_captured = want_mouse;
    }
    if (auto err = terminal.draw([this](tui::Frame& f) { draw_app(app, f); })) return err;

    double waited = since(last_tick, Clock::now());
    auto timeout = std::chrono::milliseconds(waited >= 0.25 ? 0 : int64_t((0.25 - waited) * 1000.0 + 0.5));
    auto polled = input.poll(timeout);
    if (const auto* err = std::get_if<std::string>(&polled)) return *err;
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
        if (auto err = terminal.clear()) return err;
        app.clear_requested = false;
    }
    Clock::time_point now = Clock::now();
    if (since(last_tick, now) >= 0.25) last_tick = now;

    if (app.pending_srun) {
        std::vector<std::string> args = std::move(*app.pending_srun);
        app.pending_srun.reset();
        SrunOutcome outcome = run_interactive_srun(terminal, args);
        if (const auto* err = std::get_if<srun_outcome::TerminalError>(&outcome)) return err->error;
        set_status(app, *srun_status(outcome), STATUS_SECS);
        refresh_all(app);
        mouse_captured = true;
    }

    run_timers(app, timers, Clock::now());
    return std::nullopt;
}

// The start and the loop; the caller gives the terminal back afterwards.
std::optional<std::string> run_session(std::unique_ptr<SlurmBackend>& backend, RunConfig& config,
                                       const std::optional<std::string>& file) {
    tui::FdBackend out(STDOUT_FILENO);
    tui::Terminal terminal(out);
    tui::InputReader input(STDIN_FILENO);

    std::string cluster = backend->cluster_name();
    std::string user = backend->current_user();
    std::string host = host_label_from_hostname(HOSTNAME_TIMEOUT_SECS);
    App app = make_app(std::move(backend), std::move(config), std::move(cluster), std::move(user), std::move(host));
    refresh_all(app);
    if (file) {
        ScriptLoad load = load_script_file(app.composer, *file);
        if (load.ok) app.current_tab = Tab::Submit;
        set_status(app, load.status, STATUS_SECS);
    }
    Clock::time_point start = Clock::now();
    Loop loop{app, terminal, input, start, RefreshTimers{start, start}};
    while (true) {
        if (auto err = loop.pass()) return err;
        if (app.quit) break;
    }
    if (auto err = tui::session::give_back()) return err;
    return std::nullopt;
}

}  // namespace

void run_timers(App& app, RefreshTimers& timers, Clock::time_point now) {
    if (since(timers.last_refresh, now) >= tab_interval(app)) {
        refresh_current_tab(app);
        timers.last_refresh = timers.last_log = now;
    }
    if (std::optional<double> interval = log_interval(app)) {
        if (since(timers.last_log, now) >= *interval) {
            current_view(app).fast_tick(app);
            timers.last_log = now;
        }
    }
    if (std::optional<std::string> err = app.backend->take_last_error())
        set_status(app, "! " + *err, ERROR_STATUS_SECS);
}

double usable_interval(double seconds, double fallback) {
    if (!std::isfinite(seconds) || seconds < 0.0 || seconds >= 18446744073709551616.0) return fallback;
    return seconds;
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
    if (auto err = tui::session::give_back()) return srun_outcome::TerminalError{*err};
    std::string banner = srun_banner(args);
    std::fwrite(banner.data(), 1, banner.size(), stdout);
    std::fflush(stdout);

    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &previous);

    std::optional<std::string> spawn_error;
    int status = 0;
    if (args.empty()) {
        spawn_error = std::strerror(ENOENT);
    } else {
        // The child gets the default SIGINT back, so Ctrl-C still reaches it.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> argv = c_argv(args);
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) spawn_error = std::strerror(rc);
        else if (!wait_child(pid, status)) spawn_error = std::strerror(errno);
    }
    sigaction(SIGINT, &previous, nullptr);

    if (auto err = tui::session::take()) return srun_outcome::TerminalError{*err};
    if (auto err = terminal.clear()) return srun_outcome::TerminalError{*err};
    if (spawn_error) return srun_outcome::SpawnFailed{*spawn_error};
    if (WIFEXITED(status)) return srun_outcome::Exited{WEXITSTATUS(status)};
    return srun_outcome::Signalled{};
}

std::string srun_banner(const std::vector<std::string>& args) {
    return "Starting interactive session: " + text::terminal_safe(text::join(args, " ")) +
           "\n(waiting for allocation \xE2\x80\x94 exit the shell to return to kelvane)\n";
}

std::string host_label_from_hostname(uint64_t timeout_secs) {
    CommandOutput out = run_with_timeout({"hostname"}, timeout_secs);
    const int code = out.exit_code;
    if (code == EXIT_TIMED_OUT || code == EXIT_CANNOT_RUN || code == EXIT_NOT_FOUND) return "unknown";
    // A host name is short; anything far beyond it is not one.
    constexpr size_t KEEP = 4096;
    if (out.stdout_text.size() > KEEP) out.stdout_text.resize(KEEP);
    return std::string(text::trim(text::lossy_utf8(out.stdout_text)));
}

std::optional<std::string> run_app(std::unique_ptr<SlurmBackend> backend, RunConfig config,
                                   const std::optional<std::string>& file) {
    if (auto err = tui::session::take()) {
        (void)tui::session::give_back();
        return err;
    }
    std::optional<std::string> result;
    try {
        result = run_session(backend, config, file);
    } catch (const std::exception& e) {
        result = std::string("internal error: ") + e.what();
    } catch (...) {
        result = std::string("internal error");
    }
    if (result) (void)tui::session::give_back();
    return result;
}

}  // namespace kelvane
