// The application state shared by the run loop, the key and mouse dispatch
// and the screen frame.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "slurm_api/backend.h"
#include "tabs/composer/composer_state.h"
#include "tabs/hardware/cluster.h"
#include "tabs/history/history.h"
#include "tabs/monitor/monitor.h"
#include "tui/buffer.h"

namespace kelvane {

// A tab by its place in title order (tab_views() in app/tab_views.h).
enum class Tab : uint8_t { Jobs = 0, Submit = 1, Cluster = 2, History = 3 };

struct TabHitArea {
    Tab tab;
    tui::Rect area;
    friend bool operator==(const TabHitArea&, const TabHitArea&) = default;
};

using Clock = std::chrono::steady_clock;

// The footer's status text, shown while `expiry` lies ahead.
struct StatusMessage {
    std::string text;
    Clock::time_point expiry;
};

struct App;

// A pending yes/no question; `action` runs on yes.
struct Confirm {
    std::string message;
    std::function<void(App&)> action;
};

struct App {
    MonitorState monitor;
    ComposerState composer;
    ClusterState cluster;
    HistoryState history;
    RunConfig config;
    std::string cluster_label;
    std::string user_label;
    std::string host_label;
    std::vector<TabHitArea> tab_areas;
    std::optional<StatusMessage> status;
    // What a running command is waited for ("Refreshing jobs…"): shown in
    // place of the status while it is set.
    std::optional<std::string> busy;
    std::optional<Confirm> confirm;
    std::optional<std::vector<std::string>> pending_srun;
    std::unique_ptr<SlurmBackend> backend;
    // Where bytes for the terminal itself go (write_terminal); standard
    // output when unset (tests put a recorder here).
    std::function<void(std::string_view)> terminal_writer;
    tui::Rect content_area;
    tui::Rect hover_area;
    bool quit = false;
    bool hover = false;
    bool clear_requested = false;
    Tab current_tab = Tab::Jobs;
};

// Between an action's report and the message of the refresh after it that
// failed: "Cancelled 1 job(s) · ! squeue timed out after 3s".
inline constexpr std::string_view ACTION_ERROR_SEPARATOR = " \xC2\xB7 ! ";

// Seconds a status stays up: user actions and backend errors.
inline constexpr uint64_t STATUS_SECS = 5;
inline constexpr uint64_t ERROR_STATUS_SECS = 10;
// Most characters of a status text; a command's whole standard error can
// be far longer.
inline constexpr size_t STATUS_MAX_CHARS = 300;

// The status shown for `secs` seconds: the text as one line (text::one_line,
// at most STATUS_MAX_CHARS characters), made once here rather than on
// every draw.
void set_status(App& app, std::string_view text, uint64_t secs);
// The status text when one is shown at `now` (the busy text first).
std::optional<std::string_view> shown_status(const App& app, Clock::time_point now);

// Jobs, Cluster and History data; the composer's partition list when empty;
// the composer's preview when it is still blank.
void refresh_all(App& app);
// refresh_all less the Jobs list: what start-up runs once the first screen
// is drawn.
void refresh_other_tabs(App& app);
// The current tab's timed refresh (nothing on Submit).
void refresh_current_tab(App& app);
// Fills the composer's partition list from the backend when it is empty.
void ensure_partitions(App& app);

// The HISTORY_WINDOWS index for a "now-{}days" text (other forms: 7 days).
size_t history_window_index(std::string_view window);

// The state at start, without terminal: tabs built from the configuration,
// the labels given, everything else empty, on the Jobs tab.
App make_app(std::unique_ptr<SlurmBackend> backend, RunConfig config, std::string cluster_label, std::string user_label,
             std::string host_label);

}  // namespace kelvane
