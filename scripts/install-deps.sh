#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: does
# nothing when everything is present. Must run as root on Debian 12.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config googletest libgtest-dev
  clang libclang-rt-14-dev
  libudev-dev umockdev libumockdev-dev libglib2.0-dev gir1.2-umockdev-1.0 python3-gi
  libssl-dev openssl libgcrypt20-dev
  g++-mingw-w64-i686 libgcrypt-mingw-w64-dev wine wine32:i386
  python3 python3-dev python3-pytest python3-requests cython3
  libcli11-dev
  dpkg-dev file udev iproute2
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
