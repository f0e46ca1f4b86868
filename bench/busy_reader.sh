#!/bin/bash
# How long the job list's reader keeps a refresh, and a quit, waiting when
# the reading is the slow part: kelvane in tmux with a stand-in `squeue`
# first on PATH that gives one good job, then, on the Jobs tab's refresh
# key (r):
#   equal N        N equal elements ([0,0,...]) and ends: the time until the
#                  rows are shown;
#   timeout SECS   one-element arrays ([0],[0],...) for ever, with a time-out
#                  of SECS: the time until the tab reports the failure;
#   interrupt      one-element arrays for ever: Ctrl-C 2 s into the refresh,
#                  the time until the program is gone.
# Usage: bench/busy_reader.sh BUILD_DIR_OR_BINARY equal N|timeout SECS|interrupt
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-build/kelvane}"
[ -d "$bin" ] && bin="$bin/kelvane"
what="${2:-equal}"
arg="${3:-200000}"
source "$here/../tests/e2e/lib.sh"
kv_init "$bin"
KV_PATH="$(kv_bin_dir hostname sh yes seq cat)"
kv_busy_squeue "$KV_PATH" "$arg"
mode="$KV_PATH/busy-mode"
timeout=600
[ "$what" = timeout ] && timeout=$arg
KV_CONFIG_TEXT=$'[general]\nsubprocess_timeout = '"$timeout"$'\n[poll]\nmonitor = 3600\n'

now_ms() { date +%s%3N; }
# Whether the screen shows a refresh under way.
busy() { kv_capture | grep -qE "Refreshing|Waiting for squeue"; }
wait_idle() { while busy; do sleep 0.05; done; }
kv_start
kv_wait_for "1 job" 15 || kv_pass
wait_idle
pid="$(kv_program_pid)"
case "$what" in
    equal) echo equal >"$mode" ;;
    *) echo endless >"$mode" ;;
esac
start=$(now_ms)
kv_keys r
kv_wait_line "Refreshing|Waiting for squeue" 10
case "$what" in
    equal)
        wait_idle
        echo "$arg equal elements: refresh took $(($(now_ms) - start)) ms; the screen says:"
        kv_capture | grep -E "jobs|^ *!|timed out" | head -3
        ;;
    timeout)
        wait_idle
        echo "endless one-element arrays, time-out ${arg}s: refresh ended after $(($(now_ms) - start)) ms; the screen says:"
        kv_capture | grep -E "timed out|too large|^ *!|jobs" | head -3
        ;;
    interrupt)
        sleep 2
        kv_keys C-c
        start=$(now_ms)
        while kv_running "$pid"; do sleep 0.01; done
        echo "endless one-element arrays: Ctrl-C 2 s into the refresh, program gone (from the key being in the terminal) after $(($(now_ms) - start)) ms"
        ;;
esac
kv_pass
