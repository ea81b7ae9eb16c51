#!/usr/bin/env bash
# The main job: build everything, create a software token and list it through the project's code.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)"
echo "main job: build complete (token listing arrives with the exchange spine)"
