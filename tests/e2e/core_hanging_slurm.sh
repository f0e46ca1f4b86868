# A Slurm that hangs: an squeue first on PATH that never answers (it starts
# a child of its own and waits). Ctrl-C quits at once with the terminal
# given back and no process of the command left; q pressed during the hang
# quits once that one command has ended, no other squeue started; the first
# screen comes before any command; keys typed meanwhile are handled after.
source "$(dirname "$0")/lib.sh"
kv_init "$1"
KV_PATH="$(kv_bin_dir hostname sleep sh)"
pids="$KV_DIR/squeue.pids"
cat >"$KV_PATH/squeue" <<SCRIPT
#!/bin/sh
sleep 300 &
echo \$! >> '$pids'
echo \$\$ >> '$pids'
wait
SCRIPT
chmod +x "$KV_PATH/squeue"

now_ms() { date +%s%3N; }

# Whether a process of the hanging command still runs (a zombie is gone).
left_running() {
    local pid state
    for pid in $(cat "$pids" 2>/dev/null); do
        state="$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)"
        if [ -n "$state" ] && [ "$state" != "Z" ]; then echo "$pid"; fi
    done
}

# Ctrl-C during the hang: the screen says what it waits for, and the
# program ends within 2 s.
KV_CONFIG_TEXT=$'[general]\nsubprocess_timeout = 120\n'
rm -f "$pids"
kv_start
kv_wait_for "Refreshing jobs…" 10
start=$(now_ms)
kv_keys C-c
kv_expect_exit 0 5
took=$(($(now_ms) - start))
[ "$took" -lt 2000 ] || kv_fail "Ctrl-C took ${took} ms to quit"
kv_expect_terminal_restored
[ ! -s "$KV_DIR/stderr" ] || kv_fail "stderr after Ctrl-C: $(kv_stderr)"
sleep 0.3
left="$(left_running)"
[ -z "$left" ] || kv_fail "processes of the hanging squeue left running: $left"
tmux -L "$KV_SOCKET" kill-server 2>/dev/null

# q during the hang: the program ends when that squeue times out (3 s), and
# no other squeue was started.
KV_CONFIG_TEXT=$'[general]\nsubprocess_timeout = 3\n'
rm -f "$pids"
kv_start
kv_wait_for "Refreshing jobs…" 10
start=$(now_ms)
kv_keys q
kv_expect_exit 0 10
took=$(($(now_ms) - start))
[ "$took" -lt 4500 ] || kv_fail "q took ${took} ms to quit"
kv_expect_terminal_restored
runs=$(($(wc -l <"$pids") / 2))
[ "$runs" = 1 ] || kv_fail "squeue ran $runs times, expected once"
tmux -L "$KV_SOCKET" kill-server 2>/dev/null

# An scontrol that hangs as well: the first screen is drawn before it runs,
# saying what is waited for, and Ctrl-C quits from there too.
ln -s squeue "$KV_PATH/scontrol"
rm -f "$pids"
kv_start
kv_wait_for "Reading the cluster…" 5
kv_wait_for "1 Jobs  2 Submit  3 Cluster  4 History" 1
kv_keys C-c
kv_expect_exit 0 5
kv_expect_terminal_restored
rm -f "$KV_PATH/scontrol"
tmux -L "$KV_SOCKET" kill-server 2>/dev/null

# Keys typed during the hang are handled after it, in order: 3 then 4
# leaves the History tab shown.
rm -f "$pids"
kv_start
kv_wait_for "Refreshing jobs…" 10
kv_keys 3 4
kv_wait_for "Window:" 10
kv_keys C-c
kv_expect_exit 0 5
kv_expect_terminal_restored

kv_pass
