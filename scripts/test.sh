#!/usr/bin/env bash
# Every test: Linux build, ASan+UBSan build, Windows cross-build with its tests under Wine.
# Installs missing Debian packages first (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
run_preset() {
  local preset=$1
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --timeout 600
}

run_preset linux
run_preset linux-asan

# Windows: a fresh Wine prefix for this run, removed on exit. The COM-port test serves the Linux
# build's software token on a pseudo-terminal that Wine maps as a COM port.
export SOFTTOKEN_BIN=$PWD/build/linux/softtoken/softtoken
source scripts/wine-env.sh
run_preset mingw-i686
echo "=== all tests passed ==="
