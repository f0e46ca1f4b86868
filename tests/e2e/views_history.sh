#!/usr/bin/env bash
# The History tab in demo mode: 15 accounting rows, window steps, sorting,
# and Enter opening the job in the inspector on the Jobs tab.
source "$(dirname "$0")/lib.sh"
kv_init "$1"

# history_ids: the job ids of the History table's rows, top to bottom.
history_ids() { kv_capture | grep -E '^  999[0-9]{2} ' | awk '{print $1}'; }

kv_start --demo
kv_wait_for "8 jobs" 15 || kv_pass

kv_keys 4
kv_wait_for "15 completed jobs" || kv_pass
kv_wait_for "[7 days]" || kv_pass
kv_wait_for "  JobID+" || kv_pass
ids=$(history_ids | tr '\n' ' ')
[ "$ids" = "$(seq -s ' ' 99900 99914) " ] || kv_fail "rows in ascending id order: $ids"

kv_keys Right
kv_wait_for "[14 days]"
kv_keys Left Left Left
kv_wait_for "[1 day]"
kv_keys Left  # the shortest window stays
sleep 0.5
kv_capture | grep -qF "[1 day]" || kv_fail "Left on 1 day moved the window"
kv_wait_for "15 completed jobs"

kv_keys S  # Shift+s as the terminal sends it flips the direction
kv_wait_for "  JobID-"
[ "$(history_ids | head -1)" = 99914 ] || kv_fail "descending order starts with $(history_ids | head -1)"
kv_keys s
kv_wait_for "Name-"

# Down highlights the first display row; Enter opens it on the Jobs tab.
want=$(history_ids | head -1)
kv_keys Down Enter
kv_wait_for "Inspecting job $want" || kv_pass
kv_keys Escape
kv_wait_gone "Inspecting job"
kv_wait_for "8 jobs"

# A click on the third table row (screen row 6: title, window line, header
# above) highlights it; Enter opens that job.
kv_keys 4
kv_wait_for "15 completed jobs"
want=$(history_ids | sed -n 3p)
kv_keys -l $'\e[<0;10;6M'
kv_keys -l $'\e[<0;10;6m'
kv_keys Enter
kv_wait_for "Inspecting job $want"

kv_keys q
kv_expect_exit 0
kv_expect_terminal_restored
kv_pass
