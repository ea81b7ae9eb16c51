#!/usr/bin/env bash
# The main job's road end to end: a fresh software token, the launcher, the installer, the setup
# server and the demo worker through Keyglue and the libraries. Every step must succeed, and the
# road must reach its end; with a wrong PIN it must fail.
#   road_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
# The setup server's port is fixed (8888): where possible the road runs in a network namespace of
# its own, clear of anything else on the machine that listens there.
road() {
  if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec bash "$0/demo/run-road.sh" "$1"' "$1" "$2"
  else
    bash "$1/demo/run-road.sh" "$2"
  fi
}
out=$(road "$1" "$2" 2>&1)
status=$?
echo "$out"
fail() { echo "road test: $*" >&2; exit 1; }
[ "$status" -eq 0 ] || fail "the road exited with status $status"
grep -q '^step  1  list the token .* ok  *'"'"'DEMO0001'"'" <<<"$out" || fail "the token was not listed"
if grep -q ' FAIL ' <<<"$out"; then fail "a step failed"; fi
grep -q '^demo worker: the road is complete' <<<"$out" || fail "the road did not reach its end"
echo "road test: the road is complete"

# A step that fails ends the road with a non-zero status, and the token is still released.
out=$(VEL_DEMO_PIN=not-the-pin road "$1" "$2" 2>&1)
status=$?
echo "$out"
[ "$status" -ne 0 ] || fail "a wrong PIN did not fail the road"
grep -q '^step  4  verify the user PIN .* FAIL  0xa000024, tries left 9' <<<"$out" ||
  fail "the PIN step did not report the failure"
grep -q '^step  5  release the handle .* ok' <<<"$out" || fail "the handle was not released"
grep -q '^demo worker: the road failed at step 4, verify the user PIN' <<<"$out" ||
  fail "the road did not name the failed step"
if grep -q 'road is complete' <<<"$out"; then fail "a failed road claimed to be complete"; fi
echo "road test: a failed step fails the road"
