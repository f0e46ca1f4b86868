// The palette colour a job or node state is shown in.
#pragma once
#include <string_view>

#include "tui/theme.h"

namespace kelvane {

// Palette colour of a job state (first word, case-insensitive).
tui::Color job_state_colour(std::string_view state);

// Palette colour of a node or partition state ("IDLE+DRAIN", "down*"...).
tui::Color node_state_colour(std::string_view state);

}  // namespace kelvane
