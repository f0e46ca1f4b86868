#!/usr/bin/env bash
# Answers that are large but end: the Cluster tab's sinfo of 100 MB, a df
# of 20 MB, a resubmitted job's batch script of 50 MB. The program holds
# no more than the 1 GiB an answer may take, its rows included (past it
# the tab says "answer too large" and keeps its rows, marked stale); a df past
# its own bound is a failed read (the rows of the last good read kept and
# marked stale, the message in the footer), not df's note about mounts it
# could not read; a script past the script-file limit is refused.
source "$(dirname "$0")/lib.sh"
kv_init "$1"
KV_PATH="$(kv_bin_dir hostname sh yes head cat)"
kv_large_slurm "$KV_PATH"
KV_CONFIG_TEXT=$'[general]\nsubprocess_timeout = 120\n[poll]\nmonitor = 3600\nhistory = 3600\nhardware = 3600\n'

GIB_KB=$((1024 * 1024))
BASE_KB=$((96 * 1024))  # the program without an answer, with room to spare

# within_bound WHAT: the peak stayed within 1 GiB over the program's own
# memory (not checked under AddressSanitizer, whose figures are its own).
within_bound() {
    local hwm
    hwm="$(kv_status_kb "$pid" VmHWM)"
    kv_log "$1: VmHWM ${hwm} kB"
    [ "${KELVANE_SANITIZED:-}" != 1 ] || return 0
    [ "$hwm" -le $((GIB_KB + BASE_KB)) ] || kv_fail "$1: peak ${hwm} kB, over 1 GiB + ${BASE_KB} kB"
}

kv_start
kv_wait_for "2 jobs" 15 || kv_pass
pid="$(kv_program_pid)"
[ -n "$pid" ] || { kv_fail "no program process"; kv_pass; }

kv_keys 3
kv_wait_for "2 partition entries, 2 nodes" 15 || kv_pass

# 100 MB of short partition lines, whose rows take far more than 1 GiB:
# the read stops within the bound, the rows of the last read stay.
printf '%s' 100000000 >"$KV_PATH/large-sinfo"
kv_keys F5
kv_wait_for "sinfo: answer too large (over 1 GiB), stopped" 60
kv_wait_for "! stale" 5
kv_capture | grep -qE '^  debug ' || kv_fail "the partition rows of the last good read are gone"
within_bound "sinfo of 100 MB"
rm -f "$KV_PATH/large-sinfo"
kv_keys F5
kv_wait_gone "! stale" 30

# df past its bound: the Storage rows of the last read stay, marked stale,
# with the runner's message and no note about mounts.
kv_keys Tab Tab
kv_wait_for "  Filesystem" 10 || kv_pass
printf '%s' 20000000 >"$KV_PATH/large-df"
kv_keys F5
kv_wait_for "df: answer too large (over 16 MiB), stopped" 30
kv_wait_for "! stale" 5
kv_capture | grep -qF "/dev/sda1" || kv_fail "the Storage rows of the last good read are gone"
kv_capture | grep -qF "some mounts could not be read" && kv_fail "a df answer too large reads as df's own failure"
rm -f "$KV_PATH/large-df"
kv_keys F5
kv_wait_gone "! stale" 15

# A 50 MB batch script: the resubmission is refused, the form untouched.
printf '%s' 50000000 >"$KV_PATH/large-scontrol"
kv_keys 1
kv_wait_for " 101 " 10 || kv_pass
kv_keys Down Enter
kv_wait_for "Inspecting job" 10 || kv_pass
kv_keys s
kv_wait_for "Cannot resubmit: its script is too large (over 4 MiB)" 30
within_bound "a batch script of 50 MB"

kv_keys Escape
kv_wait_gone "Inspecting job" 5
kv_keys q
kv_expect_exit 0 10
kv_pass
