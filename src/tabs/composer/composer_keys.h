// The Submit tab's key entry: which part of the tab owns a key (help
// overlay, script browser, multi-line editor, Add Parameter popup, template
// dialogs, Ctrl shortcuts, then the preview or the form), the popups' own
// keys and the submission decision.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tabs/composer/composer_state.h"
#include "tabs/effect.h"
#include "tui/input.h"

namespace kelvane {

// The one entry for keys on the Submit tab.
Effect composer_handle_key(ComposerState& state, const tui::KeyEvent& key);

// PARAM_CATALOGUE rows (0-43, in order) the Add Parameter popup offers for
// this filter: options without a form field, not yet added, whose key,
// label or short help holds the filter (case-insensitive).
std::vector<size_t> filter_catalogue(const std::vector<ExtraParam>& extra_params, std::string_view filter);
bool is_param_candidate(const std::vector<ExtraParam>& extra_params, std::string_view filter,
                        std::string_view lowered_filter, size_t row);

// Ctrl+S: commits the single-line editor, takes over an edited preview,
// validates, and returns the batch submission, the interactive session or
// the "! {}" status of a failed validation.
Effect submission_request(ComposerState& state);

}  // namespace kelvane
