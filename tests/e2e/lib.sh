# Helpers for the end-to-end scripts: run the kelvane binary in a detached
# tmux session of 120x40 with private TMPDIR, KELVANE_CONFIG,
# KELVANE_TEMPLATES_DIR and HOME, send keys, wait for texts, read the exit
# status and check that the terminal modes were given back.
#
# Usage in a script (the binary's path is $1):
#   source "$(dirname "$0")/lib.sh"
#   kv_init "$1"
#   kv_start --demo
#   kv_wait_for "8 jobs"
#   kv_keys q
#   kv_expect_exit 0
#   kv_expect_terminal_restored
#   kv_pass
#
# Variables a script may set before kv_start: KV_PATH (the program's PATH;
# default: the caller's), KV_CONFIG_TEXT (written to the private config
# file), KV_ENV (extra "NAME=value" words for env).
#
# A script that cannot run here (no tmux, or no cluster answered any of its
# checks) exits with KV_SKIP, which ctest reports as skipped.

set -u

KV_BIN=""
KV_DIR=""
KV_SOCKET=""
KV_SESSION="kv"
KV_FAILED=0
KV_SKIP=77
KV_CLUSTERS_CHECKED=0
KV_CLUSTERS_SKIPPED=0
KV_PATH="${KV_PATH:-$PATH}"
KV_CONFIG_TEXT="${KV_CONFIG_TEXT:-}"
KV_ENV="${KV_ENV:-}"

kv_log() { printf '%s\n' "$*" >&2; }

kv_fail() {
    kv_log "FAIL: $*"
    KV_FAILED=1
}

kv_cleanup() {
    if [ -n "$KV_SOCKET" ]; then tmux -L "$KV_SOCKET" kill-server >/dev/null 2>&1 || true; fi
    if [ -n "$KV_DIR" ] && [ -d "$KV_DIR" ]; then rm -rf "$KV_DIR"; fi
}

# kv_init BINARY: checks the tools and makes the private directory.
kv_init() {
    KV_BIN="$1"
    if ! command -v tmux >/dev/null 2>&1; then
        kv_log "SKIP: tmux is not installed"
        exit "$KV_SKIP"
    fi
    if [ ! -x "$KV_BIN" ]; then
        kv_log "FAIL: no kelvane binary at $KV_BIN"
        exit 1
    fi
    KV_DIR="$(mktemp -d "${TMPDIR:-/tmp}/kelvane-e2e.XXXXXX")"
    KV_SOCKET="kelvane-e2e-$$"
    mkdir -p "$KV_DIR/tmp" "$KV_DIR/home" "$KV_DIR/templates"
    trap kv_cleanup EXIT
}

# kv_bin_dir TOOL...: a directory holding links to only these tools, for a
# PATH without Slurm's commands.
kv_bin_dir() {
    local dir="$KV_DIR/bin"
    mkdir -p "$dir"
    local tool
    for tool in "$@"; do
        local found
        found="$(command -v "$tool" 2>/dev/null)" && ln -sf "$found" "$dir/$tool"
    done
    printf '%s\n' "$dir"
}

# kv_cluster_answers LABEL BIN_DIR: whether the Slurm cluster whose commands
# are in BIN_DIR ("" for those on PATH) answers sinfo. When it does not, says
# the check is skipped, or fails it under KELVANE_REQUIRE_SLURM=1.
kv_cluster_answers() {
    local label=$1 bin=$2
    if PATH="$bin${bin:+:}$PATH" timeout 20 "${bin:+$bin/}sinfo" -h >/dev/null 2>&1; then
        KV_CLUSTERS_CHECKED=$((KV_CLUSTERS_CHECKED + 1))
        return 0
    fi
    if [ "${KELVANE_REQUIRE_SLURM:-0}" = 1 ]; then
        kv_fail "[$label] no cluster answers and KELVANE_REQUIRE_SLURM=1"
    else
        kv_skip_cluster "no $label cluster answers (sinfo failed)"
    fi
    return 1
}

# kv_skip_cluster REASON: says that a cluster's checks are skipped; when no
# cluster was checked at all, kv_pass reports the script as skipped.
kv_skip_cluster() {
    echo "skipped: $1"
    KV_CLUSTERS_SKIPPED=$((KV_CLUSTERS_SKIPPED + 1))
}

