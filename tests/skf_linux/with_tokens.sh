#!/bin/sh
# Runs a test command under the software token with a fresh store:
#   with_tokens.sh SOFTTOKEN "SERIAL..." [run options...] -- COMMAND [ARGS...]
# The serials are created in the store (with the `init` options in VEL_TEST_INIT_OPTIONS, if set)
# and exported as VEL_TEST_TOKENS; SOFTTOKEN_BIN names the softtoken program for tests that plug,
# pull or upset tokens.
set -eu
softtoken=$1
serials=$2
shift 2
store=$(mktemp -d /tmp/vel-store.XXXXXX)
trap 'rm -rf "$store"' EXIT
for serial in $serials; do
  # shellcheck disable=SC2086
  "$softtoken" init --store "$store" --serial "$serial" ${VEL_TEST_INIT_OPTIONS:-} >/dev/null
done
VEL_TEST_TOKENS=$serials
SOFTTOKEN_BIN=$softtoken
export VEL_TEST_TOKENS SOFTTOKEN_BIN
run_options=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  run_options="$run_options $1"
  shift
done
[ "${1:-}" = "--" ] && shift
# shellcheck disable=SC2086
"$softtoken" run --store "$store" $run_options -- "$@"
