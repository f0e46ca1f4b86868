// Key and mouse dispatch, and carrying out what the tabs ask of the core.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/actions.h"
#include "app/app.h"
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

void carry_out_monitor_action(App& app, MonitorAction action);
void carry_out_composer_action(App& app, ComposerAction action);

// The yes-action of a cancel confirmation.
void cancel_selected_action(const std::vector<std::string>& job_ids, App& app);

// The temporary batch script: "kelvane-{pid}.sh" in TMPDIR (else /tmp).
std::string temp_script_path();
std::string write_temp_script_error(const std::string& system_error);
// Creates the file exclusively (no existing file or link is followed or
// replaced), mode 0600, and writes the text. None on success, else the
// system's error text.
std::optional<std::string> write_new_private_file(const std::string& path, const std::string& text);
// Submits the script at `path` and removes it whatever the result.
SubmitResult submit_temp_script(const std::string& path, const SlurmBackend& backend,
                                const DirectiveMap& directives);

}  // namespace kelvane
