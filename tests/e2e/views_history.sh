#!/usr/bin/env bash
# The History tab in demo mode: 15 accounting rows, window steps, sorting,
# and Enter opening the job in the inspector on the Jobs tab.
# Usage: views_history.sh /path/to/kelvane
set -u
BIN=$(realpath "${1:?usage: $0 KELVANE_BINARY}")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kv-e2e-history.XXXXXX")
SOCK="kv-history-$$"
trap 'tmux -L "$SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT

screen() { tmux -L "$SOCK" capture-pane -p -t app; }
keys() { tmux -L "$SOCK" send-keys -t app "$@"; }
fail() { echo "FAIL: $*"; echo "----- screen -----"; screen; exit 1; }
# wait_for TEXT [SECONDS]: until the screen shows TEXT (fixed string).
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

keys 4
wait_for "15 completed jobs"
wait_for "[7 days]"
wait_for "  JobID+"
rows=$(screen | grep -cE '^  999[0-9]{2} ')
[[ $rows == 15 ]] || fail "expected 15 history rows, saw $rows"
# Ascending by id: 99900 on the first table row, 99914 on the last.
first=$(screen | grep -E '^  999[0-9]{2} ' | head -1 | awk '{print $1}')
last=$(screen | grep -E '^  999[0-9]{2} ' | tail -1 | awk '{print $1}')
[[ $first == 99900 && $last == 99914 ]] || fail "id order: first $first, last $last"

keys Right
wait_for "[14 days]"
keys Left Left Left
wait_for "[1 day]"
keys Left  # stays on the shortest window
sleep 0.5
screen | grep -qF "[1 day]" || fail "Left on 1 day moved the window"

keys S
wait_for "  JobID-"
first=$(screen | grep -E '^  999[0-9]{2} ' | head -1 | awk '{print $1}')
[[ $first == 99914 ]] || fail "descending order starts with $first"
keys s
wait_for "Name-"

# Down highlights the first display row; Enter opens it on the Jobs tab.
want=$(screen | grep -E '^  999[0-9]{2} ' | head -1 | awk '{print $1}')
keys Down Enter
wait_for "Inspecting job $want"
keys Escape
wait_for " jobs"
screen | grep -qF "Inspecting job" && fail "Esc left the inspector open"

keys q
sleep 0.5
screen | grep -qF "15 completed" && fail "q did not end the program"
echo "ok"
