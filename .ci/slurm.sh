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
# One after the other: both may install packages, and apt takes one lock.
"$slurm_local/start.sh"
slurm24_out=$("$slurm_local/start-24.sh")
printf '%s\n' "$slurm24_out"
KELVANE_SLURM24_BIN=$(printf '%s\n' "$slurm24_out" | tail -n 1)
if [ ! -x "$KELVANE_SLURM24_BIN/squeue" ]; then
  echo "slurm.sh: start-24.sh did not print its wrapper directory" >&2
  return 1
fi
export KELVANE_SLURM24_BIN
export KELVANE_REQUIRE_SLURM=1
unset slurm_local slurm24_out
