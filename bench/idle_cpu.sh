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
kv_init "$bin"

kv_start --demo
kv_wait_for "8 jobs" 15 || kv_pass
kv_keys 2
kv_wait_for "Add Param" || kv_pass
pid="$(kv_program_pid)"
[ -n "$pid" ] || { kv_fail "no program process"; kv_pass; }
sleep 1  # let the switch settle

# CPU time in nanoseconds of all the process's threads (the scheduler's own
# account, finer than the clock ticks of /proc/PID/stat).
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ sum += $1 } END { printf "%d", sum }'; }
c0="$(cpu_ns "$pid")"
start_ns="$(date +%s%N)"
sleep "$window"
c1="$(cpu_ns "$pid")"
end_ns="$(date +%s%N)"

percent="$(awk -v cpu="$((c1 - c0))" -v wall="$((end_ns - start_ns))" 'BEGIN { printf "%.3f", 100 * cpu / wall }')"
printf 'idle CPU on the Submit tab: %s %% of one core over %s s (%.1f ms of CPU)\n' \
    "$percent" "$window" "$(awk -v c="$((c1 - c0))" 'BEGIN { print c / 1e6 }')"
awk -v p="$percent" 'BEGIN { exit !(p <= 0.5) }' || kv_fail "idle cost above 0.5 %"
kv_keys q
kv_pass
