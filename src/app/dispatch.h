// Key and mouse dispatch, and carrying out what the tabs ask of the core.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "tabs/composer/batch_submit.h"
#include "tabs/effect.h"
#include "tui/input.h"

namespace kelvane {

// True while text input owns the keyboard ("q" and digits are typed).
bool is_input_mode(const App& app);

// One input event of the loop: key presses and repeats, mouse events and
// pasted text to their handlers; focus gained asks for a full clear; key
// releases, focus lost and resizes change nothing.
void handle_event(App& app, const tui::Event& event);

void handle_key(App& app, tui::KeyEvent key);
void handle_mouse(App& app, const tui::MouseEvent& event);
// Pasted text: to the Submit tab when it is shown, else dropped.
void handle_paste(App& app, std::string_view text);

// Carries out what a tab asked for.
void carry_out(App& app, Effect asked);

// Shows the tab at `index` (title order; an index past the last tab changes
// nothing) and runs its `shown` hook. Every tab change goes through here.
void switch_tab(App& app, size_t index);

// Bytes for the terminal itself (a clipboard sequence): through
// app.terminal_writer when set, else to standard output.
void write_terminal(App& app, std::string_view bytes);

// The yes-action of a cancel confirmation.
void cancel_selected_action(const std::vector<std::string>& job_ids, App& app);

}  // namespace kelvane
