/*
 * Handles the Submit tab's form and preview outside its popups: keys, mouse clicks, pasted text
 * and copying the preview. form_row numbers the rows with the visible fields first and the extra
 * parameters after them, and the key and click handlers use it to find what the cursor is on.
 * Changes are written through set_field or into extra_params and then rebuild the preview. When
 * the user has edited the preview (preview_modified), leaving it parses that text back into the
 * form with apply_edited_preview instead. The `editing` flag is shared: an editor that opens sets
 * it, and each commit clears it.
 */
#include "tabs/composer/composer_edit.h"

#include "tabs/composer/composer_draw.h"

#include <algorithm>
#include <cstdio>

#include "tabs/composer/composer_form.h"
#include "text/text.h"

namespace kelvane {

namespace {

using tui::KeyCode;

// Cursor one row down, from the last row (or beyond it) to the first.
void cursor_down(ComposerState& state, size_t total) {
    // With no rows the modulo would divide by zero, so the cursor stays where it is. With 5 rows,
    // cursor 4 gives 5 % 5 = 0, the first row.
    if (total == 0) return;
    state.cursor = (state.cursor + 1) % total;
}

// Cursor one row up, from the first row to the last.
void cursor_up(ComposerState& state, size_t total) {
    if (total == 0) return;
    // With 5 rows, cursor 0 goes to 4. A cursor already beyond the last row, say 7, just becomes
    // 6.
    state.cursor = state.cursor == 0 ? total - 1 : state.cursor - 1;
}

void toggle_mode(ComposerState& state) {
    // The flag and the MODE field's text are kept in agreement, and the preview is regenerated for
    // the new mode.
    state.srun_mode = !state.srun_mode;
    set_field(state, field::MODE, state.srun_mode ? "srun" : "sbatch");
    rebuild_preview(state);
}

void cycle_partition(ComposerState& state, bool forward) {
    const auto& choices = state.partition_choices;
    if (choices.empty()) return;
    // p is the current value's index among the choices, or none when the value is not one of them.
    const auto p = partition_position(choices, field_value(state, field::PARTITION));
    size_t next;
    if (forward) {
        // Going forward from the last choice, or from a value not in the list, lands on the first:
        // with 3 choices, position 2 gives 0.
        next = p && *p + 1 < choices.size() ? *p + 1 : 0;
    } else {
        // Going back from the first choice, or from an unknown value, lands on the last: position
        // 0 of 3 gives 2.
        next = p && *p != 0 ? *p - 1 : choices.size() - 1;
    }
    set_field(state, field::PARTITION, choices[next]);
    rebuild_preview(state);
}

void open_multiline_editor(ComposerState& state, size_t field_index) {
    // The editor keeps its field index, because commit_multiline_editor stores the text there, not
    // at the cursor's row.
    MultilineEditor editor{new_multiline_textarea(field_value(state, field_index)), field_index};
    editor.area.move_to_end();
    state.multiline_editor = std::move(editor);
    state.editing = true;
}

void act_on_row(ComposerState& state) {
    const FormRow row = form_row(state, state.cursor);
    // An extra parameter that param_info marks as a flag has no value, so Enter does nothing on
    // it; a key it does not know is edited like a value.
    if (row.kind == FormRow::Kind::Extra) {
        const ExtraParam& extra = state.extra_params[row.index];
        const ParamInfo* info = param_info(extra.key);
        if (!(info && info->is_flag)) start_inline_editor(state, extra.value);
        return;
    }
    // A cursor on no row (Kind::None) does nothing.
    if (row.kind != FormRow::Kind::Field) return;
    switch (row.index) {
        case field::MODE: toggle_mode(state); break;
        case field::PARTITION: cycle_partition(state, true); break;
        default:
            // Any other field opens the multi-line editor when FORM_FIELDS marks it MultiLine, and
            // the single-line editor on its current value otherwise.
            if (FORM_FIELDS[row.index].kind == FieldKind::MultiLine) {
                open_multiline_editor(state, row.index);
            } else {
                start_inline_editor(state, field_value(state, row.index));
            }
    }
}

// Left or Right: the Mode row toggles, the Partition row cycles.
void step_select(ComposerState& state, bool forward) {
    const FormRow row = form_row(state, state.cursor);
    // Rows other than Mode and Partition ignore Left and Right.
    if (row.kind != FormRow::Kind::Field) return;
    if (row.index == field::MODE) toggle_mode(state);
    if (row.index == field::PARTITION) cycle_partition(state, forward);
}

void remove_extra_row(ComposerState& state) {
    const FormRow row = form_row(state, state.cursor);
    if (row.kind != FormRow::Kind::Extra) return;
    state.extra_params.erase(state.extra_params.begin() + std::ptrdiff_t(row.index));
    // The cursor moves to the row above the removed one, so removing the last row never leaves it
    // beyond the end.
    --state.cursor;  // an extra-parameter row is never row 0
    rebuild_preview(state);
}

// `total` is the row count from before the commit. Enter and Tab move down and BackTab moves up,
// but only after the commit, which stores the text into the row under the cursor.
Effect inline_editor_key(ComposerState& state, const tui::KeyEvent& key, size_t total) {
    switch (key.code) {
        case KeyCode::Enter:
        case KeyCode::Tab:
            commit_inline_editor(state);
            cursor_down(state, total);
            return effect::None{};
        case KeyCode::BackTab:
            commit_inline_editor(state);
            cursor_up(state, total);
            return effect::None{};
        case KeyCode::Esc: commit_inline_editor(state); return effect::None{};
        default: break;
    }
    // Ctrl+M is swallowed here and never reaches the text area.
    if (key.has(tui::KMOD_CONTROL) && (key.is_char('m') || key.is_char('M'))) return effect::None{};
    state.inline_editor->input(key);
    return effect::None{};
}

void leave_preview(ComposerState& state) {
    // Browsing the preview can still leave edits pending from an earlier edit session, so they are
    // applied before focus returns to the form.
    if (state.preview_modified) apply_edited_preview(state);
    state.preview_focused = false;
}

}  // namespace

FormRow form_row(const ComposerState& state, size_t row) {
    const size_t visible = visible_fields(state).size();
    if (row < visible) return FormRow{FormRow::Kind::Field, row};
    // Here row >= visible, so the subtraction cannot wrap. With 6 visible fields and 2 extras, row
    // 7 is extra 1 and row 8 is None.
    if (row - visible < state.extra_params.size()) return FormRow{FormRow::Kind::Extra, row - visible};
    return FormRow{};
}

size_t form_row_count(const ComposerState& state) { return visible_fields(state).size() + state.extra_params.size(); }

Effect form_handle_key(ComposerState& state, const tui::KeyEvent& key) {
    const size_t total = form_row_count(state);
    // While the single-line editor is open, every key goes to it.
    if (state.inline_editor) return inline_editor_key(state, key, total);

    switch (key.code) {
        case KeyCode::Up:
        case KeyCode::BackTab: cursor_up(state, total); break;
        case KeyCode::Down: cursor_down(state, total); break;
        case KeyCode::Enter: act_on_row(state); break;
        case KeyCode::Left: step_select(state, false); break;
        case KeyCode::Right: step_select(state, true); break;
        case KeyCode::Tab:
            // Tab gives the preview the focus. It is regenerated first unless it holds the user's
            // edits, which a rebuild would throw away.
            if (!state.preview_modified) rebuild_preview(state);
            state.preview_focused = true;
            break;
        case KeyCode::Char:
            switch (key.ch) {
                case 'k': cursor_up(state, total); break;
                case 'j': cursor_down(state, total); break;
                case ' ': act_on_row(state); break;
                case '?': state.help_shown = true; break;
                case 'a':
                    // An engaged add_param, even with an empty filter, is what opens the Add
                    // Parameter popup.
                    state.add_param = std::string();
                    state.add_param_selected = 0;
                    break;
                case 'd': remove_extra_row(state); break;
                default: break;
            }
            break;
        default: break;
    }
    return effect::None{};
}

Effect preview_handle_key(ComposerState& state, const tui::KeyEvent& key) {
    if (state.editing) {
        // While editing, Esc stops editing and applies any changes. Other keys go to the text
        // area, and its true result marks the preview modified.
        if (key.code == KeyCode::Esc) {
            state.editing = false;
            if (state.preview_modified) apply_edited_preview(state);
        } else if (state.preview.input(key)) {
            state.preview_modified = true;
        }
        return effect::None{};
    }
    switch (key.code) {
        case KeyCode::Enter:
            // Enter starts editing with the cursor at the end of the text.
            state.editing = true;
            state.preview.move_to_end();
            break;
        case KeyCode::Tab:
        case KeyCode::BackTab:
        case KeyCode::Esc: leave_preview(state); break;
        // Scrolling uses preview_height, which draw_composer records.
        case KeyCode::Up: state.preview.scroll_view(-1, state.preview_height); break;
        case KeyCode::Down: state.preview.scroll_view(1, state.preview_height); break;
        case KeyCode::Char:
            if (key.ch == 'k') state.preview.scroll_view(-1, state.preview_height);
            if (key.ch == 'j') state.preview.scroll_view(1, state.preview_height);
            break;
        default: break;
    }
    return effect::None{};
}

void start_inline_editor(ComposerState& state, std::string_view text) {
    state.inline_editor = new_inline_textarea(text);
    state.editing = true;
}

void commit_inline_editor(ComposerState& state) {
    if (!state.inline_editor) return;
    std::string text;
    // Lines are joined with nothing between them, so a value cannot keep a line break.
    for (const std::string& line : state.inline_editor->lines()) text += line;
    state.inline_editor.reset();
    // The row is read from the current cursor, so the cursor must still be on the edited row.
    // inline_editor_key commits before it moves the cursor.
    const FormRow row = form_row(state, state.cursor);
    if (row.kind == FormRow::Kind::Field) {
        set_field(state, row.index, std::move(text));
    } else if (row.kind == FormRow::Kind::Extra) {
        state.extra_params[row.index].value = std::move(text);
    }
    state.editing = false;
    rebuild_preview(state);
}

void commit_multiline_editor(ComposerState& state) {
    if (!state.multiline_editor) return;
    const size_t field_index = state.multiline_editor->field;
    // The field index and the text are taken out before reset() destroys the editor.
    std::string text = state.multiline_editor->area.text();
    state.multiline_editor.reset();
    set_field(state, field_index, std::move(text));
    state.editing = false;
    rebuild_preview(state);
}

Effect composer_click(ComposerState& state, tui::Rect body, uint16_t row, uint16_t column) {
    // Both editors are committed before anything else, so a click never loses typed text.
    commit_multiline_editor(state);
    commit_inline_editor(state);
    const ComposerAreas areas = composer_areas(body);
    // Any column from the preview pane's left edge onward counts as the preview.
    if (column >= areas.preview.x) {
        state.editing = false;
        state.preview_focused = true;
        if (!state.preview_modified) rebuild_preview(state);
        return effect::None{};
    }
    state.editing = false;
    state.preview_focused = false;
    if (state.preview_modified) apply_edited_preview(state);
    // The form's rows start below the pane's top border; the heading above
    // the extra parameters sits between the fields and them.
    if (row <= areas.form.y) return effect::None{};
    // If form.y is 2, a click on row 3 gives r = 0, the first field. With 4 visible fields, r = 4
    // is the heading and is ignored, and r = 5 sets cursor 4, the first extra parameter.
    const size_t r = size_t(row - areas.form.y) - 1;
    const size_t visible = visible_fields(state).size();
    if (r < visible) {
        state.cursor = r;
    } else if (r > visible && r - visible - 1 < state.extra_params.size()) {
        state.cursor = r - 1;
    }
    return effect::None{};
}

void composer_paste(ComposerState& state, std::string_view text) {
    std::string pasted = text::normalise_line_ends(text);
    // A NUL has no place in any field or script line.
    std::erase(pasted, '\0');
    // The text goes to the multi-line editor first, then to the preview while it is being edited,
    // then to the single-line editor; with none of these open it is dropped.
    if (state.multiline_editor) {
        state.multiline_editor->area.insert_str(pasted);
    } else if (state.preview_focused && state.editing) {
        state.preview.insert_str(pasted);
        state.preview_modified = true;
    } else if (state.inline_editor) {
        // The single-line editor gets the text with its line feeds removed.
        pasted.erase(std::remove(pasted.begin(), pasted.end(), '\n'), pasted.end());
        state.inline_editor->insert_str(pasted);
    }
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four output characters for each started group of 3 bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Each full group of 3 bytes forms a 24-bit number, read as four 6-bit indices into
        // ALPHABET.
        const uint32_t n =
            uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint32_t(uint8_t(bytes[i + 2]));
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    // A remainder of 1 byte gives two characters and "==", and a remainder of 2 bytes gives three
    // characters and "=".
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += rest == 2 ? ALPHABET[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string clipboard_sequence(std::string_view text) { return "\x1b]52;c;" + base64_encode(text) + "\x07"; }

Effect copy_preview(const ComposerState& state) {
    // The preview's text is copied exactly as shown, including any edits not yet applied to the
    // form.
    return effect::CopyToClipboard{state.preview.text(), "Preview copied to clipboard"};
}

}  // namespace kelvane
