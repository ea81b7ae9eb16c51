#!/usr/bin/env bash
# Serves a software token on a pseudo-terminal, maps it as a COM port of the current Wine prefix
# and runs the Windows exchange test against it.  Usage: run_com_test.sh TEST_EXE
# Needs SOFTTOKEN_BIN (the Linux build's software token) and WINEPREFIX (the test command's
# throw-away prefix, see scripts/wine-env.sh); without them the test is skipped (exit 77).
set -u
readonly skip=77
exe=${1:?usage: run_com_test.sh TEST_EXE}

if [[ -z ${SOFTTOKEN_BIN:-} || ! -x ${SOFTTOKEN_BIN} ]]; then
  echo "skipped: SOFTTOKEN_BIN does not name the software token program (build the linux preset first)"
  exit $skip
fi
if [[ -z ${WINEPREFIX:-} || ! -d ${WINEPREFIX}/dosdevices ]]; then
  echo "skipped: no Wine prefix (source scripts/wine-env.sh first)"
  exit $skip
fi

work=$(mktemp -d /tmp/vel-com.XXXXXX)
serial=VELCOM0001
number=5
while [[ -e ${WINEPREFIX}/dosdevices/com${number} || -L ${WINEPREFIX}/dosdevices/com${number} ]]; do
  number=$((number + 1))
done
link=${WINEPREFIX}/dosdevices/com${number}
server_pid=

# The Wine server makes the pseudo-terminal its controlling terminal when it opens it, and takes a
# hang-up (and dumps its objects on the test command's output) when the terminal goes away. So the
# server stops first, and the prefix's persistent server is started again, detached from this
# test's output, for the tests that follow.
restart_wine_server() {
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  wineserver -p >/dev/null 2>&1 </dev/null
  wine cmd /c exit >/dev/null 2>&1 </dev/null
}

cleanup() {
  restart_wine_server
  if [[ -n $server_pid ]]; then
    kill -TERM "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  rm -f "$link"
  rm -rf "$work"
}
trap cleanup EXIT

"$SOFTTOKEN_BIN" init --store "$work/store" --serial "$serial" >/dev/null || exit 1
"$SOFTTOKEN_BIN" serve-pty --store "$work/store" --serial "$serial" --link "$link" --control "$work/control" \
  >"$work/pty" 2>"$work/serve.log" </dev/null &
server_pid=$!
for _ in $(seq 100); do
  [[ -L $link && -s $work/pty ]] && break
  sleep 0.1
done
if [[ ! -L $link ]]; then
  echo "the software token did not serve a pseudo-terminal:"
  cat "$work/serve.log"
  exit 1
fi
echo "token $serial on $(cat "$work/pty") as COM${number}"

export VEL_COM_PORT="\\\\.\\COM${number}" VEL_TOKEN_SERIAL=$serial
status=0
wine "$exe" --gtest_filter='-ComPortTokenFault.*' || status=1
# One hostile answer at a time, each armed just before its run.
for fault in garbage overlong drop short; do
  echo "--- fault: $fault"
  if ! "$SOFTTOKEN_BIN" ctl --control "$work/control" fault "$serial" "$fault" 1; then
    status=1
    continue
  fi
  VEL_FAULT=$fault wine "$exe" --gtest_filter='ComPortTokenFault.*' || status=1
done
exit $status
