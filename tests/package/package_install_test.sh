#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it into a scratch root, checks what it
# holds and declares, then builds a program against the unpacked headers through pkg-config and
# through the CMake package, and runs both against a token presented by the packaged softtoken.
#   package_install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR
set -euo pipefail
build=$1
consumer_src=$2
work=$(mktemp -d /tmp/vel-package-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() { echo "package test: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/pkg/*.deb)
[ "$(echo "$deb" | wc -l)" -eq 1 ] || fail "expected one package, got: $deb"

# Declared dependencies: the libraries the binaries link (computed by dpkg-shlibdeps).
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for dep in libc6 libudev1 libgcrypt20 libssl3 libumockdev0; do
  grep -qw "$dep" <<<"$depends" || fail "Depends lacks $dep"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
listing=$(cd "$root" && find . -type f -o -type l | sort)
echo "$listing"
for f in ./usr/include/vel/skf.h ./usr/include/vel/skf_types.h ./usr/include/vel/velsdk_crypto.h \
         ./usr/include/vel/velsdk_token.h ./usr/include/vel/velsdk_envelope.h \
         ./usr/bin/softtoken ./usr/lib/udev/rules.d/70-vel-token.rules \
         ./usr/lib/cmake/VelTokenStack/VelTokenStackConfig.cmake; do
  grep -qxF "$f" <<<"$listing" || fail "package lacks $f"
done
libdir=$(dirname "$(cd "$root" && find . -name libVelSKF.so | head -1)")
[ -n "$libdir" ] && [ -e "$root/$libdir/libVelSDK.so" ] || fail "libraries missing"
[ -e "$root/$libdir/pkgconfig/velskf.pc" ] || fail "velskf.pc missing"
libdir=$root/${libdir#./}
grep -q 'TAG+="uaccess"' "$root/usr/lib/udev/rules.d/70-vel-token.rules" || fail "rule lacks uaccess"
# Nothing of the build tree may leak into installed files.
if grep -rlF "$build" "$root" >/dev/null; then fail "installed files mention the build tree"; fi

# 1. pkg-config, relocated: the .pc files find the tree relative to themselves.
export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs velskf velsdk)
echo "pkg-config: $flags"
[ "$(realpath "$(pkg-config --variable=includedir velskf)")" = "$root/usr/include/vel" ] ||
  fail "velskf.pc does not point into the unpacked tree"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror -o "$work/consumer-pc" "$consumer_src/consumer.c" $flags

# 2. The CMake package.
cmake -S "$consumer_src" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_C_FLAGS="-Wall -Werror" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "consumer configure failed"; }
cmake --build "$work/consumer-cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "consumer build failed"; }

# Both programs against a token of the packaged software token, with only the packaged libraries.
softtoken=$root/usr/bin/softtoken
"$softtoken" init --store "$work/store" --serial PKG-TEST-1 >/dev/null
for program in "$work/consumer-pc" "$work/consumer-cmake/consumer"; do
  out=$(LD_LIBRARY_PATH=$libdir "$softtoken" run --store "$work/store" -- "$program")
  echo "$program: $out"
  grep -q "serial PKG-TEST-1" <<<"$out" || fail "$program did not see the token"
  linked=$(LD_LIBRARY_PATH=$libdir ldd "$program")
  grep -qF "$libdir/libVelSKF.so" <<<"$linked" || fail "$program did not use the packaged library"
done
echo "package test: ok"
