# A job list whose reading is the slow part, not the command: after a first
# good answer, the stand-in squeue prints either many equal elements and
# ends, or one-element arrays for ever. Equal elements are read in about
# the time of different ones; Ctrl-C quits at once while the reader works;
# the time-out ends the refresh, reported as such, never as a success.
source "$(dirname "$0")/lib.sh"
kv_init "$1"
KV_PATH="$(kv_bin_dir hostname sh yes seq cat)"
kv_busy_squeue "$KV_PATH" 300000
mode="$KV_PATH/busy-mode"

now_ms() { date +%s%3N; }

# after_a_good_read TIMEOUT MODE: starts the program with that time-out
# and no timed refresh, waits for the first read (one job), then makes the
# next squeue answer as MODE says and presses the refresh key (at
# $start).
after_a_good_read() {
    local deadline=$((SECONDS + 15))
    KV_CONFIG_TEXT=$'[general]\nsubprocess_timeout = '"$1"$'\n[poll]\nmonitor = 3600\n'
    rm -f "$mode"
    kv_start
    kv_wait_for "1 job" 15 || return
    while kv_capture | grep -qE "Refreshing|Waiting for squeue"; do
        [ "$SECONDS" -le "$deadline" ] || { kv_fail "the first refresh never ended"; return 1; }
        sleep 0.1
    done
    echo "$2" >"$mode"
    start=$(now_ms)
    kv_keys r
}

# Equal elements: 300,000 rows, in well under the time a table of their
# keys that walked every equal one before would take.
after_a_good_read 60 equal || kv_pass
kv_wait_for "300000 jobs" 25
kv_log "300,000 equal elements read in $(($(now_ms) - start)) ms"
kv_keys q
kv_expect_exit 0 10
tmux -L "$KV_SOCKET" kill-server 2>/dev/null

# Ctrl-C while the reader works on an endless answer: the program is gone
# within half a second.
after_a_good_read 120 endless || kv_pass
pid="$(kv_program_pid)"
[ -n "$pid" ] || { kv_fail "no program process"; kv_pass; }
kv_wait_for "Waiting for squeue…" 10
sleep 1
# From the moment the key is in the terminal (tmux's send-keys has
# returned) until the program has ended.
kv_keys C-c
start=$(now_ms)
while kv_running "$pid" && [ $(($(now_ms) - start)) -lt 30000 ]; do sleep 0.01; done
took=$(($(now_ms) - start))
kv_log "Ctrl-C during the endless read: gone after ${took} ms"
[ "$took" -le 500 ] || kv_fail "Ctrl-C took ${took} ms to quit"
kv_expect_exit 0 5
kv_expect_terminal_restored
tmux -L "$KV_SOCKET" kill-server 2>/dev/null

# The time-out while the reader works: the refresh fails, said so, within
# a little more than the time-out, and the last good rows stay, marked
# stale.
after_a_good_read 3 endless || kv_pass
kv_wait_line "squeue (timed out after 3s|: answer too large)" 8
kv_log "the endless read ended after $(($(now_ms) - start)) ms"
kv_wait_for "! stale" 5
kv_capture | grep -qE '^ *\*? *101 ' || kv_fail "the row of the last good read is gone"
kv_keys q
kv_expect_exit 0 10
kv_expect_terminal_restored
kv_pass
