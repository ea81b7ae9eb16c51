#!/usr/bin/env bash
# Starts the application through the launcher against a local HTTPS setup server that serves the
# demo worker, which walks the road of a typical request through Keyglue.
#
#   bash demo/run-demo.sh BUILD_DIR [launcher options and arguments...]
#
# BUILD_DIR is a Linux build tree (e.g. build/linux) with the launcher, its runtime directory, the
# installer, Keyglue and the libraries in BUILD_DIR/app. Port 8888 on this machine must be free.
# Exit status: the launcher's.
set -euo pipefail

demo_dir=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-demo.sh BUILD_DIR [arguments...]}" && pwd)
shift
app=$build/app
python=/usr/bin/python3

host=$(sed -n 's/^VEL_SETUP_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
case "$host" in
  localhost|127.0.0.1) ;;
  *) echo "run-demo: the installer in $build was built for setup host '$host'; the demo serves localhost" >&2
     exit 1 ;;
esac
for f in "$app/runnel" "$app/runtime" "$app/libVelSKF.so" "$app/libVelSDK.so"; do
  [ -e "$f" ] || { echo "run-demo: $f is missing; build $build first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/vel-demo.XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The application directory as shipped: launcher, installer, Keyglue with the libraries beside
# it, runtime (the installer writes the worker beside itself, so it runs from a copy rather than
# from the build tree).
mkdir -p "$work/app" "$work/served" "$work/temp" "$work/cert" "$work/build"
cp "$app/runnel" "$app"/installer*.so "$app"/Keyglue*.so "$work/app/"
cp -L "$app/libVelSKF.so" "$app/libVelSDK.so" "$work/app/"
ln -s "$app/runtime" "$work/app/runtime"

# The demo worker, compiled the way a shipped worker is, and its source for --debug.
suffix=$($python -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
include=$($python -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
cp "$demo_dir/worker.py" "$work/build/worker.py"
cython3 -3 -o "$work/build/worker.c" "$work/build/worker.py"
cc -shared -fPIC -O2 -I"$include" -o "$work/served/worker$suffix" "$work/build/worker.c"
cp "$demo_dir/worker.py" "$work/served/worker.py"

# A certificate made for this run, trusted through requests' CA-bundle setting.
cert_files=$($python -c 'import sys; sys.path.insert(0, sys.argv[1]); import setup_server; print(" ".join(setup_server.make_certificate(sys.argv[2])))' "$demo_dir" "$work/cert")
read -r cert key <<<"$cert_files"
$python "$demo_dir/setup_server.py" "$work/served" --cert "$cert" --key "$key" \
  --ready-file "$work/ready" &
server_pid=$!
for _ in $(seq 100); do
  [ -e "$work/ready" ] && break
  kill -0 "$server_pid" 2>/dev/null || { echo "run-demo: the setup server did not start" >&2; exit 1; }
  sleep 0.1
done
[ -e "$work/ready" ] || { echo "run-demo: the setup server did not start" >&2; exit 1; }

echo "run-demo: starting $work/app/runnel $* (setup server https://localhost:8888/setup/)"
status=0
(cd "$work" && TMPDIR="$work/temp" temp="$work/temp" REQUESTS_CA_BUNDLE="$cert" "$work/app/runnel" "$@") || status=$?
echo "run-demo: runnel exited with status $status; installer log:"
sed 's/^/  | /' "$work/temp/VelAppInst/log.log" 2>/dev/null | grep -v ' - DEBUG: ' || true
exit "$status"
