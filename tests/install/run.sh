#!/usr/bin/env bash
# The installed tree as a developer uses it: `cmake --install` of BUILD_DIR into a fresh prefix,
# then the consumer project built against it with find_package(ORVEX-IO) and with pkg-config,
# each run. Also: the library's SONAME, -lORVEX-IO through the development link, and a version
# that the package refuses.
# Usage: run.sh BUILD_DIR
set -uo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/orvex-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL install: $*"; failures=$((failures + 1)); }
prefix=$work/prefix
expected="ORVEX-IO $(sed -n 's/^project(orvex_io VERSION \([0-9.]*\) .*/\1/p' "$here/../../CMakeLists.txt"): Register_Card ERR_DRIVER_OPEN"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
lib=$(find "$prefix" -name 'libORVEX-IO.so.*.*.*' | head -n 1)
libdir=$(dirname "$lib")
for f in include/orvex-io.h include/orvex-io-status.h include/orvex-io-catalog.h; do
  [ -f "$prefix/$f" ] || fail "no $f"
done
[ -L "$libdir/libORVEX-IO.so" ] || fail "no development link libORVEX-IO.so"
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libORVEX-IO.so.1 ] || fail "SONAME '$soname'"
[ "$(readlink "$libdir/libORVEX-IO.so.1")" = "$(basename "$lib")" ] || fail "no libORVEX-IO.so.1"

# find_package(ORVEX-IO 1.0) and the target ORVEX-IO::ORVEX-IO.
if cmake -S "$here/consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/cmake.log" 2>&1 && cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1; then
  out=$("$work/cmake/consumer")
  [ "$out" = "$expected" ] || fail "CMake consumer printed '$out'"
  readelf -d "$work/cmake/consumer" | grep -q 'NEEDED.*\[libORVEX-IO.so.1\]' ||
    fail "the CMake consumer does not need libORVEX-IO.so.1"
else
  cat "$work/cmake.log"
  fail "the CMake consumer did not build"
fi
# A version of another major: the package says no.
if cmake -S "$here/consumer" -B "$work/cmake2" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DORVEX_WANT=2.0 >"$work/cmake2.log" 2>&1; then
  fail "find_package(ORVEX-IO 2.0) accepted version 1"
fi

# pkg-config, with -lORVEX-IO.
export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs ORVEX-IO) || fail "pkg-config does not know ORVEX-IO"
grep -q -- '-lORVEX-IO' <<<"$flags" || fail "pkg-config flags '$flags'"
# shellcheck disable=SC2086  # the flags are words
if cc -std=c99 -pedantic-errors -Wall -Wextra -Werror "$here/consumer/main.c" $flags \
  -o "$work/pc-consumer" 2>"$work/cc.log"; then
  out=$(LD_LIBRARY_PATH=$libdir "$work/pc-consumer")
  [ "$out" = "$expected" ] || fail "pkg-config consumer printed '$out'"
else
  cat "$work/cc.log"
  fail "the pkg-config consumer did not build"
fi

[ "$failures" -eq 0 ] && echo "install: headers, libORVEX-IO.so.1, CMake package and pkg-config consumers pass"
[ "$failures" -eq 0 ]
