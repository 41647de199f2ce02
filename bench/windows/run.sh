#!/usr/bin/env bash
# Builds dll_scale_bench for 32-bit Windows (the loop with -O3 -march=native) and runs it under
# Wine beside the windows preset's ORVEX-IO-sim.dll (scripts/test-windows.sh or
# `cmake --build --preset windows` builds it).
#   bench/windows/run.sh [repetitions]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
dll=$root/build/windows/dist/ORVEX-IO-sim.dll
[ -f "$dll" ] || { echo "no $dll: build the windows preset first" >&2; exit 1; }
out=$root/build/windows/bench
mkdir -p "$out"
cxx=i686-w64-mingw32-g++
flags=(-std=c++20 -Wall -Wextra -Werror -I"$root/bench" -I"$root/include")
$cxx "${flags[@]}" -O3 -march=native -c "$root/bench/native/native_loops.cpp" -o "$out/native_loops.o"
$cxx "${flags[@]}" -O2 -c "$root/bench/windows/dll_scale_bench.cpp" -o "$out/dll_scale_bench.o"
$cxx -static -o "$out/dll_scale_bench.exe" "$out/dll_scale_bench.o" "$out/native_loops.o" \
  "$root/build/windows/dist/ORVEX-IO.lib"
# The simulated library in the place of the plain one, as an application would run on it.
cp "$dll" "$out/ORVEX-IO.dll"

source "$root/windows/wine-prefix.sh"
wine_prefix bench-wine
(cd "$out" && timeout 600 wine dll_scale_bench.exe "${1:-11}" >"$work/bench.log" 2>&1) || {
  cat "$work/bench.log"
  exit 1
}
cat "$work/bench.log"
