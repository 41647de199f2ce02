#!/usr/bin/env bash
# Installs the Debian packages a fresh machine lacks, and only those.
#   scripts/install-deps.sh build   compiler, CMake, Ninja, CLI11 (the library and the tool)
#   scripts/install-deps.sh all     the above, GoogleTest, Google Benchmark, mingw-w64 and Wine
# Run as root to install; otherwise it names what is missing and fails.
set -euo pipefail
set_name=${1:-all}

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
win=()
if [ "$set_name" = all ]; then
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev libgmock-dev)
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
  # The Windows cross-build and its Wine run (scripts/test-windows.sh).
  command -v i686-w64-mingw32-g++-posix >/dev/null || win+=(g++-mingw-w64-i686)
  command -v wine >/dev/null || win+=(wine)
  dpkg -s wine32:i386 >/dev/null 2>&1 || win+=(wine32:i386)
  dpkg -s wine64 >/dev/null 2>&1 || win+=(wine64)
fi
[ ${#need[@]} -eq 0 ] && [ ${#win[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${need[*]} ${win[*]} (install them with apt-get as root)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#win[@]} -gt 0 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${need[@]}" "${win[@]}" >/dev/null
