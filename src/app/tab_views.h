// The tabs as the app sees them: one entry per tab, in title order, each
// giving the same operations. The app reaches a tab only through its entry,
// so nothing else needs to know which tab is shown.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "tabs/effect.h"
#include "tui/input.h"
#include "tui/terminal.h"

namespace kelvane {

// One key hint of the footer.
struct Hint {
    const char* key;
    const char* description;
};

struct TabView {
    std::string_view title;
    Effect (*key)(App&, const tui::KeyEvent&);
    // A left press at an absolute position inside app.content_area.
    Effect (*click)(App&, uint16_t column, uint16_t row);
    Effect (*wheel)(App&, bool down);
    // True while text input owns the keyboard ("q" and digits are typed).
    bool (*input_mode)(const App&);
    std::vector<Hint> (*hints)(const App&);
    // The footer's left text when no status is shown.
    std::string (*summary)(const App&);
    // The timed refresh and its interval in seconds.
    void (*refresh)(App&);
    double (*interval)(const App&);
    // Draws the tab into app.content_area; popups may use the whole screen.
    void (*draw)(App&, tui::Frame&);
    // Optional: pasted text, the tab being shown, whether the mouse is
    // left to the terminal (for selecting text), and a second, faster timer
    // (its interval when it runs, and its work).
    void (*paste)(App&, std::string_view) = nullptr;
    void (*shown)(App&) = nullptr;
    bool (*frees_mouse)(const App&) = nullptr;
    std::optional<double> (*fast_interval)(const App&) = nullptr;
    void (*fast_tick)(App&) = nullptr;
    // Optional: when the tab's rows were read and whether its latest
    // refresh failed (the frame marks stale rows).
    const Freshness& (*freshness)(const App&) = nullptr;
};

// Every tab, in title order; Tab values index it.
std::span<const TabView> tab_views();
// The entry of the current tab (the first for a value past the table),
// and its index in tab_views().
const TabView& current_view(const App& app);
size_t current_view_index(const App& app);

}  // namespace kelvane
