// Drawing of the job inspector and the display texts of job-detail members.
#pragma once
#include <string>
#include <vector>

#include "tabs/inspector/inspector.h"
#include "tui/style.h"
#include "tui/terminal.h"

namespace kelvane {

void draw_inspector(const InspectorState& inspector, tui::Frame& frame, tui::Rect area);

// json_text of a detail member; `fallback` when absent or empty.
std::string detail_text(const InspectorState& inspector, const std::string& member, const std::string& fallback);
// A time member as "HH:MM:SS" (minutes or seconds), "UNLIMITED" or "N/A".
std::string detail_duration_text(const InspectorState& inspector, const std::string& member, bool in_minutes);
// The Overview's memory text: "{:.1} GiB", "{:.0} MiB" or "N/A".
std::string detail_memory_text(const InspectorState& inspector);

void draw_metric_panel(tui::Frame& frame, tui::Rect area, const std::string& title, const std::vector<double>& samples,
                       tui::Color colour);

}  // namespace kelvane
