/*
 * Routes terminal input to the current tab's view and carries out the Effect values the views
 * return. handle_event passes keys, mouse and paste to their handlers. handle_key gives an open
 * confirmation every key first, then handles the global keys (F5, Ctrl-C, q, digits), and sends
 * the rest to the view's key hook, whose Effect goes to carry_out. carry_out visits the Effect
 * variant: it runs backend job commands, opens a cancel confirmation, loads a resubmission or
 * switches tabs. After hold, release or cancel, the job list is read again, and any error from
 * that read is appended to the action's report.
 */
#include "app/dispatch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/tab_views.h"
#include "sys/io.h"
#include "tabs/composer/composer_edit.h"
#include "tabs/composer/composer_form.h"
#include "tabs/composer/composer_keys.h"
#include "text/text.h"

namespace kelvane {
namespace {

using tui::KeyCode;

// Formats one size_t into a 64-byte buffer. The format must take exactly one %zu, and snprintf
// truncates anything longer.
std::string count_text(const char* format, size_t n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, n);
    return buf;
}

// Runs one job command per id and reports how many succeeded: "{verb} {n}
// job(s)"; after any failure "! {verb} {n} of {asked} job(s): {message}"
// with the message of the first failure (taken from the backend, so a
// later failure does not replace it).
void act_on_each(App& app, const std::vector<std::string>& ids, bool (SlurmBackend::*command)(const std::string&) const,
                 const char* verb) {
    size_t done = 0;
    bool failed = false;
    std::optional<std::string> first_failure;
    for (const std::string& id : ids) {
        // Calls the given member on the backend object, for example &SlurmBackend::hold_job for
        // each id in turn.
        if ((app.backend.get()->*command)(id)) {
            ++done;
            continue;
        }
        // The error is taken on every failure, but only the first is kept. For ids a, b and c with
        // only b failing, the status reads "! Held 2 of 3 job(s): " followed by b's message.
        auto message = app.backend->take_last_error();
        if (!failed) first_failure = std::move(message);
        failed = true;
    }
    if (!failed) {
        set_status(app, std::string(verb) + " " + std::to_string(done) + " job(s)", STATUS_SECS);
        return;
    }
    std::string report =
        "! " + std::string(verb) + " " + std::to_string(done) + " of " + std::to_string(ids.size()) + " job(s)";
    if (first_failure) report += ": " + *first_failure;
    set_status(app, report, ERROR_STATUS_SECS);
}

// The job list read again after an action. When that read fails, its
// message is added to the action's report instead of replacing it: the
// action itself was done (or not) as the report says.
void refresh_after_action(App& app) {
    // With no prior status the result is "! " plus the error; otherwise it is "Held 2 job(s)",
    // then ACTION_ERROR_SEPARATOR, then the error, which draw_footer later splits to colour the
    // error part.
    refresh_jobs(app.monitor, *app.backend);
    std::optional<std::string> err = app.backend->take_last_error();
    if (!err) return;
    const std::string report = app.status ? app.status->text : std::string();
    set_status(app, report.empty() ? "! " + *err : report + std::string(ACTION_ERROR_SEPARATOR) + *err,
               ERROR_STATUS_SECS);
}

void submit_batch(App& app, const effect::SubmitBatch& batch) {
    const Result<std::string> job_id = submit_batch_job(*app.backend, batch);
    if (job_id) {
        set_status(app, "Job " + *job_id + " submitted", STATUS_SECS);
        // Switching to Jobs before the refresh lets the new job show in the list that is read
        // right away.
        switch_tab(app, size_t(Tab::Jobs));
        refresh_jobs(app.monitor, *app.backend);
    } else {
        set_status(app, "! Submit failed: " + job_id.error(), STATUS_SECS);
    }
}

}  // namespace

void switch_tab(App& app, size_t index) {
    // An out-of-range index, such as a digit past the last tab, is ignored and leaves current_tab
    // unchanged.
    if (index >= tab_views().size()) return;
    app.current_tab = Tab(index);
    // The shown hook is optional per view.
    if (const auto shown = tab_views()[index].shown) shown(app);
}

