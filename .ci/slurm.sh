# Sourced by .ci/run from the repository root: starts the two local Slurm
# clusters (22.05 on the host, 24.11 in a chroot) with the scripts of the
# shared folder, and tells tests/slurm to require both.
#
# The scripts write only below /etc, /run, /var, /srv and /tmp, never into
# their own (read-only) folder, so they are run where they are.
slurm_local="$(pwd)/../shared/slurm-local"
[ -x "$slurm_local/start.sh" ] || slurm_local=/work/shared/slurm-local
if [ ! -x "$slurm_local/start.sh" ] || [ ! -x "$slurm_local/start-24.sh" ]; then
  echo "slurm.sh: no start.sh/start-24.sh in ../shared/slurm-local or /work/shared/slurm-local" >&2
  return 1
fi
# A daemon killed with the machine's previous session can leave a pid file
# behind whose process is gone or a zombie; start.sh would take it for a
# running daemon and then time out waiting for it. Drop such pid files.
for pid_file in /run/munge/munged.pid /run/mysqld/mariadbd.pid /run/slurm-local/*.pid; do
  [ -f "$pid_file" ] || continue
  pid_state=$(awk '{print $3}' "/proc/$(cat "$pid_file" 2>/dev/null)/stat" 2>/dev/null || true)
  if [ -z "$pid_state" ] || [ "$pid_state" = Z ]; then rm -f "$pid_file"; fi
done
unset pid_file pid_state
# One after the other: both may install packages, and apt takes one lock.
# A start that fails is tried once more (a daemon may have been on its way out).
"$slurm_local/start.sh" || { sleep 2; "$slurm_local/start.sh"; }
slurm24_out=$("$slurm_local/start-24.sh") || { sleep 2; slurm24_out=$("$slurm_local/start-24.sh"); }
printf '%s\n' "$slurm24_out"
KELVANE_SLURM24_BIN=$(printf '%s\n' "$slurm24_out" | tail -n 1)
if [ ! -x "$KELVANE_SLURM24_BIN/squeue" ]; then
  echo "slurm.sh: start-24.sh did not print its wrapper directory" >&2
  return 1
fi
export KELVANE_SLURM24_BIN
export KELVANE_REQUIRE_SLURM=1
unset slurm_local slurm24_out
