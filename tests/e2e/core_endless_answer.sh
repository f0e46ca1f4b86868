# An squeue and an sacct that print valid jobs for ever, after a first good
# answer: the program stops reading once the answer would hold 1 GiB (rows
# included), says "answer too large" on that tab, keeps the rows of the last
# good read marked stale, and gives the memory back. The time-out (120 s)
# is far beyond the time the bound takes, so it is the bound that stops it.
# squeue's endless answer comes twice: one job repeated on lines of its own
# (held as text until the bound), then distinct jobs on one line (read as
# they come, so the rows built from them reach the bound).
source "$(dirname "$0")/lib.sh"
kv_init "$1"
KV_PATH="$(kv_bin_dir hostname sh yes seq)"
kv_endless_slurm "$KV_PATH"
# Refreshes 5 s apart on Jobs and 10 s on History: the memory is measured,
# and the endless answer taken away, before the next refresh begins (which
# would build new rows or meet the endless answer once more); History's
# "! stale" mark stays a while.
KV_CONFIG_TEXT=$'[general]\nsubprocess_timeout = 120\n[poll]\nmonitor = 5\nhistory = 10\n'

GIB_KB=$((1024 * 1024))
BASE_KB=$((96 * 1024))  # the program without an answer, with room to spare

# check_bound TAB: the peak stayed within 1 GiB over the program's own
# memory, and what is held once the answer was dropped is back near the
# start.
check_bound() {
    local hwm rss
    hwm="$(kv_status_kb "$pid" VmHWM)"
    sleep 1
    rss="$(kv_status_kb "$pid" VmRSS)"
    kv_log "$1: VmHWM ${hwm} kB, VmRSS ${rss} kB after the failed read"
    # Under AddressSanitizer the figures are the sanitizer's (quarantined
    # frees, red zones), not the program's.
    [ "${KELVANE_SANITIZED:-}" != 1 ] || return 0
    [ "$hwm" -le $((GIB_KB + BASE_KB)) ] || kv_fail "$1: peak ${hwm} kB, over 1 GiB + ${BASE_KB} kB"
    [ "$rss" -le $((BASE_KB + 64 * 1024)) ] || kv_fail "$1: ${rss} kB still held after the failed read"
}

# meets_endless TAB ANSWER ROW...: the next refresh of TAB meets the
# endless ANSWER (see kv_endless_slurm: squeue, squeue-distinct, sacct, sacct-steps);
# the rows of the last good read (extended regexes) stay.
meets_endless() {
    local tab=$1 answer=$2 row
    local command=${answer%%-*}
    shift 2
    touch "$KV_PATH/endless-$answer"
    kv_wait_for "$command: answer too large (over 1 GiB), stopped" 90 || return
    kv_wait_for "! stale" 5
    check_bound "$tab"
    for row in "$@"; do
        kv_capture | grep -qE -- "$row" || kv_fail "$tab: the row '$row' of the last good read is gone"
    done
    rm -f "$KV_PATH/endless-$answer"
}

kv_start
kv_wait_for "2 jobs" 15 || kv_pass
pid="$(kv_program_pid)"
[ -n "$pid" ] || { kv_fail "no program process"; kv_pass; }
meets_endless Jobs squeue '^ *\*? *101 ' '^ *\*? *102 '
# Only memory figures tell the second kind apart, and a sanitizer's are not
# the program's (it would also need several times the memory).
if [ "${KELVANE_SANITIZED:-}" != 1 ]; then
    kv_wait_gone "! stale" 15
    kv_wait_gone "answer too large" 15
    meets_endless Jobs squeue-distinct '^ *\*? *101 ' '^ *\*? *102 '
fi

kv_keys 4
kv_wait_for "2 completed jobs" 30 || kv_pass
meets_endless History sacct '^ *201 .*2048K' '^ *202 '
# Steps that do not follow their job are kept for the end of the answer;
# what they hold counts as much.
kv_wait_gone "! stale" 60 || kv_pass
meets_endless History sacct-steps '^ *201 .*2048K' '^ *202 '

# The next refresh reads again.
kv_wait_gone "! stale" 30

kv_keys q
kv_expect_exit 0 10
kv_expect_terminal_restored
kv_pass
