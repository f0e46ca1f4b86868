#!/usr/bin/env bash
# History and Cluster tabs against the local Slurm clusters (22.05 on the
# host, 24.11 through its wrappers): a finished job shows in History, and
# Cluster lists the partitions and the nodes, also when df cannot read one
# mount. A cluster that does not answer is skipped with a message, unless
# KELVANE_REQUIRE_SLURM=1.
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
    check_df_fails_on_one_mount "$@"
}

# no_stale_mark LABEL VIEW: fails when the screen shows a stale mark.
no_stale_mark() {
    kv_capture | grep -qE '! (not read yet|stale)' && kv_fail "[$1] $2 is marked stale"
    return 0
}

# A df that cannot read one mount (a stale network mount, a mount the user
# may not read) prints the others and exits 1: Partitions and Nodes stay
# current, Storage shows what df printed and says why; once df reads every
# mount the note goes; a df that hangs marks Storage alone.
check_df_fails_on_one_mount() {
    local label=$1 path="$2${2:+:}$PATH" name=$3 newer=$4
    local fake="$KV_DIR/fake-df" error="df: /mnt/x: Permission denied"
    [ "$newer" = 1 ] && error="df: /net/y: Stale file handle"
    mkdir -p "$fake"
    rm -f "$fake/all-read" "$fake/hang"
    printf '%s\n' "$error" >"$fake/error"
    printf '%s\n' '#!/bin/sh' 'd=${0%/*}' '[ -e "$d/hang" ] && exec sleep 60' \
        "printf 'Filesystem      Size  Used Avail Use%% Mounted on\\n'" \
        "printf '/dev/kvfake1    100G   40G   60G  40%% /kvfake/one\\n'" \
        "printf 'kvnfs:/home     2.0T  1.5T  500G  75%% /kvfake/home\\n'" \
        '[ -e "$d/all-read" ] && exit 0' 'cat "$d/error" >&2' 'exit 1' >"$fake/df"
    chmod 755 "$fake/df"

    KV_PATH="$fake:$path"
    KV_ENV="USER=$(id -un)"
    tmux -L "$KV_SOCKET" kill-server >/dev/null 2>&1
    kv_start
    kv_wait_for "$name" 20 || return 1
    kv_keys 3
    kv_wait_line "^  debug +up " || return 1
    no_stale_mark "$label" Partitions
    kv_keys Tab
    kv_wait_line "^  localhost " || return 1
    no_stale_mark "$label" Nodes
    kv_keys Tab
    kv_wait_line "^  /dev/kvfake1 +100G +40G +60G +40% +/kvfake/one" || return 1
    kv_wait_line "^  kvnfs:/home +2.0T +1.5T +500G +75% +/kvfake/home" || return 1
    kv_wait_for "! some mounts could not be read: $error" || return 1
    no_stale_mark "$label" Storage

    touch "$fake/all-read"
    kv_keys r
    kv_wait_gone "some mounts could not be read" || return 1
    kv_wait_for "/kvfake/home" || return 1
    no_stale_mark "$label" Storage

    # df waits at most 10 seconds.
    touch "$fake/hang"
    kv_keys r
    kv_wait_for "! stale · read at" 25 || return 1
    kv_wait_for "/kvfake/home" || return 1
    kv_keys Tab
    kv_wait_line "^  Partition\+" || return 1
    no_stale_mark "$label" Partitions
    kv_keys q
    kv_expect_exit 0
    tmux -L "$KV_SOCKET" kill-server >/dev/null 2>&1
    echo "[$label] df failing on one mount: its rows and '$error' on Storage; Partitions and Nodes current"
}

kv_each_cluster check_cluster
kv_pass
