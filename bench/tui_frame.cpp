// One screen frame: a 200x60 terminal showing a 7-column table of 10,000
// rows (only the visible rows are built), drawn and diffed against the
// previous frame. Budget: median at most 1 ms per frame; an unchanged frame
// writes at most 16 bytes (counter "bytes").
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/terminal.h"
#include "tui/widgets.h"

namespace {

using namespace kelvane::tui;

constexpr size_t ROWS = 10000;
constexpr uint16_t WIDTH = 200, HEIGHT = 60;

struct JobRow {
    std::string id, name, partition, state, time, nodes, reason;
};

const std::vector<JobRow>& jobs() {
    static const std::vector<JobRow> rows = [] {
        std::vector<JobRow> out;
        out.reserve(ROWS);
        for (size_t i = 0; i < ROWS; ++i) {
            out.push_back({"  " + std::to_string(4200000 + i), "train_model_" + std::to_string(i), "gpu",
                           i % 3 == 0 ? "PENDING" : "RUNNING", "01:02:03", "2", i % 3 == 0 ? "Resources" : "None"});
        }
        return out;
    }();
    return rows;
}

Table job_table() {
    const Style text = fg(Color::hex(0xcdd6f4)), sub = fg(Color::hex(0xa6adc8));
    Table t;
    t.widths = {ColumnWidth::exactly(10), ColumnWidth::at_least(16), ColumnWidth::exactly(10), ColumnWidth::exactly(14),
                ColumnWidth::exactly(10), ColumnWidth::exactly(3),   ColumnWidth::at_least(8)};
    t.header =
        Row{{Line("  ID+"), Line("Name"), Line("Partition"), Line("State"), Line("Time"), Line("N"), Line("Reason")},
            fg(Color::hex(0x89b4fa)).bold(),
            1};
    t.style = bg(Color::hex(0x181825));
    t.highlight_style = fg(Color::hex(0xcdd6f4)).bg_(Color::hex(0x45475a));
    t.row_count = ROWS;
    t.row_at = [text, sub](size_t i) {
        const JobRow& j = jobs()[i];
        const Style state = fg(j.state == "RUNNING" ? Color::hex(0xa6e3a1) : Color::hex(0xf9e2af));
        return Row{{Line(j.id, text), Line(j.name, text), Line(j.partition, sub), Line(j.state, state),
                    Line(j.time, sub), Line(j.nodes, sub), Line(j.reason, fg(Color::hex(0x6c7086)))},
                   {},
                   1};
    };
    return t;
}

void draw_frame(Frame& f, const Table& table, TableState& state) {
    Rect area = f.area();
    auto rows = split(area, Direction::Vertical, {Constraint::length(1), Constraint::min(0), Constraint::length(1)});
    f.buffer().set_string(0, 0, " kelvane ", fg(Color::hex(0x181825)).bg_(Color::hex(0x89b4fa)).bold());
    f.render_stateful_widget(table, rows[1], state);
    f.buffer().set_string(0, rows[2].y, " 10000 jobs", fg(Color::hex(0xa6adc8)));
}

// Every frame moves the highlighted row, so the table scrolls and the
// highlight moves: a frame with real changes to diff and write.
void BM_TableFrameWithChanges(benchmark::State& st) {
    MemoryBackend backend(WIDTH, HEIGHT);
    Terminal term(backend);
    Table table = job_table();
    TableState state{0, 0};
    size_t i = 0;
    size_t bytes = 0;
    for (auto _ : st) {
        state.selected = i++ % ROWS;
        backend.out.clear();
        auto drawn = term.draw([&](Frame& f) { draw_frame(f, table, state); });
        if (!drawn) st.SkipWithError(drawn.error().c_str());
        bytes = backend.out.size();
        benchmark::DoNotOptimize(backend.out.data());
    }
    st.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_TableFrameWithChanges)->Unit(benchmark::kMicrosecond);

// The same frame twice: only the cursor-hide sequence is written.
void BM_TableFrameUnchanged(benchmark::State& st) {
    MemoryBackend backend(WIDTH, HEIGHT);
    Terminal term(backend);
    Table table = job_table();
    TableState state{5000, 4990};
    (void)term.draw([&](Frame& f) { draw_frame(f, table, state); });
    size_t bytes = 0;
    for (auto _ : st) {
        backend.out.clear();
        auto drawn = term.draw([&](Frame& f) { draw_frame(f, table, state); });
        if (!drawn) st.SkipWithError(drawn.error().c_str());
        bytes = backend.out.size();
    }
    st.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_TableFrameUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
