#!/usr/bin/env bash
# The job list's conversion of 50,000-job `squeue --json` answers in the
# 22.05 and 24.11 shapes: median time and throughput, peak memory against
# the text's size, and `jq '.jobs | length'` on the same file for scale.
#
#   bench/slurm_list_jobs.sh [BUILD_DIR] [JOBS]     (default: build, 50000)
#
# Needs a build with -DKELVANE_BENCH=ON, python3, jq and GNU time. The files
# (180-500 MB) are written to a private directory under /tmp and deleted.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${2:-50000}
source bench/lib.sh
bench="$(bench_binary "$build" bench_slurm_list_jobs)"
bench_need python3 jq /usr/bin/time
tmp=$(mktemp -d /tmp/kelvane-bench-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

status=0
# peak/size: the whole process (text included) over the text's size;
# conv/size: what the conversion adds to a process that only holds the text.
printf '%-8s %6s %10s %6s %9s %9s %6s %8s\n' shape MB median_ms GB/s peak/size conv/size jq_s jq/ours
for shape in slurm22 slurm24; do
  file="$tmp/squeue-$shape.json"
  python3 bench/gen_squeue.py "tests/fixtures/$shape/squeue-json.out" "$file" --jobs "$jobs"
  size=$(stat -c %s "$file")
  KELVANE_SQUEUE_JSON=$file /usr/bin/time -f '%M' -o "$tmp/peak_kb" "$bench" \
    --benchmark_filter=BM_ListJobsConversion --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=json > "$tmp/result.json" 2> "$tmp/bench.err" \
    || { cat "$tmp/bench.err" >&2; exit 1; }
  median_ms=$(jq '[.benchmarks[] | select(.aggregate_name == "median")][0].real_time' "$tmp/result.json")
  peak_kb=$(cat "$tmp/peak_kb")
  KELVANE_SQUEUE_JSON=$file /usr/bin/time -f '%M' -o "$tmp/load_kb" "$bench" \
    --benchmark_filter=BM_LoadAnswerOnly > /dev/null 2>&1
  load_kb=$(cat "$tmp/load_kb")
  start=$(date +%s.%N)
  jq '.jobs | length' "$file" > /dev/null
  end=$(date +%s.%N)
  read -r mb gbs peak conv jq_s ratio verdict < <(awk -v size="$size" -v ms="$median_ms" -v kb="$peak_kb" \
    -v base="$load_kb" -v t0="$start" -v t1="$end" 'BEGIN {
      gbs = size / (ms / 1000) / 1e9; peak = kb * 1024 / size; conv = (kb - base) * 1024 / size
      jq = t1 - t0; ratio = jq / (ms / 1000)
      ok = (gbs >= 1 && peak <= 3 && ratio >= 30) ? "ok" : "SLOW"
      printf "%.0f %.2f %.3f %.3f %.1f %.0f %s\n", size / 1e6, gbs, peak, conv, jq, ratio, ok }')
  printf '%-8s %6s %10.0f %6s %9s %9s %6s %8s  %s\n' "$shape" "$mb" "$median_ms" "$gbs" "$peak" "$conv" "$jq_s" \
    "$ratio" "$verdict"
  [ "$verdict" = ok ] || status=1
  rm -f "$file"
done
echo "targets: at least 1 GB/s, peak memory at most 3x the text, at least 30x faster than jq"
exit $status