# kv_start ARGS...: starts the program in a new session; the pane's shell
# records the exit status and the terminal settings after it ends, then
# waits so the pane can still be inspected.
kv_start() {
    rm -f "$KV_DIR/status" "$KV_DIR/stty" "$KV_DIR/stderr"
    printf '%s' "$KV_CONFIG_TEXT" >"$KV_DIR/config.toml"
    local args=""
    local a
    for a in "$@"; do args="$args $(printf '%q' "$a")"; done
    local cmd
    cmd="env TMPDIR=$(printf '%q' "$KV_DIR/tmp") KELVANE_CONFIG=$(printf '%q' "$KV_DIR/config.toml")"
    cmd="$cmd KELVANE_TEMPLATES_DIR=$(printf '%q' "$KV_DIR/templates") HOME=$(printf '%q' "$KV_DIR/home")"
    cmd="$cmd PATH=$(printf '%q' "$KV_PATH") $KV_ENV $(printf '%q' "$KV_BIN")$args 2>$(printf '%q' "$KV_DIR/stderr")"
    local script="$KV_DIR/run.sh"
    {
        printf '%s\n' "$cmd"
        printf 'echo $? > %q\n' "$KV_DIR/status.tmp"
        printf 'stty -a > %q 2>&1\n' "$KV_DIR/stty"
        printf 'mv %q %q\n' "$KV_DIR/status.tmp" "$KV_DIR/status"
        printf 'exec sleep 600\n'
    } >"$script"
    tmux -L "$KV_SOCKET" -f /dev/null new-session -d -x 120 -y 40 -s "$KV_SESSION" "bash $(printf '%q' "$script")"
}

kv_keys() { tmux -L "$KV_SOCKET" send-keys -t "$KV_SESSION" "$@"; }

kv_capture() { tmux -L "$KV_SOCKET" capture-pane -p -t "$KV_SESSION"; }

# kv_format FORMAT: a tmux format of the pane, such as #{alternate_on}.
kv_format() { tmux -L "$KV_SOCKET" display-message -p -t "$KV_SESSION" "$1"; }

# kv_wait_for TEXT [SECONDS]: waits until the pane shows TEXT.
kv_wait_for() {
    local text="$1" limit="${2:-10}"
    local deadline=$((SECONDS + limit))
    while [ "$SECONDS" -le "$deadline" ]; do
        if kv_capture | grep -qF -- "$text"; then return 0; fi
        sleep 0.1
    done
    kv_fail "the screen never showed '$text'"
    kv_capture >&2
    return 1
}

# kv_wait_gone TEXT [SECONDS]: waits until the pane no longer shows TEXT.
kv_wait_gone() {
    local text="$1" limit="${2:-10}"
    local deadline=$((SECONDS + limit))
    while [ "$SECONDS" -le "$deadline" ]; do
        if ! kv_capture | grep -qF -- "$text"; then return 0; fi
        sleep 0.1
    done
    kv_fail "the screen still shows '$text'"
    return 1
}

# kv_wait_line REGEX [SECONDS [KEY]]: waits (15 seconds by default) until a
# screen line matches the extended regex, pressing KEY (if given) about
# every 2 seconds meanwhile.
kv_wait_line() {
    local deadline=$((SECONDS + ${2:-15})) tick=0
    while [ "$SECONDS" -le "$deadline" ]; do
        kv_capture | grep -qE -- "$1" && return 0
        sleep 0.3
        if [ -n "${3:-}" ] && [ $((++tick % 7)) -eq 0 ]; then kv_keys "$3"; fi
    done
    kv_fail "no screen line matched '$1'"
    kv_capture >&2
    return 1
}

# kv_row N: line N (1-based) of the pane.
kv_row() { kv_capture | sed -n "${1}p"; }

# kv_program_pid: the process id of the running program (the pane shell's child).
kv_program_pid() {
    local shell_pid
    shell_pid="$(kv_format '#{pane_pid}')"
    pgrep -P "$shell_pid" -n
}

# kv_running PID: whether the process runs (a zombie, ended but not yet
# reaped by its parent, does not).
kv_running() {
    local state
    state="$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)"
    [ -n "$state" ] && [ "$state" != "Z" ]
}

# kv_wait_exit [SECONDS]: waits for the program to end; prints its status.
kv_wait_exit() {
    local limit="${1:-10}"
    local deadline=$((SECONDS + limit))
    while [ "$SECONDS" -le "$deadline" ]; do
        if [ -f "$KV_DIR/status" ]; then
            cat "$KV_DIR/status"
            return 0
        fi
        sleep 0.1
    done
    printf 'none\n'
    return 1
}

