#!/bin/bash
# A 10 MB paste into the Submit tab's script editor, as a user makes it:
# kelvane --demo in tmux, the preview opened for editing, 10 MB of script
# lines pasted (bracketed), 70 keys typed, Esc; then the idle cost on that
# tab. Prints the resident memory after the paste and after the 70 keys
# (VmRSS of /proc/PID/status) and the idle CPU share of one core; fails when
# the idle share is above 0.5 %.
# Usage: bench/paste_preview.sh BUILD_DIR_OR_BINARY [SECONDS]
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-build/kelvane}"
[ -d "$bin" ] && bin="$bin/kelvane"
window="${2:-10}"
source "$here/../tests/e2e/lib.sh"
source "$here/lib.sh"
kv_init "$bin"

text="$KV_DIR/paste.txt"
awk 'BEGIN { n = 0; size = 0; while (size < 10000000) { line = sprintf("echo step %d of the long job", n++); print line; size += length(line) + 1 } }' >"$text"

kv_start --demo
kv_wait_for "8 jobs" 15 || kv_pass
kv_keys 2
kv_wait_for "Add Param" || kv_pass
pid="$(kv_program_pid)"
[ -n "$pid" ] || { kv_fail "no program process"; kv_pass; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' /proc/"$1"/status; }
# Waits until the CPU time stops growing (the paste or the keys are handled).
settle() {
    local a b
    b="$(bench_cpu_ns "$pid")"
    for _ in $(seq 120); do
        sleep 0.5
        a="$b"
        b="$(bench_cpu_ns "$pid")"
        [ $((b - a)) -lt 20000000 ] && return 0
    done
}

kv_keys Tab Enter
kv_wait_for "Editor [editing]" || kv_fail "the editor did not open"
rss_before="$(rss_kb "$pid")"
tmux -L "$KV_SOCKET" load-buffer "$text"
tmux -L "$KV_SOCKET" paste-buffer -p -t "$KV_SESSION"
settle
rss_paste="$(rss_kb "$pid")"
for _ in $(seq 70); do tmux -L "$KV_SOCKET" send-keys -t "$KV_SESSION" x; done
settle
rss_keys="$(rss_kb "$pid")"
kv_keys Escape
settle

sleep 1

read -r percent _ <<<"$(bench_cpu_share "$pid" "$window")"
printf 'paste of %s bytes: RSS %s MB before, %s MB after the paste, %s MB after 70 keys\n' \
    "$(stat -c %s "$text")" "$((rss_before / 1024))" "$((rss_paste / 1024))" "$((rss_keys / 1024))"
printf 'idle CPU on the Submit tab after Esc: %s %% of one core over %s s\n' "$percent" "$window"
awk -v p="$percent" 'BEGIN { exit !(p <= 0.5) }' || kv_fail "idle cost above 0.5 %"
kv_keys q
kv_pass
