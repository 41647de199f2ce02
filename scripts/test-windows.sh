#!/usr/bin/env bash
# Builds ORVEX-IO.dll, orvex.exe and the examples for 32-bit Windows (windows preset) and for x64
# (windows-x64), each once (the build checks each DLL's exports, imports and machine type), and
# runs the Windows tests under Wine:
#   - a headless 32-bit prefix: the simulated DLL in place of the real one, the stand-in kernel
#     driver, the DLL test programs, orvex.exe and the examples as applications against the cards
#     that orvex-simhost.exe serves (windows/test-apps.sh), then the win32 zip and the installer;
#   - a 64-bit prefix: the x64 stand-in driver, the x64 DLL test programs (the backend one again
#     in its high-memory mode, with a record of the H560 starts that must equal the 32-bit run's),
#     the x64 orvex.exe and examples against the x64 host, then the 32-bit programs against the
#     same x64 driver and host (one driver serves both kinds of process), then the win64 zip and
#     the same installer on 64-bit Windows.
# Needs mingw-w64 (i686 and x86_64), Wine (wine32 and wine64) and nsis (scripts/deps/windows.list).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${ORVEX_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f s", b - a }'; }

t0=$(seconds)
# x64 first: the 32-bit build packs the x64 DLL into its NuGet package beside its own.
for preset in windows-x64 windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
t1=$(seconds)

source "$root/windows/wine-prefix.sh"
# A Wine command with its output in $work/LOG.log, within ORVEX_WINE_LIMIT (120 s; the test
# programs get 300 s: the 32-bit backend tests alone take about two minutes on a busy machine).
wine_run() {
  local log=$1
  shift
  timeout "${ORVEX_WINE_LIMIT:-120}" "$@" >"$work/$log.log" 2>&1
}
# Installs the stand-in driver of TESTS_DIR in the prefix and starts it.
start_driver() {
  cp "$1/orvexrelay.sys" "$WINEPREFIX/drive_c/windows/system32/drivers/orvexrelay.sys"
  wine_run sc-create wine sc create OrvexRelay type= kernel start= demand \
    binPath= 'C:\windows\system32\drivers\orvexrelay.sys'
  wine_run sc-start wine sc start OrvexRelay || { cat "$work/sc-start.log"; exit 1; }
}
# run_tests LABEL TESTS_DIR [GTEST_FILTER]: the DLL and backend test programs of one build.
run_tests() {
  local label=$1 dir=$2 filter=${3:-*}
  for program in test_windows_dll test_windows_backend; do
    if ORVEX_WINE_LIMIT=300 wine_run "$label-$program" wine "$dir/$program.exe" \
      --gtest_filter="$filter"; then
      echo "$label $program: $(tail -n 1 "$work/$label-$program.log")"
    else
      status=1
      cat "$work/$label-$program.log"
      echo "$label $program failed" >&2
    fi
  done
}

tests=$root/build/windows/tests
tests64=$root/build/windows-x64/tests
status=0

wine_prefix wine
timeout 30 wineserver -p >"$work/wineserver.log" 2>&1

# The simulated DLL copied in place of the real one, before any driver exists: the plain C
# program built against the import library runs on it unchanged.
mkdir -p "$work/simulated"
cp "$tests/simlib_program.exe" "$work/simulated/"
cp "$root/build/windows/dist/ORVEX-IO-sim.dll" "$work/simulated/ORVEX-IO.dll"
if wine_run simulated wine "$work/simulated/simlib_program.exe" &&
  tr -d '\r' <"$work/simulated.log" | diff -u "$root/tests/simlib/default.out" -; then
  echo "simulated DLL in place: the plain program ran unchanged"
else
  status=1
  cat "$work/simulated.log"
  echo "the plain program failed on the simulated DLL" >&2
fi
# A bad orvex-sim.toml beside it: one message naming the file, line and key on standard error
# and in the debugger's output (Wine's debugstr channel), then no card.
printf '[[card]]\ntype = "K780_1"\nboard = "0"\n' >"$work/simulated/orvex-sim.toml"
message='orvex-sim.toml:3: card\[0\]\.board: expected an integer'
if ! WINEDEBUG=+debugstr wine_run simulated-bad wine "$work/simulated/simlib_program.exe" &&
  grep -q '^Register_Card: ERR_DRIVER_OPEN' "$work/simulated-bad.log" &&
  grep -q "^ORVEX-IO simulated cards: .*$message" "$work/simulated-bad.log" &&
  grep -q "OutputDebugString.*$message" "$work/simulated-bad.log"; then
  echo "simulated DLL, bad configuration: one message, in the debugger output too, and no card"
else
  status=1
  cat "$work/simulated-bad.log"
  echo "the simulated DLL did not report its bad configuration" >&2
fi
rm "$work/simulated/orvex-sim.toml"

start_driver "$tests"
t2=$(seconds)
run_tests win32 "$tests"
# record_h560 LABEL PROGRAM [MODE]: the record of the H560 families that hand memory to a driver
# (MODE: the value of ORVEX_HIGH_MEMORY, none when empty), for the x64 high-memory run.
record_h560() {
  local label=$1 program=$2 mode=${3:-}
  if (cd "$work" && export ORVEX_RECORD="record-$label.txt" ORVEX_WINE_LIMIT=300 &&
    { [ -z "$mode" ] || export ORVEX_HIGH_MEMORY="$mode"; } &&
    wine_run "$label" wine "$program" --gtest_filter='HighMemoryRecord.*'); then
    cp "$work/record-$label.txt" "$records/"
  else
    status=1
    cat "$work/$label.log"
    echo "$label: the H560 record failed" >&2
  fi
}
records=$root/build/windows-x64/records
mkdir -p "$records"
record_h560 win32-record "$tests/test_windows_backend.exe"
t3=$(seconds)
mkdir -p "$work/apps"
"$root/windows/test-apps.sh" "$root/build/windows/dist" "$tests/orvex-simhost.exe" "$work/apps" ||
  status=1
