#!/usr/bin/env bash
# History and Cluster tabs against the local Slurm clusters (22.05 on the
# host, 24.11 through its wrappers): a finished job shows in History, and
# Cluster lists the partitions and the nodes. A cluster that does not answer
# is skipped with a message, unless KELVANE_REQUIRE_SLURM=1.
source "$(dirname "$0")/lib.sh"
kv_init_slurm "$1"

# check_cluster LABEL BIN_DIR CLUSTER_NAME (BIN_DIR "" for the commands on PATH)
check_cluster() {
    local label=$1 path="$2${2:+:}$PATH" name=$3
    kv_cluster_answers "$label" "$2" || return 1

    local id state=""
    id=$(cd "$KV_DIR/jobs" && PATH=$path timeout 30 sbatch --parsable -J kvhist -o "$KV_DIR/jobs/slurm-%j.out" \
        --wrap true) || { kv_fail "[$label] sbatch failed"; return 1; }
    id=${id%%;*}
    for _ in $(seq 120); do
        state=$(PATH=$path sacct -n -X -P -j "$id" -o State 2>/dev/null | head -1)
        [ "$state" = COMPLETED ] && break
        sleep 0.5
    done
    [ "$state" = COMPLETED ] || { kv_fail "[$label] job $id did not complete (state '$state')"; return 1; }

    KV_PATH=$path
    # The jobs' owner: squeue refuses a user it does not know, and a failed
    # Jobs refresh would take the status line.
    KV_ENV="USER=$(id -un)"
    kv_start
    kv_wait_for "$name" 20 || return 1

    kv_keys 4
    kv_wait_for "completed jobs" || return 1
    # Newest first, so the job is on screen however many the cluster has run.
    kv_keys S
    kv_wait_for "JobID-" || return 1
    # The accounting record can lag behind the job's end: refresh with r.
    kv_wait_line "^  $id +kvhist +[^ ]+ +COMPLETED " 40 r || return 1

    kv_keys 3
    kv_wait_for "Partitions  |  Nodes  |  Storage" || return 1
    kv_wait_line "^  debug +up "
    kv_wait_line "^  long +up "
    kv_keys Tab
    kv_wait_line "^  localhost "
    kv_wait_line "^  ghost +[^ ]*(DOWN|down)"
    kv_keys Tab
    kv_wait_for "Use%"
    kv_keys q
    kv_expect_exit 0
    tmux -L "$KV_SOCKET" kill-server >/dev/null 2>&1
    echo "[$label] job $id in History, partitions and nodes in Cluster"
}

kv_each_cluster check_cluster
kv_pass