# kv_expect_exit STATUS [SECONDS]
kv_expect_exit() {
    local got
    got="$(kv_wait_exit "${2:-10}")"
    if [ "$got" != "$1" ]; then
        kv_fail "exit status $got, expected $1"
        if [ -s "$KV_DIR/stderr" ]; then kv_log "stderr:"; cat "$KV_DIR/stderr" >&2; fi
    fi
}

# kv_expect_terminal_restored: after the program ended, the pane is on the
# normal screen, no mouse mode is left on, the cursor is shown and the
# terminal is back in cooked mode with echo.
kv_expect_terminal_restored() {
    local f
    for f in alternate_on mouse_any_flag mouse_all_flag mouse_button_flag mouse_standard_flag mouse_sgr_flag \
             mouse_utf8_flag; do
        local v
        v="$(kv_format "#{$f}")"
        if [ "$v" != "0" ]; then kv_fail "#{$f} is '$v' after the program ended"; fi
    done
    if [ "$(kv_format '#{cursor_flag}')" != "1" ]; then kv_fail "the cursor is still hidden"; fi
    if ! grep -qE '(^|[ ;])icanon' "$KV_DIR/stty" || ! grep -qE '(^|[ ;])echo( |$)' "$KV_DIR/stty"; then
        kv_fail "the terminal is not back in cooked mode with echo:"
        cat "$KV_DIR/stty" >&2
    fi
}

kv_stderr() { cat "$KV_DIR/stderr" 2>/dev/null; }

# kv_init_slurm BINARY: kv_init for a script that submits to the local
# clusters: the private directory under /tmp (the 24.11 chroot shares only
# /tmp) with a "jobs" folder any user may write into, and KV_CLEANUP,
# commands the script adds (the scancel of its own jobs), run on exit.
KV_CLEANUP=""
kv_init_slurm() {
    TMPDIR=/tmp kv_init "$1"
    chmod 755 "$KV_DIR"
    mkdir -p "$KV_DIR/jobs"
    chmod 777 "$KV_DIR/jobs"
    trap 'eval "$KV_CLEANUP" >/dev/null 2>&1; kv_cleanup' EXIT
}

# kv_each_cluster FUNC: runs FUNC LABEL BIN_DIR CLUSTER_NAME NEWER for Slurm
# 22.05 (BIN_DIR "": its commands on PATH; NEWER 0) and for 24.11 (BIN_DIR
# its wrapper directory; NEWER 1), which is skipped with a message when its
# wrappers are missing, unless KELVANE_REQUIRE_SLURM=1.
kv_each_cluster() {
    "$1" "Slurm 22.05" "" testcluster 0
    local bin24=${KELVANE_SLURM24_BIN:-/srv/slurm24-bin}
    if [ -d "$bin24" ] || [ "${KELVANE_REQUIRE_SLURM:-0}" = 1 ]; then
        "$1" "Slurm 24.11" "$bin24" modern 1
    else
        kv_skip_cluster "no Slurm 24.11 wrappers in $bin24"
    fi
}

# kv_sbatch VAR PATH ARGS...: runs sbatch --parsable ARGS in $KV_DIR/jobs
# with the Slurm commands of PATH, stores the job id in VAR and adds the
# job's scancel to KV_CLEANUP.
kv_sbatch() {
    local var=$1 path=$2 id
    shift 2
    id=$(cd "$KV_DIR/jobs" && PATH=$path timeout 30 sbatch --parsable "$@") || return 1
    id=${id%%;*}
    printf -v "$var" '%s' "$id"
    kv_cancel_at_exit "$path" "$id"
}

# kv_cancel_at_exit PATH ID: adds the job's scancel, with the Slurm commands
# of PATH, to KV_CLEANUP.
kv_cancel_at_exit() { KV_CLEANUP="$KV_CLEANUP PATH=$(printf '%q' "$1") scancel $2;"; }

