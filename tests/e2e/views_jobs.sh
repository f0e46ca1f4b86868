#!/usr/bin/env bash
# The Jobs tab in demo mode: the eight simulated jobs, sorting, search,
# marks, and the inspector with its growing log.
source "$(dirname "$0")/lib.sh"
kv_init "$1"

# job_rows: the job table's rows (a mark or two blanks, then a demo id).
job_rows() { kv_capture | grep -E '^(\* |  )1000[0-9]{2} '; }
job_ids() { job_rows | sed -E 's/^(\* |  )//' | awk '{print $1}'; }

kv_start --demo
kv_wait_for "8 jobs" 15 || kv_pass
kv_wait_for "  ID+" || kv_pass
[ "$(job_ids | tr '\n' ' ')" = "$(seq -s ' ' 100001 100008) " ] || kv_fail "the eight jobs in id order: $(job_ids | tr '\n' ' ')"

# Shift+s arrives as "S" and flips the direction.
kv_keys S
kv_wait_for "  ID-"
[ "$(job_ids | head -1)" = 100008 ] || kv_fail "descending order starts with $(job_ids | head -1)"
kv_keys S
kv_wait_for "  ID+"

# Search: typing filters as it goes; Enter keeps the filter, Esc clears it.
kv_keys /
kv_wait_for "  / ▏"
kv_keys -l "RUN"
kv_wait_for "  / RUN▏"
sleep 0.3
rows=$(job_rows)
[ -n "$rows" ] || kv_fail "no row matches RUN"
if printf '%s\n' "$rows" | grep -viqE 'run'; then kv_fail "a row without 'run' stays visible: $rows"; fi
kv_keys -l "zzz"
kv_wait_for "No jobs match your search"
kv_keys Enter
kv_wait_for "  / RUNzzz"
kv_keys Escape
kv_wait_gone "  / RUNzzz"
kv_wait_for "100008"
[ "$(job_rows | wc -l)" -eq 8 ] || kv_fail "Esc did not bring back every job"

# Marks: Down from nothing highlights the second row; space marks it.
kv_keys Down
sleep 0.2
kv_keys Space
kv_wait_for "* 100002"
kv_keys Escape
kv_wait_gone "* 100002"

# The inspector on a running job: find one through the search.
running=$(job_rows | awk '$4 == "RUNNING" {print $1}' | head -1)
if [ -z "$running" ]; then
    kv_fail "no running job among the demo jobs"
    kv_capture >&2
    kv_pass
fi
kv_keys / ; kv_keys -l "$running" ; kv_keys Enter
kv_wait_for "  / $running"
kv_keys Up Enter
kv_wait_for "Inspecting job $running" || kv_pass
kv_wait_for "#$running"
kv_wait_for "  Job ID         $running"

kv_keys Tab
kv_wait_for "  stdout  " || kv_pass
kv_wait_for "FOLLOW"
# The simulated job appends "Processing step N ..." lines; following shows
# the newest at the bottom. Wait for a step beyond the first one seen.
last_step() { kv_capture | grep -oE 'Processing step [0-9]+' | awk '{print $3}' | sort -n | tail -1; }
first=""
for _ in $(seq 50); do first=$(last_step); [ -n "$first" ] && break; sleep 0.2; done
[ -n "$first" ] || kv_fail "no log line in the Logs section"
grown=""
for _ in $(seq 75); do
    now=$(last_step)
    if [ -n "$now" ] && [ -n "$first" ] && [ "$now" -gt "$first" ]; then grown=$now; break; fi
    sleep 0.2
done
[ -n "$grown" ] || kv_fail "the log did not grow beyond step $first"

kv_keys f
kv_wait_for "PAUSED"
kv_keys Tab
kv_wait_for "╭ CPU % "
kv_wait_for "╭ Memory % "
kv_wait_for "╭ GPU % "

kv_keys Escape
kv_wait_gone "Inspecting job" || kv_pass
kv_wait_for " jobs "

kv_keys q
kv_expect_exit 0
kv_expect_terminal_restored
kv_pass
