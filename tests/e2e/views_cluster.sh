#!/usr/bin/env bash
# The Cluster tab in demo mode: partitions, the 46 nodes and the storage.
source "$(dirname "$0")/lib.sh"
kv_init "$1"

# click COLUMN ROW: a left press and release at a 1-based screen cell (SGR mouse).
click() { kv_keys -l $'\e[<0;'"$1;$2M" && kv_keys -l $'\e[<0;'"$1;$2m"; }
# highlighted TEXT: whether the screen line holding TEXT has the
# surface-high background (#45475a) of the highlighted row.
highlighted() { tmux -L "$KV_SOCKET" capture-pane -p -e -t "$KV_SESSION" | grep -F -- "$1" | grep -qF '48;2;69;71;90'; }

kv_start --demo
kv_wait_for "8 jobs" 15 || kv_pass

kv_keys 3
kv_wait_for "5 partition entries, 46 nodes" || kv_pass
kv_wait_for "Partitions  |  Nodes  |  Storage"
kv_wait_for "  Partition+"
parts=$(kv_capture | grep -E '^  [a-z]+ +up ' | awk '{print $1}' | tr '\n' ' ')
[ "$parts" = "batch bigmem debug gpu gpu " ] || kv_fail "partition rows: $parts"
kv_capture | grep -E '^  batch ' | grep -qF "250.0" || kv_fail "batch memory not shown in GiB"

kv_keys Tab
kv_wait_for "  Node+" || kv_pass
kv_wait_for "bigmem001"
kv_capture | grep -qE '^  node032 ' && kv_fail "the last node should start below the fold"
for _ in $(seq 46); do kv_keys Down; done
kv_wait_for "node032"
rows=$(kv_capture | grep -cE '^  (node|gpu|bigmem)[0-9]{3} ')
[ "$rows" -gt 20 ] || kv_fail "only $rows node rows shown"

kv_keys s
kv_wait_for "State+"
kv_keys Tab
kv_wait_for "lustre:/data"
kv_wait_for "/dev/sda1"
kv_wait_for "Use%"
kv_keys Tab
kv_wait_for "  Partition+"

# The view bar picks a view by thirds of the width (content starts on
# screen row 2); a click on a table row highlights it.
click 100 2
kv_wait_for "  Filesystem"
click 50 2
kv_wait_for "  Node"
kv_keys s s s s  # back to sorting by name
kv_wait_for "  Node+"
second=$(kv_row 5 | awk '{print $1}')
third=$(kv_row 6 | awk '{print $1}')
highlighted "$second" && kv_fail "$second is highlighted before the click"
click 10 5  # the second table row
sleep 0.5
highlighted "$second" || kv_fail "a click on the second row did not highlight $second"
highlighted "$third" && kv_fail "$third is highlighted too"
click 10 2
kv_wait_for "  Partition+"

kv_keys q
kv_expect_exit 0
kv_pass
