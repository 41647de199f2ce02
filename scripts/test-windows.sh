#!/usr/bin/env bash
# Builds ORVEX-IO.dll, orvex.exe and the examples with the windows preset (the build checks the
# DLL's exports and imports), sets up a headless Wine prefix, installs and starts the stand-in
# kernel driver, and runs the Windows tests under Wine: the DLL test programs, then orvex.exe and
# the examples as applications against the cards that orvex-simhost.exe serves
# (windows/test-apps.sh); then makes the zip and the installer with CPack and tests them
# (windows/test-packages.sh). Needs mingw-w64 (i686), Wine and nsis (scripts/deps/windows.list).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${ORVEX_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f s", b - a }'; }

t0=$(seconds)
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
t1=$(seconds)

source "$root/windows/wine-prefix.sh"
wine_prefix wine
# A Wine command with its output in $work/LOG.log.
wine_run() {
  local log=$1
  shift
  timeout 120 "$@" >"$work/$log.log" 2>&1
}

timeout 30 wineserver -p >"$work/wineserver.log" 2>&1

tests=$root/build/windows/tests
status=0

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

cp "$tests/orvexrelay.sys" "$WINEPREFIX/drive_c/windows/system32/drivers/orvexrelay.sys"
wine_run sc-create wine sc create OrvexRelay type= kernel start= demand \
  binPath= 'C:\windows\system32\drivers\orvexrelay.sys'
wine_run sc-start wine sc start OrvexRelay || { cat "$work/sc-start.log"; exit 1; }
t2=$(seconds)

for program in test_windows_dll test_windows_backend; do
  if wine_run "$program" wine "$tests/$program.exe"; then
    tail -n 1 "$work/$program.log"
  else
    status=1
    cat "$work/$program.log"
    echo "$program failed" >&2
  fi
done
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
echo "windows: build $(elapsed "$t0" "$t1"), wine prefix and driver $(elapsed "$t1" "$t2"), tests $(elapsed "$t2" "$t3"), programs $(elapsed "$t3" "$t4"), packages $(elapsed "$t4" "$t5"), installer $(elapsed "$t5" "$t6")"
[ "$status" -eq 0 ] && echo "windows tests passed"
exit "$status"
