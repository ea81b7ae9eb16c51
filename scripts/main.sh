#!/usr/bin/env bash
# The main job: build everything, create a software token, and start the application through the
# launcher against a local setup server; the demo worker it downloads lists the tokens through
# the token library and prints their device information.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)"

softtoken=build/linux/softtoken/softtoken
store=$(mktemp -d /tmp/vel-main-store.XXXXXX)
trap 'rm -rf "$store"' EXIT
"$softtoken" init --store "$store" --serial DEMO0001 --label DemoToken >/dev/null
"$softtoken" show --store "$store"
"$softtoken" run --store "$store" -- bash demo/run-demo.sh build/linux
