#!/usr/bin/env bash
# The road on a freshly provisioned software token: creates a token in a new store, shows it, and
# runs the demo (launcher, installer, setup server, demo worker through Keyglue) with the token
# present. The main job and its end-to-end test both run this.
#   bash demo/run-road.sh BUILD_DIR
set -euo pipefail
demo_dir=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-road.sh BUILD_DIR}" && pwd)
softtoken=$build/softtoken/softtoken
store=$(mktemp -d /tmp/vel-road-store.XXXXXX)
trap 'rm -rf "$store"' EXIT
"$softtoken" init --store "$store" --serial DEMO0001 --label DemoToken >/dev/null
"$softtoken" show --store "$store"
"$softtoken" run --store "$store" -- bash "$demo_dir/run-demo.sh" "$build"
