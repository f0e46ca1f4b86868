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
