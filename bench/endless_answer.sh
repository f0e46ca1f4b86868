#!/bin/bash
# The program's memory while a Slurm command prints for ever: kelvane in
# tmux with a stand-in `squeue` (job elements of --json without end) or
# `sacct` (job lines without end; with history-steps, steps of a job listed
# before the one they follow) first on PATH, a time-out of SECONDS (60 by
# default) and no timed refresh: after a good first read, the tab's
# refresh key starts the endless read. Prints the resident memory (VmRSS)
# every 5 s, the tab's message, and SECONDS + 5 s after the read began the
# peak (VmHWM) and what is held (VmRSS).
# Usage: [STOP_MB=N] bench/endless_answer.sh BUILD_DIR_OR_BINARY jobs|history|history-steps [SECONDS]
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-build/kelvane}"
[ -d "$bin" ] && bin="$bin/kelvane"
tab="${2:-jobs}"
secs="${3:-60}"
source "$here/../tests/e2e/lib.sh"
kv_init "$bin"
KV_PATH="$(kv_bin_dir hostname sh yes seq)"
kv_endless_slurm "$KV_PATH"
KV_CONFIG_TEXT=$'[general]\nsubprocess_timeout = '"$secs"$'\n[poll]\nmonitor = 3600\nhistory = 3600\n'

case "$tab" in
    jobs) cmd=squeue endless=squeue ;;
    history) cmd=sacct endless=sacct ;;
    history-steps) cmd=sacct endless=sacct-steps ;;
    *) echo "jobs, history or history-steps, not $tab" >&2; exit 2 ;;
esac
kv_start
kv_wait_for "2 jobs" 15 || kv_pass
kv_wait_gone "Refreshing" 15
pid="$(kv_program_pid)"
[ -n "$pid" ] || { kv_fail "no program process"; kv_pass; }
if [ "$cmd" = sacct ]; then
    kv_keys 4
    kv_wait_for "2 completed jobs" 15 || kv_pass
fi
# From a good read on, the tab's refresh (r) meets the endless command.
touch "$KV_PATH/endless-$endless"
kv_keys r

# The tab's message, the first time it shows. A program past STOP_MB
# (8192 by default) is killed, to spare the machine.
said=""
stop_kb=$((${STOP_MB:-8192} * 1024))
start=$SECONDS
next=5
while [ $((SECONDS - start)) -lt $((secs + 5)) ]; do
    sleep 0.5
    t=$((SECONDS - start))
    if [ "$(kv_status_kb "$pid" VmRSS)" -gt "$stop_kb" ]; then
        echo "${t} s: VmRSS $(($(kv_status_kb "$pid" VmRSS) / 1024)) MB, past ${STOP_MB:-8192} MB: killed"
        kill -9 "$pid"
        kv_pass
    fi
    if [ -z "$said" ]; then
        said="$(kv_capture | grep -oE "[a-z]+: (answer too large \(over [0-9]+ [GM]iB\)|output larger than [0-9]+ [GM]iB|out of memory for its output), stopped|[a-z]+ timed out after [0-9]+s")"
        [ -n "$said" ] && echo "${t} s: the tab says: $said"
    fi
    if [ "$t" -ge "$next" ]; then
        echo "${t} s: VmRSS $(($(kv_status_kb "$pid" VmRSS) / 1024)) MB"
        next=$((next + 5))
    fi
done
echo "$tab, time-out ${secs} s: peak (VmHWM) $(($(kv_status_kb "$pid" VmHWM) / 1024)) MB," \
    "held at the end (VmRSS) $(($(kv_status_kb "$pid" VmRSS) / 1024)) MB"
kv_keys q
kv_wait_exit 10 >/dev/null
kv_pass
