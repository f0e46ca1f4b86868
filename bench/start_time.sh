#!/usr/bin/env bash
# Time from start to the first job rows on screen, with a stand-in `squeue`
# that prints a 50,000-job answer (22.05 shape: the whole cluster, 50 jobs
# of the user; 24.11 shape: 50,000 jobs of the user). The other commands are
# the ones on PATH (a local Slurm when there is one). Target: at most 500 ms on
# an idle machine.
#
#   bench/start_time.sh [BUILD_DIR] [RUNS]     (default: build, 5)
#
# The program runs on a pseudo-terminal of its own (bench/first_rows.py): the
# time is the one from its start until the bytes that put the first job row on
# the screen reached that terminal. Needs python3; the answers go to a private
# directory under /tmp.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
runs=${2:-5}
bin="$root/$build/kelvane"
[ -x "$bin" ] || { echo "no $bin" >&2; exit 1; }
source bench/lib.sh
bench_need python3
tmp=$(mktemp -d /tmp/kelvane-start-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/home"
printf '#!/bin/sh\nexec cat "%s/answer.json"\n' "$tmp" > "$tmp/bin/squeue"
chmod +x "$tmp/bin/squeue"

status=0
for shape in 22 24; do
  own=50
  [ "$shape" = 24 ] && own=50000
  python3 bench/gen_squeue.py "tests/fixtures/slurm$shape/squeue-json.out" "$tmp/answer.json" --own "$own" \
    --user kelvane-bench
  read -r -a times < <(env PATH="$tmp/bin:$PATH" USER=kelvane-bench HOME="$tmp/home" \
    KELVANE_CONFIG="$tmp/home/none.toml" TERM=xterm-256color python3 bench/first_rows.py "$bin" "$runs")
  for t in "${times[@]}"; do
    [ "$t" -ge 0 ] || { echo "no rows within 60 s" >&2; status=1; }
  done
  sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  verdict=ok
  [ "$median" -le 500 ] || { verdict=SLOW; status=1; }
  printf '%s shape: first rows after %s ms (median of %s: %s)  %s\n' "$shape" "$median" "$runs" "$sorted" "$verdict"
done
exit $status
