// Editing the Submit tab outside its popups: the form's keys and its two
// in-place editors, the preview's keys, mouse clicks, pasted text and the
// clipboard copy of the preview.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tabs/composer/composer_state.h"
#include "tabs/effect.h"
#include "tui/buffer.h"
#include "tui/input.h"

namespace kelvane {

// What a form row stands for: a FORM_FIELDS index, an extra parameter
// (index into extra_params), or nothing (a cursor beyond the last row).
struct FormRow {
    enum class Kind { Field, Extra, None } kind = Kind::None;
    size_t index = 0;
};
FormRow form_row(const ComposerState& state, size_t row);
// Visible fields plus extra parameters.
size_t form_row_count(const ComposerState& state);

// Keys in form navigation and while the single-line editor is open.
Effect form_handle_key(ComposerState& state, const tui::KeyEvent& key);
// Keys while the preview has the focus (browsing or editing it).
Effect preview_handle_key(ComposerState& state, const tui::KeyEvent& key);

// Opens the single-line editor on the text, cursor at its end; editing on.
void start_inline_editor(ComposerState& state, std::string_view text);
// Stores the single-line editor's text into the row under the cursor (a
// cursor on no row drops it), closes it and regenerates the preview.
void commit_inline_editor(ComposerState& state);
// Stores the multi-line editor's text into its field, closes it and
// regenerates the preview.
void commit_multiline_editor(ComposerState& state);

// A left press at the screen position (row, column) inside the tab body.
Effect composer_click(ComposerState& state, tui::Rect body, uint16_t row, uint16_t column);
// Pasted text, into whichever editor is open (nothing else takes it).
void composer_paste(ComposerState& state, std::string_view text);

// RFC 4648 Base64, standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);
// The terminal clipboard sequence for a text: ESC "]52;c;" base64 BEL.
std::string clipboard_sequence(std::string_view text);
// Asks the app to put the preview's text on the terminal's clipboard and
// report "Preview copied to clipboard".
Effect copy_preview(const ComposerState& state);

}  // namespace kelvane
