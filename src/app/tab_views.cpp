/*
 * Fills the table through which the app reaches each of the four tabs. Small adapters bind each
 * tab's own state and handlers (monitor, composer, cluster, history) to the shared TabView
 * signatures. Each adapter touches only its own part of App, plus the shared content area, config
 * and backend. Timed-refresh intervals come from the configured poll figures, checked against a
 * default RunConfig. Slots an entry leaves out stay null, so callers must check them before
 * calling. current_view maps App's current tab onto the table.
 */
#include "app/tab_views.h"

#include <algorithm>
#include <cstdio>

#include "config/config.h"
#include "tabs/composer/composer_draw.h"
#include "tabs/composer/composer_edit.h"
#include "tabs/composer/composer_keys.h"

namespace kelvane {
namespace {

// Seconds between timed refreshes: the configured figure when usable.
double poll(double configured, double RunConfig::*field) {
    // Built once, on the first call; a default-constructed RunConfig supplies the figure used in
    // place of an unusable configured one.
    static const RunConfig defaults;
    // The member pointer picks the same field from the defaults that the caller read from
    // app.config, e.g. poll(app.config.poll_history, &RunConfig::poll_history) falls back to the
    // default poll_history.
    return usable_interval(configured, defaults.*field);
}

// The input_mode of Cluster and History: neither ever takes text, so "q" and digits keep their
// usual meaning there.
bool never(const App&) { return false; }

// --- Jobs (with the inspector below the table when one is open)

Effect jobs_key(App& app, const tui::KeyEvent& key) { return monitor_handle_key(app.monitor, key); }

// Only the row is passed on, so where along the row the press landed does not matter.
Effect jobs_click(App& app, uint16_t, uint16_t row) { return monitor_click(app.monitor, app.content_area, row); }

// Wheel down advances the job selection; wheel up moves the table cursor back through the generic
// sortable_table helper. No wheel event ever yields an effect.
Effect jobs_wheel(App& app, bool down) {
    down ? select_next_job(app.monitor) : sortable_table::move_up(app.monitor.table);
    return effect::None{};
}

// Keys go to the search field while it is active.
bool jobs_input_mode(const App& app) { return app.monitor.search_active; }

std::vector<Hint> jobs_hints(const App& app) {
    // With an inspector open, the footer shows the inspector's keys instead of the table's.
    if (const auto& inspector = app.monitor.job_inspector) {
        std::vector<Hint> hints = {{"Esc", "Back"}, {"Tab", "Section"}, {"e", "Logs"}, {"f", "Follow"}};
        // Only a job Slurm still holds a record of can be resubmitted.
        if (inspector->detail) hints.push_back({"s", "Resubmit"});
        return hints;
    }
    return {{"/", "Search"},         {"Enter", "Inspect"}, {"Space", "Select"}, {"s", "Sort"},
            {"h/u", "Hold/Release"}, {"x", "Kill"},        {"r", "Refresh"}};
}

std::string jobs_summary(const App& app) {
    const MonitorState& m = app.monitor;
    // While the inspector has an id, the summary names that job instead of counting jobs.
    if (m.job_inspector && m.job_inspector->inspected_id) return "Inspecting job " + *m.job_inspector->inspected_id;
    char buf[128];
    size_t n = m.job_list.size();
    // The plural is chosen by count: 1 gives "1 job"; 0 and 3 give "0 jobs" and "3 jobs".
    std::snprintf(buf, sizeof buf, "%zu job%s", n, n == 1 ? "" : "s");
    std::string out = buf;
    // Appended only when something is selected, e.g. "3 jobs (2 selected)".
    if (!m.selected_ids.empty()) {
        std::snprintf(buf, sizeof buf, " (%zu selected)", m.selected_ids.size());
        out += buf;
    }
    return out;
}

const Freshness& jobs_freshness(const App& app) { return app.monitor.freshness; }
void jobs_refresh(App& app) { refresh_jobs(app.monitor, *app.backend); }
double jobs_interval(const App& app) { return poll(app.config.poll_monitor, &RunConfig::poll_monitor); }
void jobs_draw(App& app, tui::Frame& frame) { draw_jobs_tab(app.monitor, frame, app.content_area); }
// An open inspector leaves the mouse to the terminal, for selecting text.
bool jobs_frees_mouse(const App& app) { return app.monitor.job_inspector.has_value(); }

// The inspector's log reload while its Logs section is shown: the follow
// interval when following, else the Jobs interval.
std::optional<double> jobs_log_interval(const App& app) {
    const auto& inspector = app.monitor.job_inspector;
    // The second timer runs only while an inspector is open on its Logs section; nullopt tells the
    // caller not to run it.
    if (!inspector || inspector->section != InspectorSection::Logs) return std::nullopt;
    // Following a log reloads at the inspector's own poll figure; otherwise the log reloads as
    // often as the job table does.
    return inspector->follow ? poll(app.config.poll_inspector, &RunConfig::poll_inspector) : jobs_interval(app);
}
// Dereferences the inspector without a check, so it expects one to be open, which is the only case
// in which the interval above has a value.
void jobs_log_reload(App& app) { load_log_tail(*app.monitor.job_inspector, false); }

// --- Submit

Effect submit_key(App& app, const tui::KeyEvent& key) { return composer_handle_key(app.composer, key); }

Effect submit_click(App& app, uint16_t column, uint16_t row) {
    // The row goes before the column here, the reverse of the TabView slot's order.
    return composer_click(app.composer, app.content_area, row, column);
}

Effect submit_wheel(App& app, bool down) {
    ComposerState& c = app.composer;
    if (c.preview_focused) {
        const uint16_t pane = composer_areas(app.content_area).preview.height;
        // One line per wheel notch. The inner height is the pane minus its top and bottom border:
        // a pane of 12 rows gives 10. A pane of 2 rows or fewer gives 0 instead of wrapping the
        // unsigned value.
        const uint16_t view_height = pane > 2 ? uint16_t(pane - 2) : 0;  // inside the pane's border
        c.preview.scroll_view(down ? 1 : -1, view_height);
    } else if (down) {
        size_t n = form_row_count(c);
        // Clamped to the last form row: with 5 rows, a cursor at 4 stays at 4; with no rows it is
        // set to 0.
        c.cursor = n == 0 ? 0 : std::min(c.cursor + 1, n - 1);
    } else if (c.cursor > 0) {
        --c.cursor;
    }
    return effect::None{};
}

bool submit_input_mode(const App& app) {
    // Any open editor, dialog, help page, parameter picker or file browser owns the keyboard.
    const ComposerState& c = app.composer;
    return c.editing || !std::holds_alternative<template_dialog::Closed>(c.template_dialog) || c.help_shown ||
           c.add_param.has_value() || c.file_browser.has_value();
}

std::vector<Hint> submit_hints(const App& app) {
    const ComposerState& c = app.composer;
    // Checked from the most specific state down: the multiline editor, then a field edited in the
    // focused preview, then an ordinary field edit, and otherwise the form's keys.
    if (c.multiline_editor)
        return {{"Esc", "Done"}, {"^U", "Undo"}, {"^K", "Kill Line"}, {"^W", "Del Word"}, {"Enter", "Newline"}};
    if (c.editing && c.preview_focused)
        return {{"Esc", "Done"}, {"^U", "Undo"}, {"^K", "Kill Line"}, {"^W", "Del Word"}, {"^S", "Submit"}};
    if (c.editing)
        return {{"Esc", "Done"}, {"Enter", "Next Field"}, {"^U", "Undo"}, {"^K", "Kill Line"}, {"^A/^E", "Home/End"}};
    return {{"Tab", "Pane"},  {"Enter", "Edit"}, {"?", "Help"},   {"a", "Add Param"},
            {"^O", "Browse"}, {"^G", "Copy"},    {"^S", "Submit"}};
}

// Submit has nothing to poll. Its refresh does nothing, and its fixed interval only paces that
// no-op.
std::string submit_summary(const App&) { return ""; }
void submit_refresh(App&) {}
double submit_interval(const App&) { return 5.0; }
void submit_draw(App& app, tui::Frame& frame) { draw_composer(app.composer, frame, frame.area(), app.content_area); }
void submit_paste(App& app, std::string_view text) { composer_paste(app.composer, text); }
// Partitions are fetched when the tab is shown, through ensure_partitions, not by the timed
// refresh.
void submit_shown(App& app) { ensure_partitions(app); }

// --- Cluster

Effect cluster_key(App& app, const tui::KeyEvent& key) { return cluster_handle_key(app.cluster, key); }

Effect cluster_click_at(App& app, uint16_t column, uint16_t row) {
    // As on Submit, the row is passed before the column.
    return cluster_click(app.cluster, app.content_area, row, column);
}

Effect cluster_wheel(App& app, bool down) {
    down ? cluster_move_down(app.cluster) : cluster_move_up(app.cluster);
    return effect::None{};
}

std::vector<Hint> cluster_hints(const App&) { return {{"Tab", "View"}, {"s", "Sort"}, {"r", "Refresh"}}; }

std::string cluster_summary(const App& app) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%zu partition entries, %zu nodes", app.cluster.partition_rows.size(),
                  app.cluster.node_rows.size());
    return buf;
}

