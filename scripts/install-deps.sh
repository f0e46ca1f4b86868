#!/usr/bin/env bash
# Installs the Debian packages kelvane needs to build, test and check the
# layout of (clang-format), when any is missing; with the argument "fuzz", also clang, its sanitizer and libFuzzer
# runtimes and llvm-symbolizer for the fuzz targets. Run as root (or with
# sudo available).
#
# Another apt or dpkg run (a fresh machine updates itself at boot) holds the
# locks apt-get needs: dpkg's, the package lists' (apt-get update) or the
# download cache's. apt-get then fails at once; this script says which lock
# and which process hold it, waits and tries again, for at most
# KELVANE_APT_LOCK_WAIT seconds in all (default 900).
set -euo pipefail
PACKAGES=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcre2-dev libtomlplusplus-dev libsimdjson-dev nlohmann-json3-dev libutf8proc-dev
  tmux jq
  clang-format
)
if [ "${1:-}" = fuzz ]; then
  PACKAGES+=(clang-16 libclang-rt-16-dev llvm)
fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

lock_wait=${KELVANE_APT_LOCK_WAIT:-900}
case $lock_wait in '' | *[!0-9]*) lock_wait=900 ;; esac
lock_deadline=$((SECONDS + lock_wait))
lock_retry=3
SUDO=()
[ "$(id -u)" -eq 0 ] || SUDO=(sudo)

# apt_get ARGS...: runs apt-get with its messages in English (they are
# matched below); while it fails only because another process holds a lock,
# says so (again when the holder changes, and every 30 s) and runs it again.
# apt's own lock errors are shown only when it gives up.
lock_errors=(-e '^E: Could not get lock ' -e '^E: Unable to lock ' -e '^E: Unable to acquire the dpkg frontend lock')
log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt_get() {
  local status held said="" said_at=0
  while :; do
    set +e
    "${SUDO[@]}" env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>&1 | tee "$log" | grep -v "${lock_errors[@]}"
    status=${PIPESTATUS[0]}
    set -e
    held=$(sed -n -e 's/^E: Could not get lock \(.*\)\. It is held by \(.*\)$/\1, held by \2/p' -e t \
      -e 's/^E: Could not get lock \([^ ]*\).*$/\1/p' "$log" | head -n 1)
    held=${held%.}
    if [ "$status" -eq 0 ] || [ -z "$held" ] || [ "$SECONDS" -ge "$lock_deadline" ]; then
      if [ "$status" -ne 0 ]; then
        grep "${lock_errors[@]}" "$log" >&2 || true
        [ -z "$held" ] ||
          echo "install-deps: gave up after ${lock_wait} s waiting for $held (KELVANE_APT_LOCK_WAIT sets how long)" >&2
      fi
      return "$status"
    fi
    if [ "$held" != "$said" ] || [ $((SECONDS - said_at)) -ge 30 ]; then
      echo "install-deps: waiting for $held; trying again every ${lock_retry} s for up to ${lock_wait} s" >&2
      said=$held
      said_at=$SECONDS
    fi
    sleep "$lock_retry"
  done
}

apt_get update -qq
apt_get install -y --no-install-recommends "${missing[@]}"
