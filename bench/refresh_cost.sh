#!/usr/bin/env bash
# A whole refresh of the Jobs tab on 50,000-job `squeue --json` answers, in
# the 22.05 shape (the whole cluster, 50 jobs of the user) and the 24.11
# shape (50,000 jobs of the user), against `jq '.jobs | length'` on the same
# file: for a queue that does not change, and for one where every job
# changed at every refresh (two answers in turn). Then how the job list
# reader read every captured answer and the generated ones (streamed through
# its window, or the slow path); and a refresh of the History tab on a
# 100,000-job `sacct` answer.
#
#   bench/refresh_cost.sh [BUILD_DIR] [JOBS]     (default: build, 50000)
#
# Needs a build with -DKELVANE_BENCH=ON (Release for figures worth quoting),
# python3 and jq. The files (180-500 MB each, two at a time) go to a
# private directory under /tmp and are deleted. Targets: a refresh at least
# 30x faster than jq (CPU time), both ways; the whole process holding at
# most 64 MB plus 1 KB per row shown between refreshes, and at most 8 MB
# (the window) more at the peak; a highlight move at most 20 ms (p99); a
# History refresh at most 50 ms of CPU; no answer read by the slow path.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${2:-50000}
source bench/lib.sh
bench="$(bench_binary "$build" bench_refresh_cost)"
bench_need python3 jq
tmp=$(mktemp -d /tmp/kelvane-bench-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

status=0
generated=()
for shape in 22 24; do
  own=50
  [ "$shape" = 24 ] && own=$jobs
  for first in 100000 600000; do
    python3 bench/gen_squeue.py "tests/fixtures/slurm$shape/squeue-json.out" "$tmp/squeue-$shape-$first.json" \
      --jobs "$jobs" --own "$own" --user kelvane-bench --first-id "$first"
  done
  USER=kelvane-bench "$bench" jobs "$tmp/squeue-$shape-100000.json" || status=1
  echo
  USER=kelvane-bench "$bench" jobs "$tmp/squeue-$shape-100000.json" 7 "$tmp/squeue-$shape-600000.json" || status=1
  echo
  USER=kelvane-bench "$bench" paths "$tmp/squeue-$shape-100000.json" || status=1
  echo
  rm -f "$tmp/squeue-$shape-"*.json
done
USER=root "$bench" paths tests/fixtures/slurm*/squeue-json*.out || status=1
echo
python3 bench/gen_sacct.py tests/fixtures/slurm24/sacct-history-7days.out "$tmp/sacct.txt" --jobs $((jobs * 2))
"$bench" history "$tmp/sacct.txt" || status=1
exit $status
