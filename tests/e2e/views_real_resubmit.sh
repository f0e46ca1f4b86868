#!/usr/bin/env bash
# Inspecting and resubmitting a real job on both local clusters (22.05 on
# the host, whose scontrol has no JSON form, and 24.11 through its
# wrappers): a batch job with -o out-%j.log, two CPUs per task, a comment
# and a 7-minute limit shows its real values and its log in the inspector,
# with no error on the status line; "s" then Ctrl-S submits it again, and
# the new job runs with the same settings into its own log file while the
# old log stays as it was. The directives sbatch ignored in the job's
# script (an indented one, those after the first command) stay ignored.
# A cluster that does not answer is skipped with a message, unless
# KELVANE_REQUIRE_SLURM=1.
source "$(dirname "$0")/lib.sh"
kv_init_slurm "$1"
KV_CONFIG_TEXT='[poll]
monitor = 1.0
inspector = 0.5
'

# overview_value LABEL: the value on the inspector's Overview row LABEL.
overview_value() { kv_capture | sed -n "s#^  $1  *##p" | head -1 | sed 's/ *$//'; }

# check_cluster LABEL BIN_DIR CLUSTER_NAME (BIN_DIR "" for the commands on PATH)
check_cluster() {
    local label=$1 path="$2${2:+:}$PATH" name=$3
    kv_cluster_answers "$label" "$2" || return 1

    local dir="$KV_DIR/jobs/$name" jname="kvresub$$$name"
    mkdir -p "$dir" && chmod 777 "$dir"
    # sbatch ignores an indented directive and every directive after the
    # first command; so must the resubmission.
    printf '#!/bin/sh\n  #SBATCH --nice=100\nexport KV_X=1\n#SBATCH --begin=now+100days\necho kelvane-resubmit-line\nsleep 300\n' \
        >"$dir/job.sh"
    chmod 755 "$dir/job.sh"
    local old
    kv_sbatch old "$path" -J "$jname" -D "$dir" -t 7 -c 2 --comment "two words" -o "$dir/out-%j.log" "$dir/job.sh" ||
        { kv_fail "[$label] sbatch failed"; return 1; }

    kv_start_slurm "$path" "$name" || return 1

    kv_show_only "$jname" || return 1
    kv_wait_line "^  $old +$jname +[^ ]+ +RUNNING " 60 r || return 1
    local deadline=$((SECONDS + 30))
    while [ "$SECONDS" -le "$deadline" ] && ! grep -q kelvane-resubmit-line "$dir/out-$old.log" 2>/dev/null; do
        sleep 0.3
    done
    local old_sum
    old_sum=$(md5sum <"$dir/out-$old.log")

    # The Overview shows the job's real values, not N/A.
    kv_keys Enter
    kv_wait_line "^  $jname +RUNNING +#$old" || return 1
    kv_wait_line "^  Run Time +[0-9]+:[0-9]{2}:[0-9]{2}"
    local row want
    for row in "Partition|debug" "State|RUNNING" "Work Dir|$dir" "Nodes|localhost" "CPUs/Task|2" \
        "Memory|512 MiB" "Time Limit|00:07:00" "stdout|$dir/out-$old.log" "stderr|$dir/out-$old.log"; do
        want=${row#*|}
        [ "$(overview_value "${row%%|*}")" = "$want" ] ||
            kv_fail "[$label] Overview ${row%%|*}: '$(overview_value "${row%%|*}")', expected '$want'"
    done
    # Several polls later still no error on the status line.
    sleep 3.5
    if kv_capture | grep -qE '^.*(! |N/A)'; then
        kv_fail "[$label] an error or N/A on the screen:"
        kv_capture >&2
    fi

    # The log tab shows the job's log.
    kv_keys Tab
    kv_wait_for "FOLLOW"
    kv_wait_for "kelvane-resubmit-line" || return 1

    # Resubmit: one memory option, the log pattern back in place of the old id.
    kv_keys s
    kv_wait_for "Job parameters loaded for resubmission" || return 1
    kv_wait_for "#SBATCH --mem-per-cpu=256M"
    kv_capture | grep -q -- "--mem=" && kv_fail "[$label] the form keeps a --mem beside --mem-per-cpu"
    local new
    kv_submit_on_screen new "$path" "$label" 30 || return 1

    local key got
    for row in "JobName|$jname" "CPUs/Task|2" "TimeLimit|00:07:00" "MinMemoryCPU|256M" "Partition|debug" \
        "WorkDir|$dir" "StdOut|$dir/out-$new.log" "Nice|0"; do
        key=${row%%|*} want=${row#*|}
        got=$(kv_scontrol_field "$path" "$new" "$key")
        [ "$got" = "$want" ] || kv_fail "[$label] new job $new: $key=$got, expected $want"
    done
    deadline=$((SECONDS + 30))
    while [ "$SECONDS" -le "$deadline" ] && ! grep -q kelvane-resubmit-line "$dir/out-$new.log" 2>/dev/null; do
        sleep 0.3
    done
    grep -q kelvane-resubmit-line "$dir/out-$new.log" 2>/dev/null || kv_fail "[$label] job $new wrote no log"
    [ "$(md5sum <"$dir/out-$old.log")" = "$old_sum" ] || kv_fail "[$label] the old job's log changed"

    kv_keys q
    kv_expect_exit 0
    PATH=$path scancel "$old" "$new" >/dev/null 2>&1
    echo "[$label] job $old inspected and resubmitted as $new"
}

kv_each_cluster check_cluster
kv_pass
