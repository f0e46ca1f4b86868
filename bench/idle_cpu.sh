#!/bin/bash
# Idle cost of the event loop: kelvane --demo on the Submit tab (nothing
# refreshes there), measured by the process's own CPU time over a window.
# Usage: bench/idle_cpu.sh BUILD_DIR_OR_BINARY [SECONDS]
# Prints the CPU share of one core and fails when it is above 0.5 %.
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-build/kelvane}"
[ -d "$bin" ] && bin="$bin/kelvane"
window="${2:-10}"
source "$here/../tests/e2e/lib.sh"
source "$here/lib.sh"
kv_init "$bin"

kv_start --demo
kv_wait_for "8 jobs" 15 || kv_pass
kv_keys 2
kv_wait_for "Add Param" || kv_pass
pid="$(kv_program_pid)"
[ -n "$pid" ] || { kv_fail "no program process"; kv_pass; }
sleep 1  # let the switch settle

read -r percent cpu_ms <<<"$(bench_cpu_share "$pid" "$window")"
printf 'idle CPU on the Submit tab: %s %% of one core over %s s (%s ms of CPU)\n' "$percent" "$window" "$cpu_ms"
awk -v p="$percent" 'BEGIN { exit !(p <= 0.5) }' || kv_fail "idle cost above 0.5 %"
kv_keys q
kv_pass
