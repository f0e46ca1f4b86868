#!/usr/bin/env bash
# The Jobs tab against the local Slurm clusters (22.05 on the host, 24.11
# through its wrappers): a running sleep job shows with a Time that counts
# up, "h" holds and "u" releases a pending job, "x" then "y" cancels the
# running one, and on 24.11 its inspector shows the details and the log.
# A cluster that does not answer is skipped with a message, unless
# KELVANE_REQUIRE_SLURM=1.
source "$(dirname "$0")/lib.sh"
kv_init_slurm "$1"
KV_CONFIG_TEXT='[poll]
monitor = 1.0
inspector = 0.5
'

secs() { awk -F: '{print $1 * 3600 + $2 * 60 + $3}' <<<"$1"; }

# check_cluster LABEL BIN_DIR CLUSTER_NAME NEWER (BIN_DIR "" for the commands on PATH)
check_cluster() {
    local label=$1 path="$2${2:+:}$PATH" name=$3 newer=$4
    kv_cluster_answers "$label" "$2" || return 1

    # Names unique to this run, so that a search finds exactly one row.
    local run pend rname="kvrun$$x$newer" pname="kvpend$$x$newer"
    kv_sbatch run "$path" -J "$rname" -t 5 -o "$KV_DIR/jobs/slurm-%j.out" --wrap "echo kelvane-log-line; sleep 300" ||
        { kv_fail "[$label] sbatch of the running job failed"; return 1; }
    # Pending for an hour: it can be held and released.
    kv_sbatch pend "$path" -J "$pname" -t 5 --begin=now+3600 -o "$KV_DIR/jobs/slurm-%j.out" --wrap "sleep 1" ||
        { kv_fail "[$label] sbatch of the pending job failed"; return 1; }

    kv_start_slurm "$path" "$name" || return 1

    # The running job, with a Time that counts up.
    kv_show_only "$rname" || return 1
    kv_wait_line "^  $run +$rname +[^ ]+ +RUNNING +[0-9]+:[0-9]{2}:[0-9]{2} " 60 r || return 1
    local t1 t2
    t1=$(kv_job_line "$run" | awk '{print $5}')
    sleep 3
    kv_wait_line "^  $run +$rname +[^ ]+ +RUNNING +[0-9]+:[0-9]{2}:[0-9]{2} " 10 || return 1
    t2=$(kv_job_line "$run" | awk '{print $5}')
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
    kv_clear_search "$rname" || return 1

    # Hold and release the pending job.
    kv_show_only "$pname" || return 1
    kv_wait_line "^  $pend +$pname +[^ ]+ +PENDING " 30 r || return 1
    kv_keys h
    kv_wait_line "^  $pend +$pname .*JobHeld(User|Admin)" 20 r || return 1
    kv_keys u
    kv_wait_line "^  $pend +$pname +[^ ]+ +PENDING .* BeginTime" 20 r || return 1
    kv_clear_search "$pname" || return 1

    # Cancel the running job after the confirmation.
    kv_show_only "$rname" || return 1
    kv_wait_line "^  $run +$rname " || return 1
    kv_keys x
    kv_wait_for "Cancel job $run?" || return 1
    kv_keys y
    kv_wait_for "Cancelled 1 job(s)" || return 1
    local deadline=$((SECONDS + 30)) gone=0
    while [ "$SECONDS" -le "$deadline" ]; do
        line=$(kv_job_line "$run")
        if [ -z "$line" ] || grep -qE ' (CANCELLED|COMPLETING) ' <<<"$line"; then gone=1; break; fi
        sleep 0.5
    done
    [ "$gone" = 1 ] || kv_fail "[$label] job $run still listed as: $(kv_job_line "$run")"

    kv_keys q
    kv_expect_exit 0
    PATH=$path scancel "$pend" >/dev/null 2>&1
    echo "[$label] jobs $run and $pend: time, hold, release, cancel$([ "$newer" = 1 ] && echo ', inspector')"
}

kv_each_cluster check_cluster
kv_pass
