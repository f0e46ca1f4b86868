#!/usr/bin/env bash
# The Jobs tab against the local Slurm clusters (22.05 on the host, 24.11
# through its wrappers): a running sleep job shows with a Time that counts
# up, "h" holds and "u" releases a pending job, "x" then "y" cancels the
# running one, and on 24.11 its inspector shows the details and the log.
# A cluster that does not answer is skipped with a message, unless
# KELVANE_REQUIRE_SLURM=1.
source "$(dirname "$0")/lib.sh"
TMPDIR=/tmp kv_init "$1"  # under /tmp: the 24.11 chroot shares only /tmp
chmod 755 "$KV_DIR"
mkdir -p "$KV_DIR/jobs"
chmod 777 "$KV_DIR/jobs"
KV_CONFIG_TEXT='[poll]
monitor = 1.0
inspector = 0.5
'

# Jobs left behind by a failed check are cancelled on exit.
CLEANUP=""
trap 'eval "$CLEANUP" >/dev/null 2>&1; kv_cleanup' EXIT

# job_line ID: the table row of a job.
job_line() { kv_capture | grep -E "^(\* |  )$1 " | head -1; }

# show_only TEXT: filter the table down to the job whose unique name is
# TEXT and highlight it.
show_only() {
    kv_keys /
    kv_wait_for "  / ▏" || return 1
    kv_keys -l "$1"
    kv_keys Enter
    kv_wait_for "  / $1" || return 1
    kv_keys Up  # no highlight or one beyond the single row: Up gives row 0
}

# clear_search TEXT: Esc drops the filter that show_only set.
clear_search() {
    kv_keys Escape
    kv_wait_gone "  / $1" || return 1
}

secs() { awk -F: '{print $1 * 3600 + $2 * 60 + $3}' <<<"$1"; }

# check_cluster LABEL BIN_DIR CLUSTER_NAME NEWER (BIN_DIR "" for the commands on PATH)
check_cluster() {
    local label=$1 path="$2${2:+:}$PATH" name=$3 newer=$4
    kv_cluster_answers "$label" "$2" || return 1

    # Names unique to this run, so that a search finds exactly one row.
    local run pend rname="kvrun$$x$newer" pname="kvpend$$x$newer"
    run=$(cd "$KV_DIR/jobs" && PATH=$path timeout 30 sbatch --parsable -J "$rname" -t 5 \
        -o "$KV_DIR/jobs/slurm-%j.out" --wrap "echo kelvane-log-line; sleep 300") ||
        { kv_fail "[$label] sbatch of the running job failed"; return 1; }
    run=${run%%;*}
    # Pending for an hour: it can be held and released.
    pend=$(cd "$KV_DIR/jobs" && PATH=$path timeout 30 sbatch --parsable -J "$pname" -t 5 --begin=now+3600 \
        -o "$KV_DIR/jobs/slurm-%j.out" --wrap "sleep 1") ||
        { kv_fail "[$label] sbatch of the pending job failed"; return 1; }
    pend=${pend%%;*}
    CLEANUP="$CLEANUP PATH=$(printf '%q' "$path") scancel $run $pend;"

    KV_PATH=$path
    KV_ENV="USER=$(id -un)"  # the jobs' owner, whose jobs the tab lists
    tmux -L "$KV_SOCKET" kill-server >/dev/null 2>&1
    kv_start
    kv_wait_for "$name" 20 || return 1

    # The running job, with a Time that counts up.
    show_only "$rname" || return 1
    kv_wait_line "^  $run +$rname +[^ ]+ +RUNNING +[0-9]+:[0-9]{2}:[0-9]{2} " 60 r || return 1
    local t1 t2
    t1=$(job_line "$run" | awk '{print $5}')
    sleep 3
    kv_wait_line "^  $run +$rname +[^ ]+ +RUNNING +[0-9]+:[0-9]{2}:[0-9]{2} " 10 || return 1
    t2=$(job_line "$run" | awk '{print $5}')
    [ "$(secs "$t2")" -gt "$(secs "$t1")" ] || kv_fail "[$label] Time did not count up: $t1 then $t2"

    if [ "$newer" = 1 ]; then
        # The inspector shows the real job's details and its log.
        kv_keys Enter
        kv_wait_for "Inspecting job $run" || return 1
        kv_wait_line "^  $rname +RUNNING +#$run" || return 1
        kv_wait_line "^  Work Dir +$KV_DIR/jobs"
        kv_wait_line "^  Memory +[0-9.]+ (MiB|GiB)"
        kv_wait_line "^  Run Time +[0-9]+:[0-9]{2}:[0-9]{2}"
        kv_wait_line "^  stdout +$KV_DIR/jobs/slurm-$run.out"
        kv_keys Tab
        kv_wait_for "FOLLOW"
        kv_wait_for "kelvane-log-line"
        kv_keys Escape
        kv_wait_gone "Inspecting job" || return 1
    fi
    clear_search "$rname" || return 1

    # Hold and release the pending job.
    show_only "$pname" || return 1
    kv_wait_line "^  $pend +$pname +[^ ]+ +PENDING " 30 r || return 1
    kv_keys h
    kv_wait_line "^  $pend +$pname .*JobHeld(User|Admin)" 20 r || return 1
    kv_keys u
    kv_wait_line "^  $pend +$pname +[^ ]+ +PENDING .* BeginTime" 20 r || return 1
    clear_search "$pname" || return 1

    # Cancel the running job after the confirmation.
    show_only "$rname" || return 1
    kv_wait_line "^  $run +$rname " || return 1
    kv_keys x
    kv_wait_for "Cancel job $run?" || return 1
    kv_keys y
    kv_wait_for "Cancelled 1 job(s)" || return 1
    local deadline=$((SECONDS + 30)) gone=0
    while [ "$SECONDS" -le "$deadline" ]; do
        line=$(job_line "$run")
        if [ -z "$line" ] || grep -qE ' (CANCELLED|COMPLETING) ' <<<"$line"; then gone=1; break; fi
        sleep 0.5
    done
    [ "$gone" = 1 ] || kv_fail "[$label] job $run still listed as: $(job_line "$run")"

    kv_keys q
    kv_expect_exit 0
    PATH=$path scancel "$pend" >/dev/null 2>&1
    echo "[$label] jobs $run and $pend: time, hold, release, cancel$([ "$newer" = 1 ] && echo ', inspector')"
}

check_cluster "Slurm 22.05" "" testcluster 0
kv_slurm24_wanted && check_cluster "Slurm 24.11" "$KV_SLURM24_BIN" modern 1
kv_pass
