#!/usr/bin/env bash
# The Cluster tab in demo mode: partitions, the 46 nodes and the storage.
# Usage: views_cluster.sh /path/to/kelvane
set -u
BIN=$(realpath "${1:?usage: $0 KELVANE_BINARY}")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kv-e2e-cluster.XXXXXX")
SOCK="kv-cluster-$$"
trap 'tmux -L "$SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT

screen() { tmux -L "$SOCK" capture-pane -p -t app; }
keys() { tmux -L "$SOCK" send-keys -t app "$@"; }
fail() { echo "FAIL: $*"; echo "----- screen -----"; screen; exit 1; }
wait_for() {
    local deadline=$((SECONDS + ${2:-10}))
    while ((SECONDS < deadline)); do
        screen | grep -qF -- "$1" && return 0
        sleep 0.2
    done
    fail "timed out waiting for: $1"
}

mkdir -p "$WORK/tmp" "$WORK/templates"
tmux -L "$SOCK" new-session -d -s app -x 120 -y 40 \
    "env TMPDIR=$WORK/tmp KELVANE_CONFIG=$WORK/none.toml KELVANE_TEMPLATES_DIR=$WORK/templates '$BIN' --demo; sleep 30"
wait_for "Jobs"

keys 3
wait_for "5 partition entries, 46 nodes"
wait_for "Partitions  |  Nodes  |  Storage"
wait_for "  Partition+"
parts=$(screen | grep -E '^  (debug|batch|gpu|bigmem) +up ' | awk '{print $1}' | tr '\n' ' ')
[[ $parts == "batch bigmem debug gpu gpu " ]] || fail "partition rows: $parts"
screen | grep -E '^  batch ' | grep -qF "250.0" || fail "batch memory not shown in GiB"

keys Tab
wait_for "  Node+"
wait_for "bigmem001"
screen | grep -qE '^  node032 ' && fail "the last node should be below the fold"
for _ in $(seq 46); do keys Down; done
wait_for "node032"
nodes=$(screen | grep -cE '^  (node|gpu|bigmem)[0-9]{3} ')
((nodes > 20)) || fail "only $nodes node rows shown"

keys s
wait_for "State+"
keys Tab
wait_for "lustre:/data"
wait_for "/dev/sda1"
wait_for "Use%"
keys Tab
wait_for "  Partition+"
keys q
echo "ok"
