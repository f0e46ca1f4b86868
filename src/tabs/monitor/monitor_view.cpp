// Drawing of the Jobs tab: the search line, the job table and, below it,
// an open inspector.
#include <algorithm>
#include <array>

#include "tabs/common/state_colour.h"
#include "tabs/inspector/inspector_view.h"
#include "tabs/monitor/monitor.h"
#include "tui/layout.h"

namespace kelvane {

namespace {

using tui::ColumnWidth;
using tui::Constraint;
using tui::Direction;
using tui::Line;
using tui::Rect;
using tui::Style;

// Seven headers in the same order as job_row's cells and job_columns' widths. The first five
// follow JobColumn's order, so header c is marked as sorted when it equals the sort's index. The
// two leading spaces on "ID" line it up with the two-character mark prefix on each row.
constexpr std::array<const char*, 7> HEADERS = {"  ID", "Name", "Partition", "State", "Time", "N", "Reason"};

// The ID column is 10 wide, wider when an id with its mark needs it (an
// array's pending remainder such as "1234_[3-20%2]"), up to 24.
constexpr size_t ID_WIDTH = 10, MAX_ID_WIDTH = 24;

// Only Name and Reason can grow beyond their minimum. All other columns are fixed, and the ID
// width comes from id_column_width.
std::vector<ColumnWidth> job_columns(size_t id_width) {
    return {ColumnWidth::exactly(uint16_t(id_width)),
            ColumnWidth::at_least(16),
            ColumnWidth::exactly(10),
            ColumnWidth::exactly(14),
            ColumnWidth::exactly(10),
            ColumnWidth::exactly(3),
            ColumnWidth::at_least(8)};
}

// Each id needs two extra bytes for its mark prefix. "1234_[3-20%2]" is 13 bytes, so it needs 15.
// The result is clamped to the range 10 to 24 and depends only on the rows shown, so a search can
// narrow the column.
size_t id_column_width(const MonitorState& s, const std::vector<size_t>& rows) {
    size_t width = ID_WIDTH;
    // Bytes, not characters: ids are ASCII, and a wider column does no harm.
    for (size_t i : rows) width = std::max(width, 2 + s.job_list[i].job_id.size());
    return std::min(width, MAX_ID_WIDTH);
}

tui::Row header_row(const MonitorState& s) {
    tui::Row row;
    for (size_t c = 0; c < HEADERS.size(); ++c) {
        row.cells.emplace_back(sortable_table::header_text(HEADERS[c], c == s.sort.index(), s.sort.ascending));
    }
    row.style = tui::fg(Palette::ACCENT).bold();
    return row;
}

// Marked jobs get "* " and others get two spaces, so ids stay aligned whether marked or not.
tui::Row job_row(const Job& job, bool marked) {
    const Style text = tui::fg(Palette::TEXT);
    const Style sub = tui::fg(Palette::SUBTEXT);
    tui::Row row;
    row.cells.reserve(7);
    row.cells.emplace_back(std::string(marked ? "* " : "  ") + job.job_id, text);
    row.cells.emplace_back(job.name, text);
    row.cells.emplace_back(job.partition, sub);
    row.cells.emplace_back(job.state, tui::fg(job_state_colour(job.state)));
    row.cells.emplace_back(job.elapsed, sub);
    row.cells.emplace_back(job.node_count, sub);
    row.cells.emplace_back(job.state_reason, tui::fg(Palette::MUTED));
    return row;
}

// The line stays while typing and also after typing ends while a query is still filtering, so an
// active filter remains visible.
bool search_line_shown(const MonitorState& s) { return s.search_active || !s.search_query.empty(); }

}  // namespace

namespace {

// The search line and the table below it.
struct ListAreas {
    Rect search;
    Rect table;
};
ListAreas list_areas(const MonitorState& s, Rect area) {
    auto parts =
        tui::split(area, Direction::Vertical, {Constraint::length(search_line_shown(s) ? 1 : 0), Constraint::min(0)});
    return {parts[0], parts[1]};
}

}  // namespace

// With an inspector open, the list takes the top 40% and the inspector the bottom 60%. Without
// one, the inspector rectangle stays default-constructed and the list gets the whole area.
JobsAreas jobs_areas(const MonitorState& s, Rect area) {
    Rect inspector;
    if (s.job_inspector) {
        auto parts = tui::split(area, Direction::Vertical, {Constraint::percentage(40), Constraint::percentage(60)});
        area = parts[0];
        inspector = parts[1];
    }
    const ListAreas list = list_areas(s, area);
    return {area, list.search, list.table, inspector};
}

// The search and table split is computed here with list_areas, the same function jobs_areas uses,
// so clicks land on the rows that were drawn.
void draw_monitor(MonitorState& s, tui::Frame& frame, Rect area) {
    const bool searching = search_line_shown(s);
    const ListAreas parts = list_areas(s, area);
    if (searching) {
        tui::Paragraph p;
        std::string line = "  / " + s.search_query;
        // A bar is appended as a cursor, but only while typing.
        if (s.search_active) line += "\u258f";
        p.lines.emplace_back(std::move(line));
        p.style = s.search_active ? tui::fg(Palette::ACCENT).bg_(Palette::SURFACE)
                                  : tui::fg(Palette::MUTED).bg_(Palette::PANEL_BG);
        frame.render_widget(p, parts.search);
    }
    const Rect table_area = parts.table;
    const std::vector<size_t>& rows = visible_job_indices(s);
    if (rows.empty()) {
        if (table_area.empty()) return;
        tui::Paragraph p;
        // Not "No active jobs" when Slurm has not answered yet.
        const bool never_read = s.freshness.last_failed && !s.freshness.read_at;
        // An active search query takes priority, so an empty result while filtering always reads
        // as no match.
        const char* empty = !s.search_query.empty() ? "No jobs match your search"
                            : never_read            ? "No jobs read yet"
                                                    : "No active jobs";
        p.lines.emplace_back(empty);
        p.style = tui::fg(Palette::MUTED);
        p.alignment = tui::Alignment::Center;
        // The message sits a third of the way down: a table 30 rows high at y puts it on row y +
        // 10.
        frame.render_widget(p, Rect(table_area.x, uint16_t(table_area.y + table_area.height / 3), table_area.width, 1));
        return;
    }
    tui::Table table;
    table.header = header_row(s);
    table.widths = job_columns(id_column_width(s, rows));
    table.row_count = rows.size();
    // The lambda captures rows and s by reference. It is used only during render_stateful_widget
    // below, while the cached row order is unchanged.
    table.row_at = [&](size_t i) {
        const Job& job = s.job_list[rows[i]];
        // Checking for an empty set first skips the hash lookup when nothing is marked.
        return job_row(job, !s.selected_ids.empty() && s.selected_ids.count(job.job_id) != 0);
    };
    table.style = tui::bg(Palette::PANEL_BG);
    table.highlight_style = tui::fg(Palette::TEXT).bg_(Palette::SURFACE_HIGH);
    // s.table supplies the highlighted index and scroll offset to the table widget and receives
    // them back.
    frame.render_stateful_widget(table, table_area, s.table);
}

// Without an inspector the list takes the whole area, which matches what jobs_areas returns in
// that case.
void draw_jobs_tab(MonitorState& s, tui::Frame& frame, Rect area) {
    if (!s.job_inspector) {
        draw_monitor(s, frame, area);
        return;
    }
    const JobsAreas areas = jobs_areas(s, area);
    draw_monitor(s, frame, areas.list);
    draw_inspector(*s.job_inspector, frame, areas.inspector);
}

}  // namespace kelvane
