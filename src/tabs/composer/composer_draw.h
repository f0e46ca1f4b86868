// Drawing the Submit tab: the form (left), the preview or the multi-line
// editor (right), the single-line editor over the edited row, and at most
// one popup centred on the whole screen.
#pragma once
#include <optional>
#include <string>

#include "tabs/composer/composer_state.h"
#include "tui/terminal.h"

namespace kelvane {

// Where the tab's parts lie in `body`: the form pane on the left, the
// preview (or the multi-line editor) pane on the right, each framed by a
// one-cell border. Drawing and clicks both use it.
struct ComposerAreas {
    tui::Rect form;
    tui::Rect preview;
};
ComposerAreas composer_areas(tui::Rect body);

// Draws the tab into `body`; popups centre on `screen`. Takes the state for
// writing: it sets the look of the preview and the multi-line editor and
// records the preview's height.
void draw_composer(ComposerState& state, tui::Frame& frame, tui::Rect screen, tui::Rect body);

// The text a form row shows for field `index` (before the selected row's
// "Enter to edit"), at most DISPLAY_BYTES of it, and the validation message
// of its value, if any.
FieldDisplay field_display(const ComposerState& state, size_t index);
// The same, worked out again only when the value changed (kept in
// state.shown_fields).
const FieldDisplay& shown_field(ComposerState& state, size_t index);
// The most of a value a form row holds: far more than any screen shows.
inline constexpr size_t DISPLAY_BYTES = 64 * 1024;
// "a, b  [2 modules]" / "a, b, c (+2 modules)"; empty when no line has text.
std::string multiline_summary(std::string_view value, size_t field_index);

}  // namespace kelvane