const Freshness& cluster_freshness(const App& app) { return cluster_view_freshness(app.cluster); }
void cluster_refresh(App& app) { refresh_cluster(app.cluster, *app.backend); }
double cluster_interval(const App& app) { return poll(app.config.poll_hardware, &RunConfig::poll_hardware); }
void cluster_draw(App& app, tui::Frame& frame) { draw_cluster(app.cluster, frame, app.content_area); }

// --- History

Effect history_key(App& app, const tui::KeyEvent& key) { return history_handle_key(app.history, key); }

// Only the row is passed on; the column of the press is ignored.
Effect history_click_at(App& app, uint16_t, uint16_t row) { return history_click(app.history, app.content_area, row); }

Effect history_wheel(App& app, bool down) {
    down ? history_move_down(app.history) : history_move_up(app.history);
    return effect::None{};
}

std::vector<Hint> history_hints(const App&) {
    return {{"Enter", "Inspect"}, {"</>", "Window"}, {"s", "Sort"}, {"r", "Refresh"}};
}

std::string history_summary(const App& app) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%zu completed jobs", app.history.rows.size());
    return buf;
}

const Freshness& history_freshness(const App& app) { return app.history.freshness; }
void history_refresh(App& app) { refresh_history(app.history, *app.backend); }
double history_interval(const App& app) { return poll(app.config.poll_history, &RunConfig::poll_history); }
void history_draw(App& app, tui::Frame& frame) { draw_history(app.history, frame, app.content_area); }

