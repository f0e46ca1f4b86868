// A status message made from a command's whole standard error (59 MB, one
// line feed every 100 bytes, or none at all).
//
// Budgets (medians):
// - BM_SetStatus: cutting the text to one status line, once when it is
//   set: at most 1 ms with line feeds; one scan of the text without.
// - BM_FrameWithStatus: one whole frame (Submit tab, 200x60) while that
//   status is shown, at most 2 ms: the frame does not depend on the size of
//   the text the status came from.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/app.h"
#include "app/frame.h"
#include "mock_slurm/mock_slurm.h"
#include "tui/terminal.h"

namespace {

using namespace kelvane;

constexpr size_t STDERR_BYTES = 59u << 20;

// Standard error of that size; with line feeds, lines of 99 characters.
const std::string& huge_stderr(bool lines) {
    static const std::string with_lines = [] {
        std::string s = "! sbatch failed (rc=1): ";
        while (s.size() < STDERR_BYTES) s += std::string(99, 'e') + "\n";
        return s;
    }();
    static const std::string one_line = "! sbatch failed (rc=1): " + std::string(STDERR_BYTES, 'e');
    return lines ? with_lines : one_line;
}

App make_bench_app() {
    App app = make_app(std::make_unique<MockSlurm>("/nonexistent-kelvane-bench"), RunConfig{}, "c", "u", "h");
    app.current_tab = Tab::Submit;
    return app;
}

// Argument: 1 with line feeds, 0 without.
void BM_SetStatus(benchmark::State& st) {
    App app = make_bench_app();
    const std::string& text = huge_stderr(st.range(0) != 0);
    for (auto _ : st) {
        set_status(app, text, STATUS_SECS);
        benchmark::DoNotOptimize(app.status);
    }
}
BENCHMARK(BM_SetStatus)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FrameWithStatus(benchmark::State& st) {
    App app = make_bench_app();
    set_status(app, huge_stderr(true), 3600);
    tui::Buffer buf(tui::Rect(0, 0, 200, 60));
    for (auto _ : st) {
        buf.reset();
        tui::Frame frame(buf);
        draw_app(app, frame);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_FrameWithStatus)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