t4=$(seconds)
# The zip and the installer, then the installer under Wine.
(cd "$root/build/windows" && cpack >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
t5=$(seconds)
mkdir -p "$work/packages"
version=$(sed -n 's/^project(orvex_io VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
"$root/windows/test-packages.sh" "$root/build/windows" "$version" "$work/packages" || status=1
t6=$(seconds)
wine_prefix_finish

# ---- x64: the 64-bit prefix, its driver, the x64 programs, then the 32-bit ones on it ----
wine_prefix wine64 win64
timeout 30 wineserver -p >"$work/wineserver.log" 2>&1
start_driver "$tests64"
t7=$(seconds)
# The long soaks (days of outputs, an uncleared log, interrupt cycles) test nothing of the
# pointer size and ran in the 32-bit pass.
run_tests x64 "$tests64" \
  '-Features.OutputsWrittenForDaysKeepABoundedHistory:Registry.AnUnclearedLogKeepsItsLatestRequests:InterruptStress.*'
# High memory: every free range below 4 GiB reserved, the heap above it (the stand-in host's
# buffers and the library's blocks from a window the mode keeps below it). The backend tests run
# again in the mode, but for the soaks and those that hand the driver low memory of the test's
# own on purpose (they check its address or the blocks held), then the H560 record, which must
# equal the 32-bit run's byte for byte.
if ORVEX_HIGH_MEMORY=1 ORVEX_WINE_LIMIT=300 wine_run x64-high-memory wine \
  "$tests64/test_windows_backend.exe" --gtest_filter="-Features.OutputsWrittenForDaysKeepABoundedHistory:Registry.AnUnclearedLogKeepsItsLatestRequests:InterruptStress.*:DigitalInput.H560WritesStraightIntoTheCallersBuffer:DigitalTest.ReplacedH560FileStartKeepsItsBlockUntilTheDriverIsStopped:BackendTest.DriverAddressesResolveOnlyToMemoryOfTheProcessThatAllowsTheAccess:HighAddress.*" &&
  grep -q '^high-memory mode: ' "$work/x64-high-memory.log"; then
  echo "x64 test_windows_backend in high memory: $(grep -m 1 '^\[  PASSED  \]' "$work/x64-high-memory.log")"
else
  status=1
  cat "$work/x64-high-memory.log"
  echo "x64 test_windows_backend failed in high memory" >&2
fi
record_h560 x64-record "$tests64/test_windows_backend.exe" 1
if cmp "$records/record-win32-record.txt" "$records/record-x64-record.txt"; then
  echo "H560 record, x64 in high memory against 32-bit: byte for byte the same ($(wc -c <"$records/record-win32-record.txt") bytes)"
else
  status=1
  diff "$records/record-win32-record.txt" "$records/record-x64-record.txt" | head -n 20
  echo "the x64 high-memory H560 record differs from the 32-bit one" >&2
fi
t8=$(seconds)
mkdir -p "$work/apps64" "$work/apps32"
"$root/windows/test-apps.sh" "$root/build/windows-x64/dist" "$tests64/orvex-simhost.exe" \
  "$work/apps64" || status=1
# One driver for both: the 32-bit DLL test program (its host inside) on the x64 driver, and the
# 32-bit tool and examples against the x64 host.
if wine_run wow64-test_windows_dll wine "$tests/test_windows_dll.exe"; then
  echo "32-bit test_windows_dll on the x64 driver: $(tail -n 1 "$work/wow64-test_windows_dll.log")"
else
  status=1
  cat "$work/wow64-test_windows_dll.log"
  echo "32-bit test_windows_dll failed on the x64 driver" >&2
fi
"$root/windows/test-apps.sh" "$root/build/windows/dist" "$tests64/orvex-simhost.exe" \
  "$work/apps32" "$tests" || status=1
t9=$(seconds)
# The win64 zip, and the one installer on 64-bit Windows (both DLLs).
(cd "$root/build/windows-x64" && cpack >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
mkdir -p "$work/packages"
"$root/windows/test-packages.sh" "$root/build/windows-x64" "$version" "$work/packages" win64 \
  "$root/build/windows" || status=1
t10=$(seconds)
echo "windows: build $(elapsed "$t0" "$t1"), wine prefix and driver $(elapsed "$t1" "$t2"), tests $(elapsed "$t2" "$t3"), programs $(elapsed "$t3" "$t4"), packages $(elapsed "$t4" "$t5"), installer $(elapsed "$t5" "$t6")"
echo "windows x64: wine prefix and driver $(elapsed "$t6" "$t7"), tests $(elapsed "$t7" "$t8"), programs (x64, then 32-bit on the x64 driver) $(elapsed "$t8" "$t9"), packages and installer $(elapsed "$t9" "$t10")"
[ "$status" -eq 0 ] && echo "windows tests passed"
exit "$status"
