# The program ended by a signal while a Slurm command hangs: SIGTERM, and
# the terminal closed (SIGHUP). The stand-in squeue starts a process of its
# own and then becomes another; neither may outlive the program.
source "$(dirname "$0")/lib.sh"
kv_init "$1"
KV_PATH="$(kv_bin_dir hostname sleep sh)"
group="$KV_DIR/squeue.group"
cat >"$KV_PATH/squeue" <<SCRIPT
#!/bin/sh
echo \$\$ > '$group'
sleep 1003 &
exec sleep 1004
SCRIPT
chmod +x "$KV_PATH/squeue"
KV_CONFIG_TEXT=$'[general]\nsubprocess_timeout = 120\n'

# The processes of the squeue's process group (its leader's pid) still
# running (a zombie is gone).
left_of_group() {
    local pid
    [ -s "$group" ] || return 0
    for pid in $(pgrep -g "$(cat "$group")"); do
        if kv_running "$pid"; then printf '%s ' "$pid"; fi
    done
}

# ends_with HOW: starts the program, waits for the hanging squeue, ends the
# program by HOW (a command taking the program's pid) and checks that
# nothing of the squeue's group runs afterwards.
ends_with() {
    local how=$1 pid i left
    rm -f "$group"
    kv_start
    kv_wait_for "Refreshing jobs…" 10 || return
    pid="$(kv_program_pid)"
    [ -n "$pid" ] || { kv_fail "$how: no program process"; return; }
    for i in $(seq 50); do [ -s "$group" ] && [ -n "$(left_of_group)" ] && break; sleep 0.1; done
    [ -n "$(left_of_group)" ] || { kv_fail "$how: the hanging squeue never ran"; return; }
    $how "$pid"
    for i in $(seq 50); do kv_running "$pid" || break; sleep 0.1; done
    kv_running "$pid" && kv_fail "$how: the program still runs"
    sleep 0.3
    left="$(left_of_group)"
    if [ -n "$left" ]; then
        kv_fail "$how: processes of the hanging squeue left running: $left"
        # shellcheck disable=SC2086
        kill -9 $left 2>/dev/null
    fi
    tmux -L "$KV_SOCKET" kill-server 2>/dev/null
}

terminate() { kill -TERM "$1"; }
# Closing the terminal: the pane goes, and the program gets SIGHUP.
close_terminal() { tmux -L "$KV_SOCKET" kill-session -t "$KV_SESSION"; }

ends_with terminate
ends_with close_terminal
kv_pass
