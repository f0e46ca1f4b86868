# Shared by the bench scripts (sourced, after `cd` to the project root).

# bench_need TOOL...: stops the script when a tool is missing.
bench_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
  done
}

# bench_binary BUILD_DIR NAME: the path of benchmark NAME of BUILD_DIR, or
# the script stops with what to do.
bench_binary() {
  local path="$1/bench/$2"
  [ -x "$path" ] || { echo "no $path: configure with -DKELVANE_BENCH=ON and build it" >&2; exit 1; }
  printf '%s' "$path"
}

# bench_cpu_ns PID: the CPU time in nanoseconds of all the process's
# threads (the scheduler's own account, finer than the clock ticks of
# /proc/PID/stat).
bench_cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ sum += $1 } END { printf "%d", sum }'; }

# bench_cpu_share PID SECONDS: waits SECONDS and prints the process's CPU
# share of one core in percent over that time, then the CPU time in ms.
bench_cpu_share() {
  local c0 c1 start end
  c0="$(bench_cpu_ns "$1")"
  start="$(date +%s%N)"
  sleep "$2"
  c1="$(bench_cpu_ns "$1")"
  end="$(date +%s%N)"
  awk -v cpu="$((c1 - c0))" -v wall="$((end - start))" 'BEGIN { printf "%.3f %.1f\n", 100 * cpu / wall, cpu / 1e6 }'
}
