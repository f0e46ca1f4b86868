#!/usr/bin/env bash
# Array jobs in the Jobs tab against the local Slurm clusters (22.05 on the
# host, 24.11 through its wrappers): an array of six tasks, two at a time,
# shows its running tasks as A_1 and A_2 and its pending rest as
# A_[3-6%2]; a search finds a task by that id; the rest is held and
# released from its row; cancelling the row of task 1 leaves task 2
# running (checked with squeue), and the rest is then cancelled by its
# row. On 24.11 the inspector of task 2 shows task 2's own log path. A
# held rest with a stepped task set, resubmitted from its inspector, is an
# array of the same tasks and throttle, with the same log pattern.
# A cluster that does not answer is skipped with a message, unless
# KELVANE_REQUIRE_SLURM=1.
source "$(dirname "$0")/lib.sh"
kv_init_slurm "$1"
KV_CONFIG_TEXT='[poll]
monitor = 1.0
inspector = 0.5
'

# press KEY N: KEY N times.
press() { local i; for ((i = 0; i < $2; i++)); do kv_keys "$1"; done; }

# state_of PATH ID: the state squeue gives the job or task ID ("" when gone).
state_of() { PATH=$1 timeout 20 squeue -h -o %T -j "$2" 2>/dev/null | head -1; }

# tasks_of PATH ID: the task numbers squeue -r lists for array ID, in order.
tasks_of() { PATH=$1 timeout 20 squeue -r -h -j "$2" -O ArrayTaskID 2>/dev/null | sort -n | tr -d ' ' | tr '\n' ' '; }

