# The full-screen session against a PATH without Slurm's commands: the
# title bar, the tab keys, quitting, and the terminal given back on every
# way out (q, Ctrl-C, SIGTERM, SIGSEGV).
source "$(dirname "$0")/lib.sh"
kv_init "$1"
KV_PATH="$(kv_bin_dir hostname)"

start_and_wait() {
    kv_start
    kv_wait_for "unknown" 15 || return 1
}

# q quits with status 0; the tabs switch with 1-4 on the way.
start_and_wait
title="$(kv_row 1)"
case "$title" in
    *" kelvane   1 Jobs  2 Submit  3 Cluster  4 History"*"unknown │ "*) ;;
    *) kv_fail "unexpected title bar: $title" ;;
esac
# The footer shows a tab's summary, or for up to 10 s a failed command's
# message in its place (each refresh without Slurm fails again).
# Slurm never answered: no tab claims to be empty, each is marked as not
# read yet.
kv_keys 3
kv_wait_for "Partitions"
kv_wait_line "partition entries|! sinfo failed" 20
kv_wait_for "! not read yet"
kv_keys 4
kv_wait_line "completed jobs|! sacct failed" 20
kv_wait_for "! not read yet"
kv_keys 2
kv_wait_for "Add Param"
kv_keys 1
kv_wait_for "No jobs read yet"
kv_wait_for "! not read yet"
# The missing squeue is reported on the status line.
kv_wait_for " ! squeue failed"
kv_keys q
kv_expect_exit 0
kv_expect_terminal_restored
[ ! -s "$KV_DIR/stderr" ] || kv_fail "stderr after q: $(kv_stderr)"
tmux -L "$KV_SOCKET" kill-server 2>/dev/null

# Ctrl-C quits with status 0.
start_and_wait
kv_keys C-c
kv_expect_exit 0
kv_expect_terminal_restored
tmux -L "$KV_SOCKET" kill-server 2>/dev/null

# SIGTERM and SIGSEGV of the running program leave the terminal restored.
for sig in TERM SEGV; do
    start_and_wait
    pid="$(kv_program_pid)"
    if [ -z "$pid" ]; then
        kv_fail "SIG$sig: no program process found"
        continue
    fi
    kill -"$sig" "$pid"
    status="$(kv_wait_exit 10)"
    [ "$status" != "none" ] || kv_fail "SIG$sig: the program did not end"
    [ "$status" != "0" ] || kv_fail "SIG$sig: reported success"
    kv_expect_terminal_restored
    tmux -L "$KV_SOCKET" kill-server 2>/dev/null
done

kv_pass
