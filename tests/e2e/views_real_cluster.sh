#!/usr/bin/env bash
# History and Cluster tabs against the local Slurm clusters (22.05 on the
# host, 24.11 through its wrappers): a finished job shows in History, and
# Cluster lists the partitions and the nodes. A cluster that does not answer
# is skipped with a message, unless KELVANE_REQUIRE_SLURM=1.
# Usage: views_real_cluster.sh /path/to/kelvane
set -u
BIN=$(realpath "${1:?usage: $0 KELVANE_BINARY}")
WORK=$(mktemp -d /tmp/kv-e2e-real.XXXXXX)  # under /tmp: the 24.11 chroot shares only /tmp
chmod 755 "$WORK"
SOCK="kv-real-$$"
trap 'tmux -L "$SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT

screen() { tmux -L "$SOCK" capture-pane -p -t app; }
keys() { tmux -L "$SOCK" send-keys -t app "$@"; }
fail() { echo "FAIL [$LABEL]: $*"; echo "----- screen -----"; screen 2>/dev/null; exit 1; }
wait_for() {
    local deadline=$((SECONDS + ${2:-15}))
    while ((SECONDS < deadline)); do
        screen | grep -qF -- "$1" && return 0
        sleep 0.3
    done
    fail "timed out waiting for: $1"
}
# wait_line REGEX [SECONDS [KEY]]: until a screen line matches the extended
# regex, pressing KEY (if given) about every 2 seconds meanwhile.
wait_line() {
    local deadline=$((SECONDS + ${2:-15})) tick=0
    while ((SECONDS < deadline)); do
        screen | grep -qE -- "$1" && return 0
        sleep 0.3
        if [[ -n ${3:-} ]] && ((++tick % 7 == 0)); then keys "$3"; fi
    done
    fail "timed out waiting for a line matching: $1"
}

# check_cluster LABEL PATH_PREFIX CLUSTER_NAME
check_cluster() {
    LABEL=$1
    local path="$2${2:+:}$PATH" name=$3
    if ! PATH=$path timeout 20 "${2:+$2/}sinfo" -h >/dev/null 2>&1; then
        if [[ ${KELVANE_REQUIRE_SLURM:-0} == 1 ]]; then
            echo "FAIL [$LABEL]: no Slurm cluster answers and KELVANE_REQUIRE_SLURM=1"
            exit 1
        fi
        echo "skipped: no $LABEL cluster answers (sinfo failed)"
        return 0
    fi

    local id state=""
    id=$(cd "$WORK" && PATH=$path timeout 30 sbatch --parsable -J kvhist -o "$WORK/slurm-%j.out" --wrap true) ||
        fail "sbatch failed"
    id=${id%%;*}
    for _ in $(seq 120); do
        state=$(PATH=$path sacct -n -X -P -j "$id" -o State 2>/dev/null | head -1)
        [[ $state == COMPLETED ]] && break
        sleep 0.5
    done
    [[ $state == COMPLETED ]] || fail "job $id did not complete (state '$state')"

    tmux -L "$SOCK" kill-server 2>/dev/null
    tmux -L "$SOCK" new-session -d -s app -x 160 -y 45 -c "$WORK" \
        "env PATH=$path KELVANE_CONFIG=$WORK/none.toml KELVANE_TEMPLATES_DIR=$WORK/templates '$BIN'; sleep 60"
    wait_for "$name"

    keys 4
    wait_for "completed jobs"
    # The accounting record can lag behind the job's end: refresh with r.
    wait_line "^  $id +kvhist" 40 r
    screen | grep -E "^  $id " | grep -q "kvhist.*COMPLETED" || fail "History row of job $id: $(screen | grep -E "^  $id ")"

    keys 3
    wait_for "Partitions  |  Nodes  |  Storage"
    wait_line "^  debug +up "
    wait_line "^  long +up "
    keys Tab
    wait_line "^  localhost "
    wait_line "^  ghost "
    screen | grep -E '^  ghost ' | grep -qi "down" || fail "node ghost is not shown down"
    keys Tab
    wait_for "Use%"
    keys q
    sleep 0.5
    tmux -L "$SOCK" kill-server 2>/dev/null
    echo "ok [$LABEL]: job $id in History, partitions and nodes in Cluster"
}

check_cluster "Slurm 22.05" "" testcluster
if [[ -d /srv/slurm24-bin ]] || [[ ${KELVANE_REQUIRE_SLURM:-0} == 1 ]]; then
    check_cluster "Slurm 24.11" /srv/slurm24-bin modern
else
    echo "skipped: no Slurm 24.11 wrappers in /srv/slurm24-bin"
fi
