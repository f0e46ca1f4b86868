/*
 * Draws one frame: a background, then a vertical split into a one-row title bar, the body and a
 * one-row footer. draw_app records content_area, and the title bar records tab_areas and
 * hover_area; handle_mouse reads these on later events, so hit tests follow the last frame drawn.
 * The body comes from the current tab view. The stale mark is then painted over the body's first
 * row, followed by the footer with the status or the tab summary and the key hints. The
 * confirmation popup is drawn last so that it covers everything else.
 */
#include "app/frame.h"

#include <cstdio>

#include "app/dispatch.h"
#include "app/tab_views.h"
#include "text/text.h"
#include "tui/layout.h"
#include "tui/theme.h"
#include "tui/widgets.h"

namespace kelvane {
namespace {

using tui::Span;
using tui::Style;

// Saturates rather than wraps, so 70000 becomes 65535.
uint16_t clamp16(size_t v) { return v > 65535 ? uint16_t(65535) : uint16_t(v); }

// Title bar: program name, tab titles (recording their hit areas) and the
// right-aligned cluster, user and host kind (recording the hover area).
void draw_title_bar(App& app, tui::Buffer& buf, tui::Rect row) {
    std::vector<Span> spans;
    spans.emplace_back(" kelvane ", tui::fg(Palette::PANEL_BG).bg_(Palette::ACCENT).bold());
    spans.emplace_back(" ");
    // " kelvane " takes 9 columns and the space after it 1, so the first tab's hit area starts at
    // row.x + 10.
    size_t left_width = 9 + 1;
    app.tab_areas.clear();
    const auto views = tab_views();
    for (size_t i = 0; i < views.size(); ++i) {
        bool current = size_t(app.current_tab) == i;
        // Tab index 0 titled "Jobs" gives " 1" plus " Jobs ", which is 8 columns. The hit area
        // covers both, measured in bytes.
        std::string number = ' ' + std::to_string(i + 1);
        std::string title = ' ' + std::string(views[i].title) + ' ';
        Style number_style = current ? tui::fg(Palette::ACCENT).bg_(Palette::SURFACE).bold() : tui::fg(Palette::MUTED);
        Style title_style = current ? tui::fg(Palette::TEXT).bg_(Palette::SURFACE).bold() : tui::fg(Palette::SUBTEXT);
        size_t width = number.size() + title.size();
        app.tab_areas.push_back(TabHitArea{Tab(i), tui::Rect(clamp16(row.x + left_width), row.y, clamp16(width), 1)});
        left_width += width;
        spans.emplace_back(std::move(number), number_style);
        spans.emplace_back(std::move(title), title_style);
    }

    std::string_view kind = host_kind(app.host_label);
    tui::Color kind_colour = kind == "login" ? Palette::GOOD : Palette::WARNING;
    // While the pointer hovers, the full host label is shown with its kind in parentheses;
    // otherwise only the kind is shown.
    std::string kind_item = app.hover ? app.host_label + " (" + std::string(kind) + ")" : std::string(kind);
    std::string names = "  " + app.cluster_label + " \xE2\x94\x82 " + app.user_label + " \xE2\x94\x82 ";
    size_t kind_chars = text::char_count(kind_item);
    // Right side: names, kind item and one trailing space. Padding appears only when the row is
    // wider than both sides; for width 100, left 30 and right 40, it adds 30 spaces. Otherwise
    // set_line cuts the line at row.width.
    size_t right_chars = text::char_count(names) + kind_chars + 1;
    if (row.width > left_width + right_chars)
        spans.emplace_back(std::string(row.width - left_width - right_chars, ' '));
    spans.emplace_back(std::move(names), tui::fg(Palette::MUTED));
    spans.emplace_back(std::move(kind_item), tui::fg(kind_colour));
    spans.emplace_back(" ");

    tui::Line line(std::move(spans));
    line.style = tui::bg(Palette::PANEL_BG);
    buf.set_line(row.x, row.y, line, row.width);

    // The hover area is the last kind_chars + 1 columns of the row. For width 80 and "login", n is
    // 6 and x is row.x + 74. A row narrower than that puts x at 0.
    size_t n = kind_chars + 1;
    uint16_t hover_x = row.width >= n ? uint16_t(row.x + row.width - n) : 0;
    app.hover_area = tui::Rect(hover_x, row.y, clamp16(n), 1);
}

void draw_footer(const App& app, tui::Buffer& buf, tui::Rect row) {
    // A live status wins over the tab summary, and a leading '!' selects the bad colour.
    std::optional<std::string_view> status = shown_status(app, Clock::now());
    std::string message = status ? std::string(*status) : tab_summary(app);
    tui::Color colour = text::starts_with(message, "!") ? Palette::BAD : Palette::SUBTEXT;
    std::vector<Span> hints = key_hints(app);
    size_t hints_width = 0;
    for (const Span& s : hints) hints_width += s.width();
    size_t used = text::char_count(message) + hints_width + 2;

    std::vector<Span> spans;
    // An action's report followed by the failure of the refresh after it:
    // the failure in the bad colour.
    const size_t failure = colour == Palette::BAD ? std::string::npos : message.find(ACTION_ERROR_SEPARATOR);
    if (failure != std::string::npos) {
        const size_t bang = failure + ACTION_ERROR_SEPARATOR.size() - 2;
        std::string head(" ");
        head.append(message, 0, bang);
        spans.emplace_back(std::move(head), tui::fg(colour));
        spans.emplace_back(message.substr(bang), tui::fg(Palette::BAD));
    } else {
        spans.emplace_back(" " + message, tui::fg(colour));
    }
    // The gap pushes the hints to the right edge. When the row is too narrow there is no gap, and
    // the paragraph clips at the row.
    if (row.width > used) spans.emplace_back(std::string(row.width - used, ' '));
    for (Span& s : hints) spans.push_back(std::move(s));
    tui::Paragraph footer;
    footer.lines.emplace_back(std::move(spans));
    footer.style = tui::bg(Palette::SURFACE);
    footer.render(row, buf);
}

// The stale mark at the right end of the body's first row (the table
// header or the tab's bar), over what is drawn there.
void draw_stale_mark(const App& app, tui::Buffer& buf) {
    const auto freshness = current_view(app).freshness;
    // Views without a freshness hook, and an empty body, get no mark.
    if (!freshness || app.content_area.empty()) return;
    const std::optional<std::string> mark = stale_mark(freshness(app));
    if (!mark) return;
    const std::string shown = " " + *mark + " ";
    const tui::Rect row(app.content_area.x, app.content_area.y, app.content_area.width, 1);
    // The mark is right-aligned on the body's first row and capped at the row's width, so a narrow
    // body shows only as much of it as fits.
    const size_t width = std::min<size_t>(text::char_count(shown), row.width);
    const tui::Rect at(uint16_t(row.x + row.width - width), row.y, uint16_t(width), 1);
    buf.set_line(at.x, at.y, tui::Line(shown, tui::fg(Palette::PANEL_BG).bg_(Palette::WARNING).bold()), at.width);
}

void draw_confirm(const Confirm& confirm, tui::Buffer& buf, tui::Rect screen) {
    tui::Rect area = confirm_popup_area(screen);
    // Clears the popup area before it is drawn, so the body cells behind it do not show through.
    tui::Clear{}.render(area, buf);
    tui::Block block;
    block.borders = tui::BORDER_ALL;
    block.border_type = tui::BorderType::Rounded;
    block.border_style = tui::fg(Palette::WARNING);
    block.style = tui::bg(Palette::SURFACE);
    block.titles.push_back({tui::Line(" Confirm ", tui::fg(Palette::WARNING).bold())});

    tui::Paragraph body;
    body.block = block;
    body.alignment = tui::Alignment::Center;
    body.lines.emplace_back(confirm.message, tui::fg(Palette::TEXT));
    body.lines.emplace_back("");
    body.lines.emplace_back(std::vector<Span>{
        Span("[y]", tui::fg(Palette::GOOD).bold()),
        Span(" Yes   ", tui::fg(Palette::SUBTEXT)),
        Span("[n/Esc]", tui::fg(Palette::BAD).bold()),
        Span(" No", tui::fg(Palette::SUBTEXT)),
    });
    body.render(area, buf);
}

}  // namespace

std::string_view host_kind(std::string_view host) {
    // Case-sensitive substring match, so "frontend1" and "node-head" count as login hosts.
    for (std::string_view word : {"login", "head", "front"})
        if (host.find(word) != std::string_view::npos) return "login";
    return "compute";
}

std::string tab_summary(const App& app) { return current_view(app).summary(app); }

std::vector<Span> key_hints(const App& app) {
    std::vector<Hint> hints = current_view(app).hints(app);
    // "q" is typed while in input mode, so the hint switches to ^C there, matching handle_key.
    hints.push_back(is_input_mode(app) ? Hint{"^C", "Quit"} : Hint{"q", "Quit"});
    std::vector<Span> spans;
    for (size_t i = 0; i < hints.size(); ++i) {
        if (i > 0) spans.emplace_back(" ");
        // Each hint is a key chip followed by its description, with one space between hints.
        spans.emplace_back(std::string(" ") + hints[i].key + " ", tui::fg(Palette::PANEL_BG).bg_(Palette::MUTED));
        spans.emplace_back(std::string(" ") + hints[i].description, tui::fg(Palette::SUBTEXT));
    }
    return spans;
}

tui::Rect confirm_popup_area(tui::Rect screen) {
    // Half the width and at most 7 rows, centred. On a 120x40 screen this gives width 60, height
    // 7, x 30 and y 16; a screen under 7 rows uses its full height from the top.
    uint16_t width = uint16_t(uint32_t(screen.width) * 50 / 100);
    uint16_t height = screen.height < 7 ? screen.height : 7;
    uint16_t x = uint16_t(screen.x + (screen.width - width) / 2);
    uint16_t y = screen.height < 7 ? screen.y : uint16_t(screen.y + (screen.height - 7) / 2);
    return tui::Rect(x, y, width, height);
}

void draw_app(App& app, tui::Frame& frame) {
    tui::Rect screen = frame.area();
    tui::Buffer& buf = frame.buffer();
    tui::Block background;
    background.style = tui::bg(Palette::PANEL_BG);
    background.render(screen, buf);

    std::vector<tui::Rect> rows =
        tui::split(screen, tui::Direction::Vertical,
                   {tui::Constraint::length(1), tui::Constraint::min(0), tui::Constraint::length(1)});
    // Set before the view, the stale mark and the footer run, since the view's drawing and
    // draw_stale_mark read it.
    app.content_area = rows[1];
    draw_title_bar(app, buf, rows[0]);
    current_view(app).draw(app, frame);
    draw_stale_mark(app, buf);
    draw_footer(app, buf, rows[2]);
    if (app.confirm) draw_confirm(*app.confirm, buf, screen);
}

}  // namespace kelvane
