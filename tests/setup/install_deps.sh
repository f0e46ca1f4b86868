#!/usr/bin/env bash
# scripts/install-deps.sh against fake apt-get, dpkg-query and sudo: jq is
# missing, and each apt-get run takes the next answer of a list (an answer
# held by another process's lock, a plain failure, or success). What is
# checked: the script waits out a held lock and says which lock and which
# process hold it, gives up at once on any other failure, and gives up on a
# lock after KELVANE_APT_LOCK_WAIT seconds.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
# Every package is installed but jq (and whatever FAKE_MISSING_NONE hides).
for last; do :; done
[ "$last" = jq ] && [ -z "${FAKE_MISSING_NONE:-}" ] && exit 1
printf 'install ok installed'
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
# Logs its arguments and answers with the next line of $FAKE_ANSWERS:
# "ok", "lists" (the package lists' lock is held), "dpkg" (dpkg's is) or
# "fetch" (a download failed).
echo "$*" >>"$FAKE_CALLS"
n=$(wc -l <"$FAKE_CALLS")
answer=$(sed -n "${n}p" "$FAKE_ANSWERS")
case $answer in
ok) echo "Reading package lists..."; exit 0 ;;
lists)
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
  exit 100 ;;
dpkg)
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 77 (unattended-upgr)" >&2
  echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
  exit 100 ;;
*) echo "E: Failed to fetch jq.deb  Temporary failure resolving the archive's host" >&2
  exit 100 ;;
esac
STUB
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

failures=0
# run NAME EXPECTED_STATUS ANSWERS... : runs the script with those answers;
# leaves its output in $out and the apt-get calls in $calls.
run() {
  local name=$1 want=$2 got
  shift 2
  printf '%s\n' "$@" >"$work/answers"
  : >"$work/calls"
  out=$(PATH="$work/bin:$PATH" FAKE_ANSWERS="$work/answers" FAKE_CALLS="$work/calls" \
    bash "$root/scripts/install-deps.sh" 2>&1)
  got=$?
  calls=$(cat "$work/calls")
  current=$name
  [ "$got" -eq "$want" ] || fail "exit status $got, wanted $want"
}
fail() {
  echo "FAIL [$current]: $1" >&2
  echo "--- output:" >&2; printf '%s\n' "$out" >&2
  echo "--- apt-get calls:" >&2; printf '%s\n' "$calls" >&2
  failures=$((failures + 1))
}
has() { grep -qF -- "$1" <<<"$2"; }
count() { grep -cF -- "$1" <<<"$2"; }

run "package lists locked twice" 0 lists lists ok ok
[ "$(count 'update' "$calls")" -eq 3 ] || fail "apt-get update not run until the lock was free"
has "install -y --no-install-recommends jq" "$calls" || fail "the missing package was not installed"
[ "$(count 'install-deps: waiting for /var/lib/apt/lists/lock, held by process 4242 (apt-get)' "$out")" -eq 1 ] ||
  fail "not said once which lock and which process it waits for"
! has "E: Could not get lock" "$out" || fail "apt's lock error shown although the wait succeeded"

run "dpkg locked during the install" 0 ok dpkg ok
[ "$(count 'install ' "$calls")" -eq 2 ] || fail "apt-get install not run again once dpkg's lock was free"
has "waiting for /var/lib/dpkg/lock-frontend, held by process 77 (unattended-upgr)" "$out" ||
  fail "not said that it waits for dpkg's lock"
! has "E: Unable to acquire" "$out" || fail "apt's lock error shown although the wait succeeded"

run "a download fails" 100 ok fetch ok
[ "$(count 'install ' "$calls")" -eq 1 ] || fail "a failure that is not a lock was tried again"
has "E: Failed to fetch" "$out" || fail "apt's error not shown"
! has "waiting for" "$out" || fail "said it waits although no lock was held"

KELVANE_APT_LOCK_WAIT=0 run "locked past the wait" 100 lists ok
[ "$(count 'update' "$calls")" -eq 1 ] || fail "tried again past KELVANE_APT_LOCK_WAIT"
has "E: Could not get lock /var/lib/apt/lists/lock" "$out" || fail "apt's lock error not shown on giving up"
has "gave up after 0 s waiting for /var/lib/apt/lists/lock" "$out" || fail "not said why it gave up"

FAKE_MISSING_NONE=1 run "nothing missing" 0 fetch
[ -z "$calls" ] || fail "apt-get run although every package is installed"

[ "$failures" -eq 0 ] && echo "install-deps: all cases pass"
exit $((failures > 0))
