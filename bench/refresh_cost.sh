#!/usr/bin/env bash
# A whole refresh of the Jobs tab on 50,000-job `squeue --json` answers, in
# the 22.05 shape (the whole cluster, 50 jobs of the user) and the 24.11
# shape (50,000 jobs of the user), against `jq '.jobs | length'` on the same
# file; and of the History tab on a 100,000-job `sacct` answer.
#
#   bench/refresh_cost.sh [BUILD_DIR] [JOBS]     (default: build, 50000)
#
# Needs a build with -DKELVANE_BENCH=ON (Release for figures worth quoting),
# python3 and jq. The files (180-500 MB) go to a private directory under
# /tmp and are deleted. Targets: a refresh at least 30x faster than jq (CPU
# time), peak memory at most 2x the answer, at most 1.2x held between
# refreshes, a highlight move at most 20 ms (p99), a History refresh at
# most 50 ms of CPU.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${2:-50000}
source bench/lib.sh
bench="$(bench_binary "$build" bench_refresh_cost)"
bench_need python3 jq
tmp=$(mktemp -d /tmp/kelvane-bench-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

python3 bench/gen_squeue.py tests/fixtures/slurm22/squeue-json.out "$tmp/squeue-22.json" --jobs "$jobs" \
  --own 50 --user kelvane-bench
status=0
USER=kelvane-bench "$bench" jobs "$tmp/squeue-22.json" || status=1
rm -f "$tmp/squeue-22.json"
echo
python3 bench/gen_squeue.py tests/fixtures/slurm24/squeue-json.out "$tmp/squeue-24.json" --jobs "$jobs" \
  --own "$jobs" --user kelvane-bench
USER=kelvane-bench "$bench" jobs "$tmp/squeue-24.json" || status=1
rm -f "$tmp/squeue-24.json"
echo
python3 bench/gen_sacct.py tests/fixtures/slurm24/sacct-history-7days.out "$tmp/sacct.txt" --jobs $((jobs * 2))
"$bench" history "$tmp/sacct.txt" || status=1
exit $status
