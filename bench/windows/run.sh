#!/usr/bin/env bash
# The Windows benchmarks under Wine, for each DLL asked (default: both):
#   x86  dll_scale_bench for 32-bit Windows (the loop with -O3 -march=native) beside the windows
#        preset's ORVEX-IO-sim.dll;
#   x64  the same for x64 beside the windows-x64 preset's ORVEX-IO-sim.dll, then bounce_bench
#        (H560 starts with buffers above 4 GiB against buffers below) over the real x64 DLL and
#        the stand-in driver in a 64-bit prefix.
# scripts/test-windows.sh, or `cmake --build --preset windows` / `--preset windows-x64`, builds
# what they need.
#   bench/windows/run.sh [repetitions] [x86] [x64]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
repetitions=${1:-11}
shift || true
kinds=("$@")
[ "${#kinds[@]}" -eq 0 ] && kinds=(x86 x64)
source "$root/windows/wine-prefix.sh"

for kind in "${kinds[@]}"; do
  case $kind in
    x86) build=$root/build/windows cxx=i686-w64-mingw32-g++ arch=win32 ;;
    x64) build=$root/build/windows-x64 cxx=x86_64-w64-mingw32-g++ arch=win64 ;;
    *) echo "usage: bench/windows/run.sh [repetitions] [x86] [x64]" >&2; exit 2 ;;
  esac
  dll=$build/dist/ORVEX-IO-sim.dll
  [ -f "$dll" ] || { echo "no $dll: build its preset first" >&2; exit 1; }
  out=$build/bench
  mkdir -p "$out"
  flags=(-std=c++20 -Wall -Wextra -Werror -I"$root/bench" -I"$root/include")
  $cxx "${flags[@]}" -O3 -march=native -c "$root/bench/native/native_loops.cpp" -o "$out/native_loops.o"
  $cxx "${flags[@]}" -O2 -c "$root/bench/windows/dll_scale_bench.cpp" -o "$out/dll_scale_bench.o"
  $cxx -static -o "$out/dll_scale_bench.exe" "$out/dll_scale_bench.o" "$out/native_loops.o" \
    "$build/dist/ORVEX-IO.lib"
  # The simulated library in the place of the plain one, as an application would run on it.
  cp "$dll" "$out/ORVEX-IO.dll"

  wine_prefix "bench-$kind" "$arch"
  echo "== $kind: AI_ContVScale"
  (cd "$out" && timeout 600 wine dll_scale_bench.exe "$repetitions" >"$work/bench.log" 2>&1) || {
    cat "$work/bench.log"
    exit 1
  }
  cat "$work/bench.log"
  if [ "$kind" = x64 ]; then
    tests=$build/tests
    cp "$tests/orvexrelay.sys" "$WINEPREFIX/drive_c/windows/system32/drivers/orvexrelay.sys"
    timeout 60 wine sc create OrvexRelay type= kernel start= demand \
      binPath= 'C:\windows\system32\drivers\orvexrelay.sys' >"$work/sc.log" 2>&1
    timeout 60 wine sc start OrvexRelay >>"$work/sc.log" 2>&1 || { cat "$work/sc.log"; exit 1; }
    mkdir -p "$out/bounce"
    cp "$tests/bounce_bench.exe" "$build/dist/ORVEX-IO.dll" "$out/bounce/"
    echo "== $kind: H560 starts, buffers above 4 GiB against below"
    (cd "$out/bounce" && timeout 600 wine bounce_bench.exe "$repetitions" >"$work/bounce.log" 2>&1) || {
      cat "$work/bounce.log"
      exit 1
    }
    cat "$work/bounce.log"
  fi
  wine_prefix_finish
done