# check_cluster LABEL BIN_DIR CLUSTER_NAME NEWER (BIN_DIR "" for the commands on PATH)
check_cluster() {
    local label=$1 path="$2${2:+:}$PATH" name=$3 newer=$4
    kv_cluster_answers "$label" "$2" || return 1

    local a aname="kvarr$$x$newer"
    kv_sbatch a "$path" -J "$aname" -p debug -t 5 -a 1-6%2 \
        -o "$KV_DIR/jobs/slurm-%A_%a.out" --wrap "echo task-\$SLURM_ARRAY_TASK_ID; sleep 300" ||
        { kv_fail "[$label] sbatch of the array failed"; return 1; }
    local rest="${a}_[3-6%2]" rest_re="${a}_\\[3-6%2\\]"

    kv_start_slurm "$path" "$name" || return 1

    # The tasks and the pending rest by their Slurm ids, in id order.
    kv_show_only "$aname" || return 1
    kv_wait_line "^  ${a}_1 +$aname +debug +RUNNING " 60 r || return 1
    kv_wait_line "^  ${a}_2 +$aname +debug +RUNNING " 10 r || return 1
    kv_wait_line "^  $rest_re +$aname +debug +PENDING .*JobArrayTaskLimit" 10 r || return 1
    kv_clear_search "$aname" || return 1

    # A search by a task's id finds that task alone.
    kv_show_only "${a}_2" || return 1
    kv_wait_line "^  ${a}_2 +$aname " || return 1
    kv_capture | grep -qE "^  ${a}_1 " && kv_fail "[$label] the search for ${a}_2 also shows ${a}_1"
    if [ "$newer" = 1 ]; then
        # The inspector shows task 2, not the first task Slurm lists.
        kv_keys Enter
        kv_wait_for "Inspecting job ${a}_2" || return 1
        kv_wait_line "^  stdout +$KV_DIR/jobs/slurm-${a}_2.out" || return 1
        kv_keys Tab
        kv_wait_for "task-2" || return 1
        kv_keys Escape
        kv_wait_gone "Inspecting job" || return 1
    fi
    kv_clear_search "${a}_2" || return 1

    # Hold and release the pending rest from its row (the last one).
    kv_show_only "$aname" || return 1
    press Down 5
    kv_keys h
    kv_wait_for "Held 1 job(s)" || return 1
    kv_wait_line "^  $rest_re +$aname .*JobHeld(User|Admin)" 20 r || return 1
    kv_keys u
    kv_wait_for "Released 1 job(s)" || return 1
    kv_wait_line "^  $rest_re +$aname .*JobArrayTaskLimit" 20 r || return 1
    # Held again, so that no task starts when task 1 ends.
    kv_keys h
    kv_wait_line "^  $rest_re +$aname .*JobHeld(User|Admin)" 20 r || return 1

    # Cancel the row of task 1: task 2 keeps running.
    press Up 5
    kv_keys x
    kv_wait_for "Cancel job ${a}_1?" || return 1
    kv_keys y
    kv_wait_for "Cancelled 1 job(s)" || return 1
    local deadline=$((SECONDS + 30)) s1=RUNNING
    while [ "$SECONDS" -le "$deadline" ]; do
        s1=$(state_of "$path" "${a}_1")
        [ "$s1" != RUNNING ] && break
        sleep 0.5
    done
    [ "$s1" != RUNNING ] || kv_fail "[$label] task ${a}_1 still runs after its cancel"
    [ "$(state_of "$path" "${a}_2")" = RUNNING ] || kv_fail "[$label] task ${a}_2 stopped with task 1"
    local pending
    pending=$(PATH=$path timeout 20 squeue -h -t PD -o %i -j "$a" 2>/dev/null)
    [ "$pending" = "$rest" ] || kv_fail "[$label] pending after cancelling task 1: '$pending', not $rest"

    # Cancel the pending rest by its row.
    press Down 5
    kv_keys x
    kv_wait_for "Cancel job $rest?" || return 1
    kv_keys y
    kv_wait_for "Cancelled 1 job(s)" || return 1
    deadline=$((SECONDS + 30))
    pending=x
    while [ "$SECONDS" -le "$deadline" ]; do
        pending=$(PATH=$path timeout 20 squeue -h -t PD -o %i -j "$a" 2>/dev/null)
        [ -z "$pending" ] && break
        sleep 0.5
    done
    [ -z "$pending" ] || kv_fail "[$label] still pending after cancelling the rest: $pending"
    [ "$(state_of "$path" "${a}_2")" = RUNNING ] || kv_fail "[$label] task ${a}_2 stopped with the rest"
    kv_clear_search "$aname" || return 1

    # A held stepped rest resubmitted from its inspector: the new array has
    # the same tasks and throttle, and its log pattern with %A and %a.
    local b bname="kvrest$$x$newer" again
    kv_sbatch b "$path" -J "$bname" -p debug -t 5 -a 1-19:2%2 -H \
        -o "$KV_DIR/jobs/rest-%A_%a.out" --wrap "sleep 300" ||
        { kv_fail "[$label] sbatch of the held array failed"; return 1; }
    kv_show_only "$bname" || return 1
    kv_wait_line "^  ${b}_\\[1-19:2%2\\] +$bname +debug +PENDING " 20 r || return 1
    kv_keys Enter
    kv_wait_for "Inspecting job ${b}_[1-19:2%2]" || return 1
    kv_keys s
    kv_wait_for "Job parameters loaded for resubmission" || return 1
    kv_wait_for "#SBATCH --array=1-19:2%2" || return 1
    kv_submit_on_screen again "$path" "$label" 30 || return 1
    # squeue -r lists the tasks (both versions leave out the last of a
    # stepped pending set alike); the throttle is scontrol's.
    local log
    [ "$(tasks_of "$path" "$again")" = "$(tasks_of "$path" "$b")" ] ||
        kv_fail "[$label] the resubmitted rest $again has tasks '$(tasks_of "$path" "$again")', not those of $b"
    [ "$(kv_scontrol_field "$path" "$again" ArrayTaskThrottle)" = 2 ] ||
        kv_fail "[$label] the resubmitted rest $again is not throttled to 2"
    log=$(kv_scontrol_field "$path" "${again}_1" StdOut)
    [ "$log" = "$KV_DIR/jobs/rest-${again}_1.out" ] ||
        kv_fail "[$label] task 1 of the resubmitted rest $again logs to '$log'"
    PATH=$path scancel "$b" "$again" >/dev/null 2>&1

    kv_keys q
    kv_expect_exit 0
    PATH=$path scancel "$a" >/dev/null 2>&1
    echo "[$label] array $a: ids, search, hold, release, cancel of one task and of the rest$(
        [ "$newer" = 1 ] && echo ', inspector'); rest $b resubmitted whole as $again"
}

kv_each_cluster check_cluster
kv_pass
