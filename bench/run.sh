#!/usr/bin/env bash
# Runs every benchmark against a build configured with -DKELVANE_BENCH=ON.
#   bench/run.sh [BUILD_DIR]      (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0
for b in "$build"/bench/bench_tui_frame "$build"/bench/bench_views_jobs; do
  echo "== $(basename "$b")"
  "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true || status=1
done
echo "== list_jobs on 50,000-job squeue answers"
bash bench/slurm_list_jobs.sh "$build" || status=1
echo "== a whole refresh of the Jobs and History tabs on large answers"
bash bench/refresh_cost.sh "$build" || status=1
echo "== time from start to the first job rows with a 50,000-job answer"
bash bench/start_time.sh "$build" || status=1
echo "== idle cost of the event loop"
bash bench/idle_cpu.sh "$build" || status=1
echo "== a 10 MB paste into the script editor: memory after 70 keys, idle cost afterwards"
bash bench/paste_preview.sh "$build" || status=1
exit $status
