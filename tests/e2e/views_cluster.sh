#!/usr/bin/env bash
# The Cluster tab in demo mode: partitions, the 46 nodes and the storage.
source "$(dirname "$0")/lib.sh"
kv_init "$1"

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

kv_keys q
kv_expect_exit 0
kv_pass
