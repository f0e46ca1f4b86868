#!/bin/bash
# The program's memory when an answer is large but ends: kelvane in tmux
# with the stand-ins of kv_large_slurm first on PATH and no timed refresh.
# After a good first read, `sinfo` answers MB megabytes of short partition
# lines (Cluster tab, F5), or `scontrol write batch_script` a script of MB
# megabytes (a job's resubmission from the inspector). Prints what the tab
# or the footer then says, how long it took, the peak (VmHWM) and what is
# held (VmRSS) once it settled.
# Usage: bench/large_answer.sh BUILD_DIR_OR_BINARY sinfo|script MB
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-build/kelvane}"
[ -d "$bin" ] && bin="$bin/kelvane"
what="${2:-sinfo}"
mb="${3:-50}"
source "$here/../tests/e2e/lib.sh"
kv_init "$bin"
KV_PATH="$(kv_bin_dir hostname sh yes head cat)"
kv_large_slurm "$KV_PATH"
KV_CONFIG_TEXT=$'[general]\nsubprocess_timeout = 300\n[poll]\nmonitor = 3600\nhistory = 3600\nhardware = 3600\n'

kv_start
kv_wait_for "2 jobs" 15 || kv_pass
pid="$(kv_program_pid)"
[ -n "$pid" ] || { kv_fail "no program process"; kv_pass; }
case "$what" in
    sinfo)
        kv_keys 3
        kv_wait_for "2 partition entries, 2 nodes" 15 || kv_pass
        printf '%s' $((mb * 1000000)) >"$KV_PATH/large-sinfo"
        kv_keys F5
        done_re='[0-9]+ partition entries|answer too large[^!]*stopped'
        ;;
    script)
        printf '%s' $((mb * 1000000)) >"$KV_PATH/large-scontrol"
        kv_keys Down Enter
        kv_wait_for "Inspecting job" 10 || kv_pass
        kv_keys s
        done_re='Cannot resubmit: [^|]*\)|Job parameters loaded for resubmission'
        ;;
    *) echo "sinfo or script, not $what" >&2; exit 2 ;;
esac
start=$SECONDS
said=""
while [ $((SECONDS - start)) -lt 300 ]; do
    sleep 0.5
    said="$(kv_capture | grep -oE "$done_re" | grep -v '^2 partition entries' | head -1)"
    [ -n "$said" ] && break
done
took=$((SECONDS - start))
sleep 2
echo "$what of $mb MB: after ${took} s the screen says: ${said:-nothing}; peak (VmHWM)" \
    "$(($(kv_status_kb "$pid" VmHWM) / 1024)) MB, held (VmRSS) $(($(kv_status_kb "$pid" VmRSS) / 1024)) MB"
kv_keys Escape
sleep 0.5
kv_keys q
kv_wait_exit 10 >/dev/null
kv_pass
