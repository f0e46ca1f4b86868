// Wall time of one Slurm command as the UI thread waits for it: a child
// that ends at once (`true`), and the Jobs refresh (`squeue --json` read
// into rows) against whatever Slurm is first on PATH, for $USER.
//   build/bench/bench_command_wait
//   PATH=/srv/slurm24-bin:$PATH build/bench/bench_command_wait
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "slurm_api/command.h"
#include "slurm_api/real_slurm.h"

namespace {

void BM_RunTrue(benchmark::State& state) {
    for (auto _ : state) {
        kelvane::CommandOutput out = kelvane::run_with_timeout({"true"}, 5);
        benchmark::DoNotOptimize(out.exit_code);
    }
}
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JobsRefresh(benchmark::State& state) {
    kelvane::RealSlurm slurm({"nvidia-smi"}, 30);
    const std::string user = slurm.current_user();
    size_t jobs = 0;
    for (auto _ : state) {
        if (auto rows = slurm.list_jobs(user)) jobs = rows->size();
        if (auto err = slurm.take_last_error()) {
            state.SkipWithError(err->c_str());
            return;
        }
    }
    state.counters["jobs"] = static_cast<double>(jobs);
}
BENCHMARK(BM_JobsRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
