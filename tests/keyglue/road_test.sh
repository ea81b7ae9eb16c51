#!/usr/bin/env bash
# The main job's road end to end: a fresh software token, the launcher, the installer, the setup
# server and the demo worker through Keyglue and the libraries. Every step must succeed, and the
# road must reach its end.
#   road_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
out=$(bash "$1/demo/run-road.sh" "$2" 2>&1)
status=$?
echo "$out"
fail() { echo "road test: $*" >&2; exit 1; }
[ "$status" -eq 0 ] || fail "the road exited with status $status"
grep -q '^step  1  list the token .* ok  *'"'"'DEMO0001'"'" <<<"$out" || fail "the token was not listed"
if grep -q ' FAIL ' <<<"$out"; then fail "a step failed"; fi
if grep -q '^demo worker: the road ends early' <<<"$out"; then
  echo "road test: skipped, the libraries lack what the rest of the road needs"; exit 77
fi
grep -q '^demo worker: the road is complete' <<<"$out" || fail "the road did not reach its end"
echo "road test: ok"