# kv_submit_on_screen VAR PATH LABEL [SECONDS]: Ctrl+S on the Submit tab,
# waits for the status line, stores the new job's id in VAR and adds the
# job's scancel (with the Slurm commands of PATH) to KV_CLEANUP.
kv_submit_on_screen() {
    local var=$1 path=$2 label=$3 got  # not "id": VAR may be the caller's "id"
    kv_keys C-s
    kv_wait_for " submitted" "${4:-20}" || return 1
    got=$(kv_capture | sed -n 's/.*Job \([0-9][0-9]*\) submitted.*/\1/p' | head -1)
    [ -n "$got" ] || { kv_fail "[$label] no job id in the status line"; return 1; }
    printf -v "$var" '%s' "$got"
    kv_cancel_at_exit "$path" "$got"
}

# kv_scontrol_field PATH ID KEY: KEY's value in `scontrol show job ID`, run
# with the Slurm commands of PATH.
kv_scontrol_field() {
    PATH=$1 scontrol show job "$2" | tr ' ' '\n' | sed -n "s#^$3=##p" | head -1
}

# kv_start_slurm PATH CLUSTER_NAME: (re)starts the program with the Slurm
# commands of PATH for the jobs' owner, whose jobs the Jobs tab lists, and
# waits for the cluster's name.
kv_start_slurm() {
    KV_PATH=$1
    KV_ENV="USER=$(id -un)"
    tmux -L "$KV_SOCKET" kill-server >/dev/null 2>&1
    kv_start
    kv_wait_for "$2" 20
}

# kv_job_line ID: the Jobs table row of a job.
kv_job_line() { kv_capture | grep -E "^(\* |  )$1 " | head -1; }

# kv_show_only TEXT: filters the Jobs table by TEXT (a unique name or id)
# and highlights its first row.
kv_show_only() {
    kv_keys /
    kv_wait_for "  / ▏" || return 1
    kv_keys -l "$1"
    kv_keys Enter
    kv_wait_for "  / $1" || return 1
    kv_keys Up  # no highlight or one beyond the rows: Up gives row 0
}

# kv_clear_search TEXT: Esc drops the filter that kv_show_only set.
kv_clear_search() {
    kv_keys Escape
    kv_wait_gone "  / $1" || return 1
}

# kv_endless_slurm DIR: writes a stand-in `squeue` and `sacct` into DIR
# that answer two jobs of the user asked for, until the file DIR/endless-
# squeue or DIR/endless-sacct exists: from then on that command prints
# valid jobs (squeue --json elements, sacct -P lines) for ever. squeue's
# are one job repeated, each element on a line of its own; with the file
# DIR/endless-squeue-distinct instead, jobs of ever new ids, all on one
# line. While DIR/endless-sacct-steps exists, sacct prints two jobs and then
# steps of the first for ever.
kv_endless_slurm() {
    local dir=$1
    cat >"$dir/squeue" <<SCRIPT
#!/bin/sh
# squeue -u USER --json
user=\$2
job() { printf '{"job_id":%s,"name":"%s","user_name":"%s","partition":"debug","job_state":["RUNNING"],' \$1 \$2 "\$user"
        printf '"start_time":{"set":true,"infinite":false,"number":1700000000},"node_count":{"set":true,"infinite":false,"number":1},"nodes":"n1","state_reason":"None"}'; }
printf '{"meta":{},"jobs":['
if [ -e '$dir/endless-squeue' ]; then
    exec yes "\$(job 4242 forever),"
fi
if [ -e '$dir/endless-squeue-distinct' ]; then
    # seq's format: the job's text with its id as the one conversion (a
    # user name holds no "%").
    exec seq -s '' -f "\$(job %.0f distinct)," 1000 1000000000000000
fi
job 101 first; printf ','; job 102 second
printf '],"errors":[]}\n'
SCRIPT
    cat >"$dir/sacct" <<SCRIPT
#!/bin/sh
if [ -e '$dir/endless-sacct' ]; then
    exec seq -f '%.0f|forever|debug|COMPLETED|00:00:01|00:00.010|1024K|0:0' 1000 1000000000000000
fi
if [ -e '$dir/endless-sacct-steps' ]; then
    # Steps of a job listed before the one they follow, without end.
    printf '%s\n' '900|first|debug|COMPLETED|00:00:01|00:00.010||0:0' '901|next|debug|COMPLETED|00:00:01|00:00.010||0:0'
    exec seq -f '900.%.0f|step||COMPLETED|00:00:01|00:00.010|1024K|0:0' 0 1000000000000000
fi
printf '%s\n' '201|first|debug|COMPLETED|00:00:01|00:00.010||0:0' '201.batch|batch||COMPLETED|00:00:01|00:00.010|2048K|0:0' \
    '202|second|debug|FAILED|00:00:02|00:00.020||1:0'
SCRIPT
    chmod +x "$dir/squeue" "$dir/sacct"
}

