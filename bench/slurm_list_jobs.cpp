// The job list's conversion of a `squeue --json` answer: old Slurm prints
// the whole cluster whatever "-u" says, so 50,000 jobs (180-500 MB) are real.
// The answer is read from the file named by KELVANE_SQUEUE_JSON (written by
// bench/gen_squeue.py; bench/slurm_list_jobs.sh runs it all).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "slurm_api/parsers.h"
#include "slurm_api/squeue_fast.h"

namespace {

const std::string& answer() {
    static const std::string text = [] {
        std::string t;
        if (const char* path = std::getenv("KELVANE_SQUEUE_JSON")) {
            std::ifstream in(path, std::ios::binary);
            in.seekg(0, std::ios::end);
            auto size = static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0));
            in.seekg(0);
            // As list_jobs holds it: with room for the parser's padding.
            t.reserve(size + kelvane::squeue_reader_padding());
            t.resize(size);
            in.read(t.data(), static_cast<std::streamsize>(size));
        }
        return t;
    }();
    return text;
}

const char* user() {
    const char* u = std::getenv("KELVANE_SQUEUE_USER");
    return u ? u : "root";
}

void BM_ListJobsConversion(benchmark::State& state) {
    const std::string& text = answer();
    if (text.empty()) {
        state.SkipWithError("set KELVANE_SQUEUE_JSON to a squeue --json file");
        return;
    }
    // Long-lived, as in the backend: its buffers are reused from one refresh
    // to the next (the warm-up pays for their first use).
    static kelvane::SqueueReader reader;
    const auto now = static_cast<int64_t>(std::time(nullptr));
    size_t jobs = 0;
    for (auto _ : state) {
        auto result = reader.read(text, user(), now);
        jobs = result ? result->size() : 0;
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["jobs"] = static_cast<double>(jobs);
}
BENCHMARK(BM_ListJobsConversion)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(1.0);

// Only loads the answer: the memory of the process without the conversion,
// for the script to tell the conversion's own share of the peak.
void BM_LoadAnswerOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(answer().size());
}
BENCHMARK(BM_LoadAnswerOnly)->Iterations(1);

// The tree reader over the same text, for comparison (not used by list_jobs).
void BM_TreeReaderConversion(benchmark::State& state) {
    const std::string& text = answer();
    if (text.empty() || std::getenv("KELVANE_BENCH_TREE") == nullptr) {
        state.SkipWithError("set KELVANE_SQUEUE_JSON and KELVANE_BENCH_TREE=1");
        return;
    }
    const auto now = static_cast<int64_t>(std::time(nullptr));
    for (auto _ : state) benchmark::DoNotOptimize(kelvane::jobs_from_squeue_json(text, user(), now));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TreeReaderConversion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
