# The version line, the usage text and the exit status, without a terminal.
source "$(dirname "$0")/lib.sh"
kv_init "$1"

version_expected="$KV_DIR/version.expected"
printf 'kelvane 0.1.8\n' >"$version_expected"
usage_expected="$KV_DIR/usage.expected"
cat >"$usage_expected" <<'TEXT'
kelvane 0.1.8 — Terminal UI for the Slurm workload manager

Usage: kelvane [OPTIONS]

Options:
  --demo              Run with simulated cluster data
  --file <PATH>       Load a .sbatch file into the Composer
  --since <WINDOW>    Set initial history window (e.g. now-7days)
  -V, --version       Print version
  -h, --help          Print this help
TEXT

# check NAME EXPECTED_FILE ARGS...: output byte for byte, status 0, nothing on stderr.
check() {
    local name="$1" expected="$2"
    shift 2
    local out="$KV_DIR/out" err="$KV_DIR/err"
    env KELVANE_CONFIG=/nonexistent "$KV_BIN" "$@" >"$out" 2>"$err"
    local status=$?
    [ "$status" -eq 0 ] || kv_fail "$name: status $status"
    cmp -s "$out" "$expected" || { kv_fail "$name: output differs"; diff "$out" "$expected" >&2; }
    [ ! -s "$err" ] || kv_fail "$name: wrote to stderr: $(cat "$err")"
}

check "--version" "$version_expected" --version
check "-V" "$version_expected" -V
check "--help" "$usage_expected" --help
check "-h" "$usage_expected" -h
check "-h and -V" "$version_expected" -h -V
check "value of --file" "$version_expected" --file -V
check "not UTF-8" "$version_expected" "$(printf 'x\377\376')" --since "$(printf '\377')" --version
check "unknown arguments" "$usage_expected" --demo=1 extra --help

# A closed standard output is no crash.
env KELVANE_CONFIG=/nonexistent "$KV_BIN" --version >&- 2>/dev/null
status=$?
[ "$status" -lt 128 ] || kv_fail "--version with stdout closed ended by signal (status $status)"

# A pipe closed by its reader is no crash either.
env KELVANE_CONFIG=/nonexistent "$KV_BIN" --help | true
status=${PIPESTATUS[0]}
[ "$status" -lt 128 ] || kv_fail "--help into a closed pipe ended by signal (status $status)"

# Without a terminal the session cannot start: "Error: {}" and status 1.
env KELVANE_CONFIG=/nonexistent TMPDIR="$KV_DIR/tmp" HOME="$KV_DIR/home" KELVANE_TEMPLATES_DIR="$KV_DIR/templates" "$KV_BIN" --demo </dev/null >"$KV_DIR/out" 2>"$KV_DIR/err"
status=$?
[ "$status" -eq 1 ] || kv_fail "without a terminal: status $status"
grep -q '^Error: ' "$KV_DIR/err" || kv_fail "without a terminal: no error line: $(cat "$KV_DIR/err")"

kv_pass
