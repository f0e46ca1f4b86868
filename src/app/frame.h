// The screen frame: title bar with the tab titles, the current tab's body,
// the footer with the status or summary and the key hints, and the
// confirmation popup.
#pragma once
#include <vector>

#include "app/app.h"
#include "tui/buffer.h"
#include "tui/terminal.h"

namespace kelvane {

// Draws the whole screen; records tab_areas, content_area and hover_area.
void draw_app(App& app, tui::Frame& frame);

// The hint pieces for the current input state, the quit hint last.
std::vector<tui::Span> key_hints(const App& app);

// The popup rectangle of a confirmation on a screen of this area.
tui::Rect confirm_popup_area(tui::Rect screen);

// "login" for a host name holding "login", "head" or "front", else "compute".
std::string_view host_kind(std::string_view host_label);

// The footer's left text when no status is shown.
std::string tab_summary(const App& app);

}  // namespace kelvane
