#!/bin/bash
# The program's peak memory (VmHWM) once the History tab has read a large
# sacct answer: JOBS jobs (2,000,000 by default), each followed by its batch
# step, then, unless LATE=0, one step of the first job, which is folded at
# the end of the answer. kelvane runs in tmux with a stand-in `sacct` (and
# `squeue`) first on PATH and no timed refresh (the history is read once, at
# start); the peak is read once the History tab shows the jobs, beside what
# is held then (VmRSS).
# Usage: [LATE=0|1] bench/history_peak.sh BUILD_DIR_OR_BINARY [JOBS]
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-build/kelvane}"
[ -d "$bin" ] && bin="$bin/kelvane"
jobs="${2:-2000000}"
source "$here/../tests/e2e/lib.sh"
kv_init "$bin"
KV_PATH="$(kv_bin_dir hostname sh yes seq cat)"
kv_endless_slurm "$KV_PATH"
KV_CONFIG_TEXT=$'[general]\nsubprocess_timeout = 600\n[poll]\nmonitor = 3600\nhistory = 3600\n'

answer="$KV_DIR/sacct.txt"
awk -v n="$jobs" -v late="${LATE:-1}" 'BEGIN {
    for (i = 1000000; i < 1000000 + n; i++) {
        printf "%d|job-%d|debug|COMPLETED|00:01:00|||0:0\n", i, i
        printf "%d.batch|batch||COMPLETED|00:01:00|00:00:%02d|%dK|0:0\n", i, i % 60, i % 977
    }
    if (late == 1) print "1000000.0|late||COMPLETED|00:00:01|00:00:09|5G|0:0"
}' >"$answer"
printf '#!/bin/sh\nexec cat %q\n' "$answer" >"$KV_PATH/sacct"

kv_start
kv_wait_for " second " 15 || kv_pass
pid="$(kv_program_pid)"
[ -n "$pid" ] || { kv_fail "no program process"; kv_pass; }
kv_keys 4
kv_wait_for "$jobs completed jobs" 600 || kv_pass
echo "history of $jobs jobs$([ "${LATE:-1}" = 1 ] && echo ' and one late step'):" \
    "peak (VmHWM) $(($(kv_status_kb "$pid" VmHWM) / 1024)) MB, held (VmRSS) $(($(kv_status_kb "$pid" VmRSS) / 1024)) MB"
kv_keys q
kv_wait_exit 10 >/dev/null
kv_pass
