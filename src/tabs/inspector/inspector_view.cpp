// Drawing of the job inspector: header, section bar, Overview, log view and
// the usage panels.
#include "tabs/inspector/inspector_view.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <nlohmann/json.hpp>

#include "slurm_api/json_rules.h"
#include "tabs/common/state_colour.h"
#include "text/text.h"
#include "tui/layout.h"
#include "tui/widgets.h"

namespace kelvane {

namespace {

using tui::Constraint;
using tui::Direction;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::Style;

// Looks up a member of the last refreshed detail by name, giving null when the inspector holds no
// detail. The other helpers here rely on that null to pick their "N/A" or fallback text.
const Json* member(const InspectorState& in, const std::string& name) {
    return in.detail ? json_member(*in.detail, name.c_str()) : nullptr;
}

// A single line drawn as a one-line paragraph. `fill` is set as the paragraph's own style,
// separate from the styles of the line's spans.
void draw_line(tui::Frame& frame, Rect area, Line line, Style fill) {
    tui::Paragraph p;
    p.lines.push_back(std::move(line));
    p.style = fill;
    frame.render_widget(p, area);
}

// The state text also picks the badge colour through job_state_colour, so a detail without
// "job_state" gets the "UNKNOWN" text and that text's colour. draw_inspector gives this header two
// rows, and only the first is written.
void draw_header(const InspectorState& in, tui::Frame& frame, Rect area) {
    const std::string state = detail_text(in, "job_state", "UNKNOWN");
    Line line(std::vector<Span>{
        Span("  " + detail_text(in, "name", "N/A") + " ", tui::fg(Palette::TEXT).bold()),
        Span(" " + state + " ", tui::fg(Palette::PANEL_BG).bg_(job_state_colour(state)).bold()),
        Span("  #" + in.inspected_id.value_or(""), tui::fg(Palette::MUTED)),
    });
    draw_line(frame, area, std::move(line), tui::bg(Palette::PANEL_BG));
}

// The names are shown in the same order that Tab cycles through them in inspector_handle_key. Only
// the current section is bold in the accent colour; the others have bold removed, so no bold
// carries over from the surrounding style.
void draw_section_bar(const InspectorState& in, tui::Frame& frame, Rect area) {
    auto name = [&](const char* text, InspectorSection sec) {
        return in.section == sec ? Span(text, tui::fg(Palette::ACCENT).bold())
                                 : Span(text, tui::fg(Palette::MUTED).remove(tui::MOD_BOLD));
    };
    const Style sep = tui::fg(Palette::SEPARATOR);
    Line line(std::vector<Span>{Span("  "), name("Overview", InspectorSection::Overview), Span("  |  ", sep),
                                name("Logs", InspectorSection::Logs), Span("  |  ", sep),
                                name("Metrics", InspectorSection::Metrics)});
    draw_line(frame, area, std::move(line), tui::bg(Palette::SURFACE));
}

// With a "run_time" member, or with no detail at all, detail_duration_text formats it; without a
// detail that gives "N/A". Otherwise the seconds come from the start and end times against the
// current clock.
std::string run_time_text(const InspectorState& in) {
    if (member(in, "run_time") || !in.detail) return detail_duration_text(in, "run_time", false);
    // Real Slurm has no "run_time": derive it from the start and end times.
    auto secs = detail_run_time_secs(*in.detail, static_cast<int64_t>(std::time(nullptr)));
    return secs ? hms_text(*secs) : "N/A";
}

// The work directory is read with its fallback member, and an empty result shows "N/A". Each label
// is indented two blanks in a 16-cell column, and the value column takes the rest.
void draw_overview(const InspectorState& in, tui::Frame& frame, Rect area) {
    std::string work_dir = in.detail ? detail_work_dir(*in.detail) : std::string();
    const std::pair<const char*, std::string> rows[] = {
        {"Job ID", in.inspected_id.value_or("")},
        {"Partition", detail_text(in, "partition", "N/A")},
        {"User", detail_text(in, "user_name", "N/A")},
        {"State", detail_text(in, "job_state", "N/A")},
        {"Work Dir", work_dir.empty() ? "N/A" : work_dir},
        {"Nodes", detail_text(in, "nodes", "N/A")},
        {"CPUs/Task", detail_text(in, "cpus_per_task", "N/A")},
        {"Memory", detail_memory_text(in)},
        {"Time Limit", detail_duration_text(in, "time_limit", true)},
        {"Run Time", run_time_text(in)},
        {"stdout", detail_text(in, "standard_output", "N/A")},
        {"stderr", detail_text(in, "standard_error", "N/A")},
    };
    std::vector<tui::Row> table_rows;
    for (const auto& [label, value] : rows) {
        tui::Row r;
        r.cells.emplace_back(std::string("  ") + label, tui::fg(Palette::ACCENT));
        r.cells.emplace_back(value, tui::fg(Palette::TEXT));
        table_rows.push_back(std::move(r));
    }
    tui::Table table;
    table.widths = {tui::ColumnWidth::exactly(16), tui::ColumnWidth::at_least(10)};
    table.set_rows(std::move(table_rows));
    table.style = tui::bg(Palette::PANEL_BG);
    frame.render_widget(table, area);
}

// One status row names the stream, its path and the follow mode; the remaining rows show the log.
void draw_logs(const InspectorState& in, tui::Frame& frame, Rect area) {
    auto parts = tui::split(area, Direction::Vertical, {Constraint::length(1), Constraint::min(0)});
    const Json* path = member(in, in.show_stderr ? "standard_error" : "standard_output");
    Line status(std::vector<Span>{
        Span(std::string("  ") + (in.show_stderr ? "stderr" : "stdout"), tui::fg(Palette::ACCENT).bold()),
        Span("  " + (path ? json_text(*path) : std::string()), tui::fg(Palette::SUBTEXT)),
        in.follow ? Span("  FOLLOW", tui::fg(Palette::GOOD).bold())
                  : Span("  PAUSED", tui::fg(Palette::WARNING).remove(tui::MOD_BOLD)),
    });
    draw_line(frame, parts[0], std::move(status), tui::bg(Palette::SURFACE));

    const Rect view = parts[1];
    tui::Paragraph p;
    p.style = tui::fg(Palette::TEXT).bg_(Palette::PANEL_BG);
    const size_t n = in.log_lines.size();
    const size_t h = view.height;
    const size_t bottom = n == 0 ? 0 : std::min(in.log_scroll, n - 1);
    const size_t first = h == 0 || bottom < h - 1 ? 0 : bottom - (h - 1);
    for (size_t i = first; i < n && i < first + h; ++i) p.lines.emplace_back(in.log_lines[i]);
    frame.render_widget(p, view);
}

// Three panels of equal height, one per history.
void draw_metrics(const InspectorState& in, tui::Frame& frame, Rect area) {
    auto parts = tui::split(area, Direction::Vertical,
                            {Constraint::ratio(1, 3), Constraint::ratio(1, 3), Constraint::ratio(1, 3)});
    draw_metric_panel(frame, parts[0], "CPU %", in.cpu_history, Palette::ACCENT);
    draw_metric_panel(frame, parts[1], "Memory %", in.mem_history, Palette::GOOD);
    draw_metric_panel(frame, parts[2], "GPU %", in.gpu_history, Palette::PEACH);
}

}  // namespace

// A member that is present but whose json_text is empty also gives `fallback`.
std::string detail_text(const InspectorState& in, const std::string& name, const std::string& fallback) {
    const Json* v = member(in, name);
    if (!v) return fallback;
    std::string t = json_text(*v);
    return t.empty() ? fallback : t;
}

// A string holding a colon is taken as already formatted and returned unchanged, and "UNLIMITED"
// is kept as it is. Any other number is truncated and then converted to seconds when `in_minutes`
// is set. Example: a time_limit of 90 becomes 5400 seconds before hms_text. Text that is not a
// number is returned as it is, and empty text gives "N/A".
std::string detail_duration_text(const InspectorState& in, const std::string& name, bool in_minutes) {
    const Json* v = member(in, name);
    if (!v) return "N/A";
    if (v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        if (s.find(':') != std::string::npos) return s;
    }
    std::string t = json_text(*v);
    if (t == "UNLIMITED") return t;
    if (auto n = json_number(*v); n && !std::isnan(*n)) {
        // Truncate toward zero, saturating, then minutes to seconds.
        const double limit = 9.2e18;
        int64_t whole = *n >= limit ? INT64_MAX : *n <= -limit ? INT64_MIN : static_cast<int64_t>(*n);
        int64_t s = whole;
        // Multiplying by 60 can overflow after saturation. For example, a whole of 2e17 would
        // overflow, so it is clamped to INT64_MAX, or to INT64_MIN for negatives.
        if (in_minutes && __builtin_mul_overflow(whole, int64_t{60}, &s)) s = whole > 0 ? INT64_MAX : INT64_MIN;
        return hms_text(s);
    }
    return t.empty() ? "N/A" : t;
}

std::string detail_memory_text(const InspectorState& in) {
    auto x = in.detail ? detail_memory_mib(*in.detail) : std::nullopt;
    // `!(*x > 0)` also rejects NaN. Example: 1536 MiB shows as "1.5 GiB", and 512 shows as "512
    // MiB".
    if (!x || !(*x > 0)) return "N/A";
    if (*x >= 1024) return text::format_fixed(*x / 1024.0, 1) + " GiB";
    return text::format_fixed(*x, 0) + " MiB";
}

void draw_metric_panel(tui::Frame& frame, Rect area, const std::string& title, const std::vector<double>& samples,
                       tui::Color colour) {
    tui::Block block;
    block.borders = tui::BORDER_ALL;
    block.border_type = tui::BorderType::Rounded;
    block.border_style = tui::fg(Palette::SEPARATOR);
    block.style = tui::bg(Palette::PANEL_BG);
    block.titles.push_back({Line(" " + title + " ", tui::fg(colour).bold())});
    // The border and title are drawn first. When the area leaves no inner cells, only they appear.
    frame.render_widget(block, area);
    const Rect inner = block.inner(area);
    if (inner.empty()) return;
    const Rect first_row(inner.x, inner.y, inner.width, 1);
    if (samples.empty()) {
        Line line("No data yet", tui::fg(Palette::MUTED));
        line.alignment = tui::Alignment::Center;
        draw_line(frame, first_row, std::move(line), {});
        return;
    }
    tui::Sparkline spark;
    const size_t w = inner.width;
    // Only the newest samples that fit one per column are drawn. Example: 60 samples in a 40-cell
    // width gives from 20, so samples 20 to 59 are drawn. Each sample becomes an integer from 0 to
    // 100, and NaN counts as 0.
    const size_t from = samples.size() > w ? samples.size() - w : 0;
    spark.data.reserve(samples.size() - from);
    for (size_t i = from; i < samples.size(); ++i) {
        double v = samples[i];
        v = std::isnan(v) ? 0 : std::clamp(v, 0.0, 100.0);
        spark.data.push_back(static_cast<uint64_t>(v));
    }
    spark.style = tui::fg(colour);
    frame.render_widget(spark, inner);

    // The newest sample is written over the first row, right-aligned with one blank cell after it.
    // Example: "73%" in width 40 starts at cell 36. When the width is len + 1 or less, it starts
    // at cell 0 and is cut to the width.
    std::string label = text::format_fixed(samples.back(), 0) + "%";
    const size_t len = text::char_count(label);
    const size_t start = w > len + 1 ? w - (len + 1) : 0;
    frame.buffer().set_stringn(uint16_t(inner.x + start), inner.y, label, w - start, tui::fg(colour).bold());
}

void draw_inspector(const InspectorState& in, tui::Frame& frame, Rect area) {
    // Without an open job, only a centred hint is drawn on the first row. A zero-height area gets
    // a zero-height row, so nothing is drawn.
    if (!in.inspected_id) {
        Line line("Select a job from Monitor and press Enter to inspect it.", tui::fg(Palette::MUTED));
        line.alignment = tui::Alignment::Center;
        draw_line(frame, Rect(area.x, area.y, area.width, area.height ? 1 : 0), std::move(line), {});
        return;
    }
    // Two header rows, one section-bar row, and the selected section's body in what remains.
    auto parts =
        tui::split(area, Direction::Vertical, {Constraint::length(2), Constraint::length(1), Constraint::min(0)});
    draw_header(in, frame, parts[0]);
    draw_section_bar(in, frame, parts[1]);
    switch (in.section) {
        case InspectorSection::Overview: draw_overview(in, frame, parts[2]); break;
        case InspectorSection::Logs: draw_logs(in, frame, parts[2]); break;
        case InspectorSection::Metrics: draw_metrics(in, frame, parts[2]); break;
    }
}

}  // namespace kelvane