# kv_busy_squeue DIR COUNT: writes a stand-in `squeue` into DIR that gives
# one job of the user asked for, or, while the file DIR/busy-mode says
# "equal", COUNT equal elements ([0,0,...]) and ends, or, while it says
# "endless", one-element arrays ([0],[0],...) for ever: answers whose
# reading, not the command, takes the time.
kv_busy_squeue() {
    local dir=$1
    cat >"$dir/squeue" <<SCRIPT
#!/bin/sh
# squeue -u USER --json
printf '{"meta":{},"jobs":['
case "\$(cat '$dir/busy-mode' 2>/dev/null)" in
    equal) printf 0; printf ',0%.0s' \$(seq 2 $2) ;;
    endless) exec yes '[0],' ;;
    *) printf '{"job_id":101,"name":"first","user_name":"%s","job_state":["RUNNING"]}' "\$2" ;;
esac
printf '],"errors":[]}\n'
SCRIPT
    chmod +x "$dir/squeue"
}

# kv_large_slurm DIR: kv_endless_slurm's `squeue` and `sacct`, and a
# stand-in `sinfo`, `scontrol` and `df` that answer a small cluster (two
# partitions, two nodes, two mounts, job details and a short batch script)
# until the file DIR/large-COMMAND holds a size in bytes: from then on that
# command's answer is that large (sinfo: short partition lines, each row
# many times its text; scontrol: the batch script; df: mount lines).
kv_large_slurm() {
    local dir=$1
    kv_endless_slurm "$dir"
    cat >"$dir/sinfo" <<SCRIPT
#!/bin/sh
case "\$*" in *'%P|'*) ;; *) echo debug; exit 0 ;; esac
if [ -e '$dir/large-sinfo' ]; then
    yes 'x|up|1|1|idle|n|1|1|-' | head -c "\$(cat '$dir/large-sinfo')"
    exit 0
fi
printf '%s\n' 'debug*|up|1:00:00|2|idle|n[1-2]|8|64000|(null)' 'long|up|infinite|1|mixed|n3|8|64000|(null)'
SCRIPT
    cat >"$dir/scontrol" <<SCRIPT
#!/bin/sh
case "\$1 \$2" in
"show job")
    printf '{"jobs":[{"job_id":%s,"name":"first","user_name":"u","partition":"debug","job_state":["RUNNING"]}],"errors":[]}\n' "\$3" ;;
"write batch_script")
    printf '#!/bin/sh\necho hello\n'
    [ -e '$dir/large-scontrol' ] && yes '# a long script line' | head -c "\$(cat '$dir/large-scontrol')"
    exit 0 ;;
"show nodes")
    printf '{"nodes":[{"name":"n1","state":["IDLE"],"cpus":8},{"name":"n2","state":["IDLE"],"cpus":8}],"errors":[]}\n' ;;
"show config") echo 'ClusterName=bench' ;;
*) exit 1 ;;
esac
SCRIPT
    cat >"$dir/df" <<SCRIPT
#!/bin/sh
printf 'Filesystem Size Used Avail Use%% Mounted on\n'
if [ -e '$dir/large-df' ]; then
    yes '/dev/big 1.0T 10G 990G 1% /big' | head -c "\$(cat '$dir/large-df')"
    exit 0
fi
printf '%s\n' '/dev/sda1 100G 50G 50G 50% /' 'home:/x 1.0T 900G 100G 90% /home'
SCRIPT
    chmod +x "$dir/sinfo" "$dir/scontrol" "$dir/df"
}

# kv_status_kb PID FIELD: a figure of /proc/PID/status (VmHWM, VmRSS) in kB.
kv_status_kb() { awk -v f="$2:" '$1 == f { print $2 }' /proc/"$1"/status; }

# kv_pass: the script's verdict: failed, skipped (every cluster it meant to
# check was skipped) or passed.
kv_pass() {
    if [ "$KV_FAILED" -ne 0 ]; then
        kv_log "some checks failed"
        exit 1
    fi
    if [ "$KV_CLUSTERS_SKIPPED" -gt 0 ] && [ "$KV_CLUSTERS_CHECKED" -eq 0 ]; then
        kv_log "skipped: no cluster answered"
        exit "$KV_SKIP"
    fi
    kv_log "ok"
    exit 0
}
