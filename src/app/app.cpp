/*
 * Builds the start-up App and keeps the footer status, the refreshes of each tab and the choice of
 * history window. Every refresh goes through `app.backend`, which make_app takes over, so the
 * backend given to it must not be null.
 */
#include "app/app.h"

#include "app/tab_views.h"
#include "tabs/composer/composer_form.h"
#include "text/text.h"

namespace kelvane {

// The text is clipped once and the expiry is set at `now + secs`. With `secs` 0 the expiry is
// already reached, so shown_status, which needs `now` strictly before it, never shows it.
void set_status(App& app, std::string_view text, uint64_t secs) {
    app.status = StatusMessage{text::one_line(text, STATUS_MAX_CHARS), Clock::now() + std::chrono::seconds(secs)};
}

std::optional<std::string_view> shown_status(const App& app, Clock::time_point now) {
    // A busy text hides even an unexpired status. The status is left in place, so it shows again
    // once `busy` is cleared if its time has not run out.
    if (app.busy) return std::string_view(*app.busy);
    if (app.status && now < app.status->expiry) return std::string_view(app.status->text);
    return std::nullopt;
}

void ensure_partitions(App& app) {
    // An empty answer leaves the list empty, so the next call asks the backend again.
    if (app.composer.partition_choices.empty()) app.composer.partition_choices = app.backend->list_partitions();
}

void refresh_all(App& app) {
    refresh_jobs(app.monitor, *app.backend);
    refresh_other_tabs(app);
}

void refresh_other_tabs(App& app) {
    refresh_cluster(app.cluster, *app.backend);
    refresh_history(app.history, *app.backend);
    ensure_partitions(app);
    const std::vector<std::string>& preview = app.composer.preview.lines();
    // A preview of one empty line counts as blank. One with content is left as it is.
    if (preview.size() == 1 && preview.front().empty()) rebuild_preview(app.composer);
}

void refresh_current_tab(App& app) { current_view(app).refresh(app); }

size_t history_window_index(std::string_view window) {
    uint32_t days = 7;
    // Needing 8 characters keeps "now-" and "days" from overlapping. For "now-30days" the middle
    // is `substr(4, 2)` = "30", which gives index 4. A middle that fails to parse keeps 7, which
    // gives index 2.
    if (window.size() >= 8 && text::starts_with(window, "now-") && text::ends_with(window, "days")) {
        if (auto n = text::parse_u32(window.substr(4, window.size() - 8))) days = *n;
    }
    // Buckets: 0–1 days give 0, 2–3 give 1, 4–7 give 2, 8–14 give 3, and 15 or more give 4. The
    // result is never above 4.
    if (days < 2) return 0;
    if (days < 4) return 1;
    if (days < 8) return 2;
    if (days < 15) return 3;
    return 4;
}

App make_app(std::unique_ptr<SlurmBackend> backend, RunConfig config, std::string cluster_label, std::string user_label,
             std::string host_label) {
    App app;
    app.monitor = new_monitor_state();
    app.monitor.gpu_enabled = config.gpu_enabled;
    app.composer = new_composer_state();
    app.cluster = new_cluster_state();
    // The window and `gpu_enabled` are read before `config` is moved into `app.config` on the next
    // line.
    app.history = new_history_state(history_window_index(config.history_window));
    app.config = std::move(config);
    app.cluster_label = std::move(cluster_label);
    app.user_label = std::move(user_label);
    app.host_label = std::move(host_label);
    app.backend = std::move(backend);
    return app;
}

}  // namespace kelvane