void write_terminal(App& app, std::string_view bytes) {
    // The result of the standard output write is discarded, so a failed clipboard write is silent.
    if (app.terminal_writer) app.terminal_writer(bytes);
    else (void)sys::write_all(STDOUT_FILENO, bytes);
}

bool is_input_mode(const App& app) { return current_view(app).input_mode(app); }

void handle_event(App& app, const tui::Event& event) {
    // Regaining focus only requests a full redraw. Events with no branch here are ignored.
    if (std::holds_alternative<tui::FocusGained>(event)) {
        app.clear_requested = true;
    } else if (const auto* key = std::get_if<tui::KeyEvent>(&event)) {
        // Releases are dropped so that each press acts once. Repeats still pass through.
        if (key->kind != tui::KeyEventKind::Release) handle_key(app, *key);
    } else if (const auto* mouse = std::get_if<tui::MouseEvent>(&event)) {
        handle_mouse(app, *mouse);
    } else if (const auto* paste = std::get_if<tui::PasteEvent>(&event)) {
        handle_paste(app, paste->text);
    }
}

void handle_key(App& app, tui::KeyEvent key) {
    using namespace tui;
    // Super without Control is treated as Control, so Super+C quits like Ctrl-C.
    if ((key.modifiers & KMOD_SUPER) && !(key.modifiers & KMOD_CONTROL))
        key.modifiers = uint8_t((key.modifiers & ~KMOD_SUPER) | KMOD_CONTROL);

    // An open confirmation swallows every key. y or Y runs it, n, N or Esc drops it, and any other
    // key does nothing.
    if (app.confirm) {
        if (key.is_char('y') || key.is_char('Y')) {
            // The confirmation is moved out and reset before its action runs, so an action that
            // opens a new confirmation is not cleared afterwards.
            Confirm confirm = std::move(*app.confirm);
            app.confirm.reset();
            if (confirm.action) confirm.action(app);
        } else if (key.is_char('n') || key.is_char('N') || key.code == KeyCode::Esc) {
            app.confirm.reset();
        }
        return;
    }

    // F5 works even in input mode.
    if (key.code == KeyCode::F && key.f == 5) {
        app.clear_requested = true;
        refresh_current_tab(app);
        return;
    }
    // Ctrl-C quits even while text input owns the keyboard.
    if (key.is_char('c') && (key.modifiers & KMOD_CONTROL)) {
        app.quit = true;
        return;
    }
    if (key.is_char('q') && key.modifiers == KMOD_NONE) {
        // Typed, not acted on: whatever the key asks is dropped.
        if (is_input_mode(app)) (void)current_view(app).key(app, key);
        else app.quit = true;
        return;
    }
    // With four tabs, '1' to '4' map to indices 0 to 3. Digits are left to the view while in input
    // mode, so they can be typed.
    if (key.code == KeyCode::Char && key.ch >= '1' && key.ch < U'1' + tab_views().size() && !is_input_mode(app)) {
        switch_tab(app, size_t(key.ch - '1'));
        return;
    }
    carry_out(app, current_view(app).key(app, key));
}

void handle_mouse(App& app, const tui::MouseEvent& event) {
    using tui::MouseKind;
    // All positions are compared against the rectangles recorded by the last draw_app, so hits
    // follow the frame currently on screen.
    switch (event.kind) {
        case MouseKind::Down:
            // Only a left press acts. It goes first to the tab titles and then to the content
            // area; a press anywhere else is ignored.
            if (event.button != tui::MouseButton::Left) return;
            for (const TabHitArea& hit : app.tab_areas) {
                if (hit.area.contains(event.column, event.row)) {
                    switch_tab(app, size_t(hit.tab));
                    return;
                }
            }
            if (app.content_area.contains(event.column, event.row))
                carry_out(app, current_view(app).click(app, event.column, event.row));
            return;
        // The hover flag makes the title bar show the full host label on the next frame.
        case MouseKind::Moved: app.hover = app.hover_area.contains(event.column, event.row); return;
        case MouseKind::ScrollDown:
        case MouseKind::ScrollUp:
            if (app.content_area.contains(event.column, event.row))
                carry_out(app, current_view(app).wheel(app, event.kind == MouseKind::ScrollDown));
            return;
        default: return;
    }
}

