#!/usr/bin/env bash
# The main job: build everything, provision a fresh software token, and start the application
# through the launcher against a local setup server. The demo worker that the installer downloads
# walks the road of a typical request through Keyglue: list and open the token, check the
# default-PIN flag, verify the PIN, export both public keys, write a signed envelope for two
# recipients, read it back through the token and with the session key, change the PIN and back,
# release the token. Each step is printed; the exit status is non-zero if any step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)"

bash demo/run-road.sh build/linux
