# Start-up with --file, --since and a configuration file, in demo mode.
source "$(dirname "$0")/lib.sh"
kv_init "$1"

script="$KV_DIR/job.sbatch"
printf '#!/bin/bash\n#SBATCH --job-name=from_file\n#SBATCH --time=00:10:00\necho hi\n' >"$script"

# An existing script opens the Submit tab with "Loaded {}".
kv_start --demo --file "$script"
kv_wait_for "Loaded $script"
kv_wait_for "Add Param"
kv_keys q
kv_expect_exit 0
tmux -L "$KV_SOCKET" kill-server 2>/dev/null

# A missing one stays on Jobs and reports the error.
kv_start --demo --file "$KV_DIR/missing.sbatch"
kv_wait_for "! Cannot read file"
kv_wait_for "Hold/Release"
kv_keys q
kv_expect_exit 0
tmux -L "$KV_SOCKET" kill-server 2>/dev/null

# --since chooses the History window; a broken configuration file is ignored.
KV_CONFIG_TEXT='[poll]
monitor = "fast"
'
kv_start --demo --since now-30days
kv_wait_for "8 jobs"
kv_keys 4
kv_wait_for "[30 days]"
kv_keys q
kv_expect_exit 0
tmux -L "$KV_SOCKET" kill-server 2>/dev/null

# The configured window is used without --since; the demo leaves its
# directory in TMPDIR.
KV_CONFIG_TEXT='[general]
history_window = "now-3days"
'
kv_start --demo
kv_wait_for "8 jobs"
kv_keys 4
kv_wait_for "[3 days]"
kv_keys q
kv_expect_exit 0
[ -d "$KV_DIR/tmp/kelvane_demo" ] || kv_fail "no demo directory in TMPDIR"
ls "$KV_DIR/templates"/*.json >/dev/null 2>&1 || kv_fail "the built-in templates were not written"

kv_pass