void handle_paste(App& app, std::string_view text) {
    // Views without a paste hook drop pasted text.
    if (const auto paste = current_view(app).paste) paste(app, text);
}

void carry_out(App& app, Effect asked) {
    // Every alternative has its own overload: a new one does not compile
    // until it is handled here.
    struct Carry {
        App& app;
        void operator()(effect::None&) const {}
        void operator()(effect::Refresh&) const { refresh_current_tab(app); }
        void operator()(effect::RefreshInspector&) const {
            if (app.monitor.job_inspector) refresh_inspector(*app.monitor.job_inspector, *app.backend);
        }
        void operator()(effect::Cancel& cancel) const {
            // A single id gives "Cancel job 42?". Any other count, zero included, gives "Cancel 3
            // selected jobs?".
            std::string message = cancel.job_ids.size() == 1
                                      ? "Cancel job " + cancel.job_ids.front() + "?"
                                      : count_text("Cancel %zu selected jobs?", cancel.job_ids.size());
            // The ids are moved into the action, so 'y' acts on the list captured now, not on
            // whatever is selected when the key is pressed.
            app.confirm = Confirm{std::move(message),
                                  [ids = std::move(cancel.job_ids)](App& a) { cancel_selected_action(ids, a); }};
        }
        void operator()(effect::Hold& hold) const {
            act_on_each(app, hold.job_ids, &SlurmBackend::hold_job, "Held");
            refresh_after_action(app);
        }
        void operator()(effect::Release& release) const {
            act_on_each(app, release.job_ids, &SlurmBackend::release_job, "Released");
            refresh_after_action(app);
        }
        void operator()(effect::Resubmit& resubmit) const {
            // The job's batch script comes from the backend; if it cannot be read, nothing else
            // changes.
            const auto script = app.backend->batch_script(resubmit.job_id);
            if (!script) {
                set_status(app, "! Cannot resubmit: " + script.error(), STATUS_SECS);
                return;
            }
            // The optional detail is passed as a pointer, or null when it is absent.
            const auto loaded = load_resubmission(app.composer, std::move(resubmit.params), *script,
                                                  resubmit.detail ? &*resubmit.detail : nullptr);
            if (!loaded) {
                set_status(app, "! " + loaded.error(), STATUS_SECS);
                return;
            }
            switch_tab(app, size_t(Tab::Submit));
            set_status(app, *loaded, STATUS_SECS);
        }
        void operator()(effect::SubmitBatch& batch) const { submit_batch(app, batch); }
        void operator()(effect::RunInteractive& run) const {
            // The run loop starts the stored args after this event has been handled, since running
            // srun gives the terminal away. In demo mode only a status is shown.
            if (app.backend->is_live()) app.pending_srun = std::move(run.args);
            else set_status(app, "! Interactive srun is not available in --demo mode", STATUS_SECS);
        }
        void operator()(effect::Status& status) const { set_status(app, status.message, STATUS_SECS); }
        void operator()(effect::CopyToClipboard& copy) const {
            // The clipboard escape sequence goes straight to the terminal, outside the frame
            // buffer.
            write_terminal(app, clipboard_sequence(copy.text));
            set_status(app, copy.message, STATUS_SECS);
        }
        void operator()(effect::Inspect& inspect) const {
            open_inspector(app.monitor, *app.backend, inspect.job_id, app.config.gpu_enabled);
            switch_tab(app, size_t(Tab::Jobs));
        }
        void operator()(effect::SwitchTab& to) const { switch_tab(app, to.index); }
    };
    std::visit(Carry{app}, asked);
}

void cancel_selected_action(const std::vector<std::string>& job_ids, App& app) {
    act_on_each(app, job_ids, &SlurmBackend::cancel_job, "Cancelled");
    // The selection is cleared whatever the outcome, before the job list is read again.
    app.monitor.selected_ids.clear();
    refresh_after_action(app);
}

}  // namespace kelvane