// In the order of the Tab values.
constexpr TabView VIEWS[] = {
    {.title = "Jobs",
     .key = jobs_key,
     .click = jobs_click,
     .wheel = jobs_wheel,
     .input_mode = jobs_input_mode,
     .hints = jobs_hints,
     .summary = jobs_summary,
     .refresh = jobs_refresh,
     .interval = jobs_interval,
     .draw = jobs_draw,
     .frees_mouse = jobs_frees_mouse,
     .fast_interval = jobs_log_interval,
     .fast_tick = jobs_log_reload,
     .freshness = jobs_freshness},
    {.title = "Submit",
     .key = submit_key,
     .click = submit_click,
     .wheel = submit_wheel,
     .input_mode = submit_input_mode,
     .hints = submit_hints,
     .summary = submit_summary,
     .refresh = submit_refresh,
     .interval = submit_interval,
     .draw = submit_draw,
     .paste = submit_paste,
     .shown = submit_shown},
    {.title = "Cluster",
     .key = cluster_key,
     .click = cluster_click_at,
     .wheel = cluster_wheel,
     .input_mode = never,
     .hints = cluster_hints,
     .summary = cluster_summary,
     .refresh = cluster_refresh,
     .interval = cluster_interval,
     .draw = cluster_draw,
     .freshness = cluster_freshness},
    {.title = "History",
     .key = history_key,
     .click = history_click_at,
     .wheel = history_wheel,
     .input_mode = never,
     .hints = history_hints,
     .summary = history_summary,
     .refresh = history_refresh,
     .interval = history_interval,
     .draw = history_draw,
     .freshness = history_freshness},
};

// A Tab value is an index into VIEWS: the two orders are one.
static_assert(std::size(VIEWS) == size_t(Tab::History) + 1);
// Checked at compile time, so reordering either the Tab values or the entries here fails the build
// instead of showing the wrong tab.
static_assert(VIEWS[size_t(Tab::Jobs)].title == "Jobs" && VIEWS[size_t(Tab::Submit)].title == "Submit" &&
              VIEWS[size_t(Tab::Cluster)].title == "Cluster" && VIEWS[size_t(Tab::History)].title == "History");

}  // namespace

// The span covers the static table, so it stays valid for the whole program.
std::span<const TabView> tab_views() { return VIEWS; }

const TabView& current_view(const App& app) { return VIEWS[current_view_index(app)]; }

size_t current_view_index(const App& app) {
    const size_t i = size_t(app.current_tab);
    // A Tab value past the end of the table falls back to index 0, the Jobs entry, so callers
    // always get a real entry.
    return i < std::size(VIEWS) ? i : 0;
}

}  // namespace kelvane
