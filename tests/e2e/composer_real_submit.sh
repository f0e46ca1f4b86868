#!/usr/bin/env bash
# The Submit tab against the local Slurm clusters, typed as a user would: a
# comment with blanks, quotes and a would-be option, environment lines with
# the user's own quotes and a Slurm variable, a work directory deleted again
# in the preview, then Ctrl+S. scontrol shows the comment whole and no work
# directory; the job's environment has the values as the shell reads the
# lines typed, and nothing more.
# A cluster that does not answer is skipped with a message, unless
# KELVANE_REQUIRE_SLURM=1.
source "$(dirname "$0")/lib.sh"
kv_init_slurm "$1"
mkdir -p "$KV_DIR/jobs/wd"
chmod 777 "$KV_DIR/jobs/wd"

COMMENT='trial comment "q" it'"'"'s $HOME; #x --export=ALL,RT_INJECTED=1'

# field TEXT: replaces the text of the open single-line editor and commits it.
field() {
    kv_keys C-a C-k
    kv_keys -l "$1"
    kv_keys Enter
}

# check_cluster LABEL BIN_DIR CLUSTER_NAME NEWER (BIN_DIR "" for the commands on PATH)
check_cluster() {
    local label=$1 path="$2${2:+:}$PATH" name=$3 suffix=$4
    kv_cluster_answers "$label" "$2" || return 1
    local jobs="$KV_DIR/jobs" job_name="kvvalues$$x$suffix"
    local env_file="$jobs/env-$suffix.txt"

    kv_start_slurm "$path" "$name" || return 1
    kv_keys 2
    kv_wait_for " Form " || return 1

    # Memory (row 6), then Job Name (8), Output (10) and Error (11).
    kv_keys j j j j j j Enter
    field 256M
    kv_keys j Enter
    field "$job_name"
    kv_keys j Enter
    field "$jobs/o-%j.txt"
    kv_keys Enter
    field "$jobs/e-%j.txt"
    # Env Vars (13) and Init Cmds (14) in the multi-line editor.
    # (Esc is let alone before the next key, so that the two are not read as Alt.)
    kv_keys j Enter
    kv_keys -l "OTHER='two words'"
    kv_keys Enter
    kv_keys -l 'NODES_SEEN=$SLURM_JOB_NUM_NODES'
    kv_keys Escape
    kv_wait_for "export OTHER='two words'" || return 1
    kv_wait_for 'export NODES_SEEN=$SLURM_JOB_NUM_NODES' || return 1
    kv_keys j Enter
    kv_keys -l "env > $env_file"
    kv_keys Escape
    kv_wait_for "│env > $env_file" || return 1

    # Two extra parameters: the comment and a work directory.
    kv_keys a
    kv_keys -l comment
    kv_keys Enter
    kv_keys a
    kv_keys -l chdir
    kv_keys Enter
    kv_keys j Enter
    field "$COMMENT"
    kv_keys Enter
    field "$jobs/wd"
    kv_wait_for '#SBATCH --comment="trial comment \"q\" it'"'"'s' || return 1
    kv_wait_for "#SBATCH --chdir=$jobs/wd" || return 1

    # Delete the work directory's line (line 2) in the preview.
    kv_keys Tab Enter
    kv_wait_for " Editor [editing] " || return 1
    local i
    for i in $(seq 30); do kv_keys Up; done
    kv_keys Down Home C-k C-k Escape
    kv_wait_gone " Editor [editing] " || return 1
    kv_keys Tab
    kv_wait_gone "Work Dir" || return 1
    kv_wait_gone "#SBATCH --chdir" || return 1

    local id
    kv_submit_on_screen id "$path" "$label" || return 1

    local shown
    shown=$(PATH=$path scontrol show job "$id")
    grep -qxF "   Comment=$COMMENT " <<<"$shown" || kv_fail "[$label] job $id: $(grep Comment <<<"$shown")"
    grep -q "WorkDir=$jobs/wd\$" <<<"$shown" && kv_fail "[$label] job $id kept the deleted work directory"
    local deadline=$((SECONDS + 60))
    while [ "$SECONDS" -le "$deadline" ] && ! grep -q '^OTHER=' "$env_file" 2>/dev/null; do sleep 0.5; done
    grep -qxF "OTHER=two words" "$env_file" || kv_fail "[$label] job $id: no whole OTHER in its environment"
    grep -qxF "NODES_SEEN=1" "$env_file" || kv_fail "[$label] job $id: the variable was not expanded"
    grep -q RT_INJECTED "$env_file" && kv_fail "[$label] job $id got RT_INJECTED"

    kv_keys q
    kv_expect_exit 0
    echo "[$label] job $id: comment whole, work directory deleted, environment lines as typed"
}

kv_each_cluster check_cluster
kv_pass
