/*
 * Draws the Submit tab. The left half of the body shows a form table of fields, then any extra
 * parameters under a separator row. The right half shows the script preview or an open multi-line
 * field editor. Overlays such as template dialogs, help, the parameter picker and the file browser
 * are drawn over the whole screen. Each field's display text and validation error come from
 * field_display and are cached per field by shown_field. A single-line inline editor is painted
 * over the selected row's value cell after the table is drawn.
 */
#include "tabs/composer/composer_draw.h"

#include <algorithm>
#include <cstdio>
#include <variant>

#include "composer/validators.h"
#include "tabs/composer/composer_edit.h"
#include "tabs/composer/composer_keys.h"
#include "text/text.h"
#include "tui/layout.h"
#include "tui/theme.h"
#include "tui/widgets.h"

namespace kelvane {

namespace {

using tui::Line;
using tui::Rect;
using tui::Span;
using tui::Style;

constexpr const char* EM_DASH = "\xE2\x80\x94";
// Marker (3) + gap + label (12) + gap + the value's leading blank.
constexpr uint16_t VALUE_X = 18;

using tui::fg;

// One rounded, fully bordered box with a background and a top title, shared by the panes and the
// popups.
tui::Block pane_block(Style border, Line title, tui::Color background) {
    tui::Block block;
    block.borders = tui::BORDER_ALL;
    block.border_type = tui::BorderType::Rounded;
    block.border_style = border;
    block.style = tui::bg(background);
    block.titles.push_back({std::move(title), false});
    return block;
}

// ------------------------------------------------------------------- form

bool is_count(std::string_view value) { return text::parse_u32(value).has_value(); }

// Any field other than MODULES and ENV is counted in commands.
const char* unit_word(size_t field_index, bool plural) {
    switch (field_index) {
        case field::MODULES: return plural ? "modules" : "module";
        case field::ENV: return plural ? "vars" : "var";
        default: return plural ? "cmds" : "cmd";
    }
}

tui::Row form_row_cells(Line marker, Line label, Line value) {
    tui::Row row;
    row.cells = {std::move(marker), std::move(label), std::move(value)};
    return row;
}

struct RowLook {
    bool selected;
    bool editing;
};

Line marker_cell(RowLook look) {
    // Unselected rows still get three blank cells, so the label column does not shift.
    if (!look.selected) return Line("   ", fg(Palette::MUTED));
    Style s = fg(look.editing ? Palette::GOOD : Palette::ACCENT);
    return Line(" > ", look.editing ? s.bold() : s);
}

Line label_cell(std::string_view label, RowLook look) {
    if (!look.selected) return Line(std::string(label), fg(Palette::SUBTEXT));
    return Line(std::string(label), fg(look.editing ? Palette::GOOD : Palette::ACCENT).bold());
}

// The value cell: " {text}", or " {text}  {error}" on the selected row.
Line value_cell(const FieldDisplay& shown, RowLook look, bool covered_by_editor) {
    // The inline editor is painted over this cell afterwards, so only a blank on the editing
    // background is drawn here.
    if (look.selected && look.editing && covered_by_editor) return Line(" ", fg(Palette::TEXT).bg_(Palette::SURFACE));
    // The error colour applies on every row, but the error text itself is appended only on the
    // selected row.
    tui::Color colour = shown.error ? Palette::BAD : look.selected ? Palette::TEXT : Palette::MUTED;
    Style style = fg(colour);
    if (look.selected && look.editing) style = style.bg_(Palette::SURFACE);
    std::string text = " " + shown.text;
    if (look.selected && shown.error) text += "  " + *shown.error;
    return Line(std::move(text), style);
}

// The start of a text, at most DISPLAY_BYTES, cut between two characters.
std::string display_prefix(std::string_view text) {
    if (text.size() <= DISPLAY_BYTES) return std::string(text);
    size_t end = DISPLAY_BYTES;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// Values up to this size are kept beside their display and compared whole.
constexpr size_t SMALL_VALUE = 4096;

std::vector<tui::Row> form_rows(ComposerState& state) {
    std::vector<tui::Row> rows;
    const std::vector<size_t> fields = visible_fields(state);
    // `index` is a position in the row list as the cursor counts it: visible fields first, then
    // extras. The separator row has no index. While the preview has focus, no row is selected.
    auto look_of = [&](size_t index) {
        return RowLook{!state.preview_focused && index == state.cursor, state.editing};
    };
    for (size_t i = 0; i < fields.size(); ++i) {
        const size_t f = fields[i];
        const RowLook look = look_of(i);
        FieldDisplay shown = shown_field(state, f);
        const bool multi = FORM_FIELDS[f].kind == FieldKind::MultiLine;
        // An empty multi-line field that is selected shows a hint instead of the dash.
        if (multi && look.selected && shown.text == EM_DASH) shown.text = "Enter to edit";
        rows.push_back(
            form_row_cells(marker_cell(look), label_cell(FORM_FIELDS[f].label, look), value_cell(shown, look, !multi)));
    }
    if (state.extra_params.empty()) return rows;
    // The separator occupies a table row but no cursor index, which is why draw_form adds one to
    // the offset of extra rows.
    rows.push_back(form_row_cells(Line(""), Line(""), Line(" -- Extra Parameters --", fg(Palette::MUTED))));
    for (size_t i = 0; i < state.extra_params.size(); ++i) {
        const ExtraParam& extra = state.extra_params[i];
        const RowLook look = look_of(fields.size() + i);
        const ParamInfo* info = param_info(extra.key);
        FieldDisplay shown;
        // A flag shows "(flag)" whatever its value. An extra key missing from the catalogue is
        // labelled by its raw key.
        shown.text = info && info->is_flag ? "(flag)" : extra.value.empty() ? EM_DASH : display_prefix(extra.value);
        const std::string label = info ? std::string(info->label) : extra.key;
        rows.push_back(form_row_cells(marker_cell(look), label_cell(label, look), value_cell(shown, look, true)));
    }
    return rows;
}

void draw_form(ComposerState& state, tui::Buffer& buf, Rect area) {
    const bool form_focus = !state.preview_focused;
    const char* title = state.editing && form_focus ? " Form [editing] " : " Form ";
    const Style border = fg(!form_focus ? Palette::SEPARATOR : state.editing ? Palette::GOOD : Palette::ACCENT);
    const tui::Block block =
        pane_block(border, Line(title, fg(form_focus ? Palette::ACCENT : Palette::SUBTEXT).bold()), Palette::PANEL_BG);
    block.render(area, buf);
    const Rect inner = block.inner(area);

    tui::Table table;
    // These widths and the spacing of 1 fix where the value column starts, so VALUE_X depends on
    // them.
    table.widths = {tui::ColumnWidth::exactly(3), tui::ColumnWidth::exactly(12), tui::ColumnWidth::at_least(10)};
    table.column_spacing = 1;
    table.set_rows(form_rows(state));
    table.render(inner, buf);

    // Nothing is drawn when there is no inline editor or the area is too narrow to reach the value
    // column.
    if (!state.inline_editor || inner.width <= VALUE_X) return;
    // A cursor past the visible fields is on an extra row, one table row lower because of the
    // separator. With 10 visible fields, cursor 10 (the first extra) is drawn at offset 11.
    const size_t offset = state.cursor + (state.cursor >= visible_fields(state).size() ? 1 : 0);
    // The table is drawn from its first row, so a row beyond the inner height gets no editor.
    if (offset >= inner.height) return;
    state.inline_editor->render(
        Rect(uint16_t(inner.x + VALUE_X), uint16_t(inner.y + offset), uint16_t(inner.width - VALUE_X), 1), buf);
}

// ------------------------------------------------------- preview / editor

// The look of a text area that is being edited (cursor cell and line
// numbers) or only shown (no cursor mark, no numbers).
void set_editing_look(tui::TextArea& area, bool editing) {
    // The same TextArea is shown both ways, so its look is reset on every draw before rendering.
    area.cursor_style = editing ? fg(Palette::PANEL_BG).bg_(Palette::TEXT) : Style{};
    area.line_numbers = editing;
    area.line_number_style = editing ? fg(Palette::MUTED) : Style{};
}

void draw_text_pane(tui::TextArea& area, tui::Buffer& buf, Rect rect, const tui::Block& block) {
    block.render(rect, buf);
    area.render(block.inner(rect), buf);
}

void draw_preview(ComposerState& state, tui::Buffer& buf, Rect area) {
    const bool editing = state.preview_focused && state.editing;
    Line title;
    if (editing) {
        title = Line(" Editor [editing] ", fg(Palette::GOOD).bold());
    } else {
        title = Line(state.preview_modified ? " Editor [modified] " : " Preview ", fg(Palette::ACCENT).bold());
    }
    const tui::Color border = !state.preview_focused ? Palette::SEPARATOR : editing ? Palette::GOOD : Palette::ACCENT;
    const tui::Block block = pane_block(fg(border), std::move(title), Palette::PANEL_BG);
    set_editing_look(state.preview, editing);
    // The inner height is stored in the state on each draw, so it reflects the most recently drawn
    // frame.
    state.preview_height = block.inner(area).height;
    draw_text_pane(state.preview, buf, area, block);
}

void draw_multiline_editor(MultilineEditor& editor, tui::Buffer& buf, Rect area) {
    const std::string title = " " + std::string(FORM_FIELDS[editor.field].label) + " [editing] ";
    const tui::Block block = pane_block(fg(Palette::GOOD), Line(title, fg(Palette::GOOD).bold()), Palette::PANEL_BG);
    set_editing_look(editor.area, true);
    draw_text_pane(editor.area, buf, area, block);
}

// ----------------------------------------------------------------- popups

// Clears the popup's rectangle and draws its box; returns the inner area.
Rect popup_box(tui::Buffer& buf, Rect rect, Line title, std::optional<Line> bottom) {
    // Clearing first keeps the panes underneath from showing through the popup's cells.
    tui::Clear{}.render(rect, buf);
    tui::Block block = pane_block(fg(Palette::ACCENT), std::move(title), Palette::SURFACE);
    if (bottom) block.titles.push_back({std::move(*bottom), true});
    block.render(rect, buf);
    return block.inner(rect);
}

// One list row filled with a background, its pieces written from the left.
void list_row(tui::Buffer& buf, Rect inner, size_t row, Style row_style, const std::vector<Span>& pieces) {
    const Rect rect(inner.x, uint16_t(inner.y + row), inner.width, 1);
    // Styling the whole row rectangle fills the background across the full width, past the end of
    // the text.
    buf.set_style(rect, row_style);
    Line line(pieces);
    line.style = row_style;
    buf.set_line(rect.x, rect.y, line, rect.width);
}

void draw_lines(tui::Buffer& buf, Rect inner, std::vector<Line> lines, bool wrap) {
    tui::Paragraph p;
    p.lines = std::move(lines);
    p.wrap = wrap;
    p.render(inner, buf);
}

// A yes/no question about a template, drawn as the job questions are.
void draw_template_question(tui::Buffer& buf, Rect screen, const std::string& question) {
    const Rect rect = tui::popup_rect(screen, 50, 6);
    tui::Clear{}.render(rect, buf);
    tui::Block block;
    block.borders = tui::BORDER_ALL;
    block.border_type = tui::BorderType::Rounded;
    block.border_style = fg(Palette::WARNING);
    block.style = tui::bg(Palette::SURFACE);
    block.titles.push_back({Line(" Confirm ", fg(Palette::WARNING).bold())});
    tui::Paragraph body;
    body.block = block;
    body.alignment = tui::Alignment::Center;
    body.lines.emplace_back(question, fg(Palette::TEXT));
    body.lines.emplace_back("");
    body.lines.emplace_back(
        std::vector<Span>{Span("[y]", fg(Palette::GOOD).bold()), Span(" Yes   ", fg(Palette::SUBTEXT)),
                          Span("[n/Esc]", fg(Palette::BAD).bold()), Span(" No", fg(Palette::SUBTEXT))});
    body.wrap = true;
    body.render(rect, buf);
}

void draw_template_dialog(const TemplateDialog& dialog, tui::Buffer& buf, Rect screen) {
    if (const auto* input = std::get_if<template_dialog::NameInput>(&dialog)) {
        const Rect inner = popup_box(buf, tui::popup_rect(screen, 40, 5), Line(" Save Template "), std::nullopt);
        std::vector<Line> lines;
        lines.emplace_back(std::vector<Span>{Span("Name: ", fg(Palette::SUBTEXT)),
                                             Span(input->name + "\xE2\x96\x8F", fg(Palette::TEXT))});
        lines.emplace_back("");
        lines.emplace_back("Enter to save, Esc to cancel", fg(Palette::MUTED));
        draw_lines(buf, inner, std::move(lines), false);
    } else if (const auto* list = std::get_if<template_dialog::List>(&dialog)) {
        // The height is the names plus 4 rows for the box, capped at 20. Three names give 7 rows.
        // Rows are drawn from the first name and stop at the inner height.
        const uint16_t height = uint16_t(std::min<size_t>(list->names.size() + 4, 20));
        const Rect inner =
            popup_box(buf, tui::popup_rect(screen, 40, height), Line(" Load Template "), Line(" d=delete "));
        for (size_t i = 0; i < list->names.size() && i < inner.height; ++i) {
            const Style style =
                i == list->selected ? fg(Palette::TEXT).bg_(Palette::SURFACE_HIGH) : fg(Palette::SUBTEXT);
            list_row(buf, inner, i, style, {Span("  " + list->names[i])});
        }
    } else if (const auto* overwrite = std::get_if<template_dialog::ConfirmOverwrite>(&dialog)) {
        draw_template_question(buf, screen, "Replace template '" + overwrite->name + "'?");
    } else if (const auto* erase = std::get_if<template_dialog::ConfirmDelete>(&dialog)) {
        // An out-of-range selection draws no question at all.
        if (erase->list.selected < erase->list.names.size())
            draw_template_question(buf, screen, "Delete template '" + erase->list.names[erase->list.selected] + "'?");
    }
}

// The catalogue entry the help overlay explains for the row under the cursor.
const ParamInfo* help_entry(const ComposerState& state) {
    // form_row resolves the cursor to a field or an extra parameter. Any other kind gets no help
    // entry, and draw_help then draws nothing.
    const FormRow row = form_row(state, state.cursor);
    if (row.kind == FormRow::Kind::Field) return param_info(FORM_FIELDS[row.index].help);
    if (row.kind == FormRow::Kind::Extra) return param_info(state.extra_params[row.index].key);
    return nullptr;
}

void draw_help(const ComposerState& state, tui::Buffer& buf, Rect screen) {
    const ParamInfo* info = help_entry(state);
    if (!info) return;
    const std::string title = " --" + std::string(info->key) + " (" + std::string(info->label) + ") ";
    const Rect inner = popup_box(buf, tui::popup_rect(screen, 60, 16), Line(title, fg(Palette::ACCENT).bold()),
                                 Line(" Esc/? to close ", fg(Palette::MUTED)));
    std::vector<Line> lines;
    lines.emplace_back(std::string(info->short_help), fg(Palette::LAVENDER).bold());
    lines.emplace_back("");
    size_t start = 0;
    const std::string_view help = info->long_help;
    // Each line of long_help becomes its own Line. "a\nb" gives "a" and "b", and a trailing
    // newline adds one empty line.
    while (true) {
        const size_t end = help.find('\n', start);
        // On the last piece `end` is npos, and substr clamps the count to the rest of the text.
        lines.emplace_back(std::string(help.substr(start, end - start)), fg(Palette::TEXT));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    draw_lines(buf, inner, std::move(lines), true);
}

// "--{key:<20}" padded to 20 cells.
std::string padded_option(std::string_view key) {
    std::string out(key);
    const size_t width = text::display_width(key);
    // Pads by display width, so wide characters line up. Keys of 20 cells or more get no padding.
    if (width < 20) out.append(20 - width, ' ');
    return "  --" + out;
}

void draw_add_param(const ComposerState& state, tui::Buffer& buf, Rect screen) {
    const std::string& filter = *state.add_param;
    const std::vector<size_t> candidates = filter_catalogue(state.extra_params, filter);
    // The height is the candidates plus 5 rows (box, filter line, blank row), capped at 20.
    const uint16_t height = uint16_t(std::min<size_t>(candidates.size() + 5, 20));
    const Rect inner =
        popup_box(buf, tui::popup_rect(screen, 55, height), Line(" Add Parameter ", fg(Palette::ACCENT).bold()),
                  Line(" Type to search, Enter to add, Esc to cancel ", fg(Palette::MUTED)));
    if (inner.height == 0) return;
    Line filter_line(std::vector<Span>{Span("  / ", fg(Palette::ACCENT)),
                                       Span(filter + (filter.empty() ? "" : "|"), fg(Palette::TEXT))});
    buf.set_line(inner.x, inner.y, filter_line, inner.width);
    // The list needs at least three inner rows: the filter line, a blank row, then at least one
    // entry.
    if (inner.height <= 2) return;
    const Rect list(inner.x, uint16_t(inner.y + 2), inner.width, uint16_t(inner.height - 2));
    const size_t selected = state.add_param_selected;
    // Scrolls just enough to keep the selection on the last visible row. With a list height of 5
    // and selection 7, drawing starts at 3 and shows entries 3 to 7.
    const size_t first = selected >= list.height ? selected - list.height + 1 : 0;
    for (size_t row = 0; row < list.height && first + row < candidates.size(); ++row) {
        const size_t i = first + row;
        // The candidates are indices into PARAM_CATALOGUE, in filter_catalogue's order.
        const ParamInfo& info = PARAM_CATALOGUE[candidates[i]];
        std::string text = padded_option(info.key) + " " + std::string(info.short_help);
        if (info.is_flag) text += " [flag]";
        const Style style = i == selected ? fg(Palette::TEXT).bg_(Palette::SURFACE_HIGH) : fg(Palette::SUBTEXT);
        list_row(buf, list, row, style, {Span(std::move(text))});
    }
}

std::vector<Span> browser_line(const BrowserEntry& entry) {
    if (entry.is_dir) return {Span("  / ", fg(Palette::ACCENT)), Span(entry.name, fg(Palette::ACCENT).bold())};
    if (entry.is_script) return {Span("  * ", fg(Palette::GOOD)), Span(entry.name, fg(Palette::GOOD))};
    return {Span("    ", fg(Palette::MUTED)), Span(entry.name, fg(Palette::MUTED)),
            Span("  (not a valid script)", fg(Palette::MUTED))};
}

void draw_browser(const FileBrowser& browser, tui::Buffer& buf, Rect screen) {
    // The popup asks for the screen's height kept within 12 to 28 rows.
    const uint16_t height = std::clamp<uint16_t>(screen.height, 12, 28);
    const Rect inner =
        popup_box(buf, tui::popup_rect(screen, 70, height), Line(" Open Script ", fg(Palette::ACCENT).bold()),
                  Line(" Enter=open  Backspace=up  ~=home  Esc=cancel ", fg(Palette::MUTED)));
    const auto parts =
        tui::split(inner, tui::Direction::Vertical, {tui::Constraint::length(2), tui::Constraint::min(0)});
    const Rect header = parts[0], list = parts[1];
    // The directory path is converted lossily, so a path that is not valid UTF-8 is still shown.
    buf.set_stringn(header.x, header.y, "  " + text::lossy_utf8(browser.dir.native()), header.width,
                    fg(Palette::LAVENDER).bold());
    if (list.empty()) return;
    if (browser.error) {
        buf.set_stringn(list.x, list.y, "  " + *browser.error, list.width, fg(Palette::BAD));
        return;
    }
    if (browser.entries.empty()) {
        buf.set_stringn(list.x, list.y, "  No scripts found (.sbatch, .sh, .job)", list.width, fg(Palette::MUTED));
        return;
    }
    // The stored scroll is clamped so the list never scrolls past its end. With 30 entries and 10
    // rows, a scroll of 25 starts at 20.
    const size_t last_start = browser.entries.size() > list.height ? browser.entries.size() - list.height : 0;
    const size_t first = std::min(browser.scroll, last_start);
    for (size_t row = 0; row < list.height && first + row < browser.entries.size(); ++row) {
        const size_t i = first + row;
        const Style background = tui::bg(i == browser.selected ? Palette::SURFACE_HIGH : Palette::SURFACE);
        list_row(buf, list, row, background, browser_line(browser.entries[i]));
    }
}

}  // namespace

// Skips blank lines, counts the rest and joins the first three trimmed ones. "gcc\nopenmpi" gives
// "gcc, openmpi  [2 modules]". Five modules give "a, b, c (+2 modules)". With no text, the result
// is empty, which field_display shows as a dash.
std::string multiline_summary(std::string_view value, size_t field_index) {
    // The first three lines with text and how many there are.
    std::vector<std::string> first;
    size_t n = 0;
    for (std::string_view line : text::split_lines(value)) {
        const std::string_view trimmed = text::trim(line);
        if (trimmed.empty()) continue;
        if (++n <= 3) first.emplace_back(trimmed);
    }
    if (n == 0) return {};
    const std::string joined = text::join(first, ", ");
    if (n <= 3) return joined + "  [" + std::to_string(n) + " " + unit_word(field_index, n != 1) + "]";
    return joined + " (+" + std::to_string(n - 3) + " " + unit_word(field_index, true) + ")";
}

FieldDisplay field_display(const ComposerState& state, size_t index) {
    const std::string value = field_value(state, index);
    FieldDisplay out;
    switch (index) {
        // The mode row shows the srun/sbatch flag, not the stored value, and is never validated.
        case field::MODE: out.text = state.srun_mode ? "< srun >" : "< sbatch >"; return out;
        case field::PARTITION:
            // The partition is shown in selector brackets and returns before validation.
            out.text = value.empty() ? "< select >" : "< " + display_prefix(value) + " >";
            return out;
        case field::MODULES:
        case field::ENV:
        // The summary is built first, then cut to DISPLAY_BYTES.
        case field::INIT: out.text = display_prefix(multiline_summary(value, index)); break;
        default: out.text = display_prefix(value); break;
    }
    // Empty fields show a dash and skip validation, so they never carry an error.
    if (out.text.empty()) {
        out.text = EM_DASH;
        return out;
    }
    // Validation checks the full value, not the shortened display text.
    switch (index) {
        case field::TIME:
            if (!parse_time_limit(value)) out.error = "Invalid format (HH:MM:SS)";
            break;
        case field::NODES:
        case field::NTASKS:
        case field::CPUS:
            if (!is_count(value)) out.error = "Must be a number";
            break;
        case field::GPUS:
            if (!is_gpu_request(value)) out.error = "Must be a number";
            break;
        case field::MEMORY:
            if (!parse_memory_mb(value)) out.error = "Invalid format (e.g. 4G)";
            break;
        case field::NAME:
            if (!validate_job_name(value)) out.error = "Invalid job name";
            break;
        default: break;
    }
    return out;
}

const FieldDisplay& shown_field(ComposerState& state, size_t index) {
    // at() checks bounds, so shown_fields must hold a slot for every field index.
    ShownField& slot = state.shown_fields.at(index);
    const auto it = state.values.find(std::string(FORM_FIELDS[index].key));
    const std::string_view value = it == state.values.end() ? std::string_view() : std::string_view(it->second);
    // The cache is reused only when the revision, the mode and the value size match. Values up to
    // SMALL_VALUE bytes must also match byte for byte. Larger values are taken as unchanged once
    // revision, mode and size agree.
    const bool same = slot.shown && slot.revision == state.revision && slot.srun_mode == state.srun_mode &&
                      slot.size == value.size() && (value.size() > SMALL_VALUE || slot.small_value == value);
    if (!same) {
        slot.shown = field_display(state, index);
        slot.revision = state.revision;
        slot.srun_mode = state.srun_mode;
        slot.size = value.size();
        // Large values are not copied into the slot; an empty string is stored in their place.
        slot.small_value = value.size() <= SMALL_VALUE ? std::string(value) : std::string();
    }
    // The returned reference points into state.shown_fields and changes when this slot is next
    // recomputed.
    return *slot.shown;
}

ComposerAreas composer_areas(tui::Rect body) {
    const auto halves = tui::split(body, tui::Direction::Horizontal,
                                   {tui::Constraint::percentage(50), tui::Constraint::percentage(50)});
    return {halves[0], halves[1]};
}

void draw_composer(ComposerState& state, tui::Frame& frame, tui::Rect screen, tui::Rect body) {
    tui::Buffer& buf = frame.buffer();
    const ComposerAreas areas = composer_areas(body);
    draw_form(state, buf, areas.form);
    // An open multi-line editor takes the preview's place in the right half.
    if (state.multiline_editor) {
        draw_multiline_editor(*state.multiline_editor, buf, areas.preview);
    } else {
        draw_preview(state, buf, areas.preview);
    }
    // The overlays are drawn in this fixed order, so a later one (help, parameter picker, file
    // browser) covers an earlier one where they overlap.
    if (!std::holds_alternative<template_dialog::Closed>(state.template_dialog))
        draw_template_dialog(state.template_dialog, buf, screen);
    if (state.help_shown) draw_help(state, buf, screen);
    if (state.add_param) draw_add_param(state, buf, screen);
    if (state.file_browser) draw_browser(*state.file_browser, buf, screen);
}

}  // namespace kelvane
