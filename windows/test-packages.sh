#!/usr/bin/env bash
# The Windows packages as a user receives them: the zip holds the documented tree, and the
# installer, run silently under Wine, installs it under Program Files with its uninstaller
# registered; the installed orvex.exe runs; the silent uninstall leaves no file and no key of it.
# KIND win32 checks the 32-bit build's zip and installer in a 32-bit prefix; win64 the x64
# build's zip and then the same installer (the 32-bit build's, WIN32_BUILD_DIR) in a 64-bit
# prefix, where it installs the x64 DLL and tool in bin\ and the 32-bit DLLs in bin\x86\.
# Called by scripts/test-windows.sh with the Wine prefix set up. Usage:
#   test-packages.sh BUILD_DIR VERSION WORK_DIR [win32 | win64 WIN32_BUILD_DIR]
set -uo pipefail
build=$1 version=$2 work=$3 kind=${4:-win32} build32=${5:-$1}
failures=0 checks=0
fail() { echo "FAIL packages: $*" >&2; failures=$((failures + 1)); }
check() { checks=$((checks + 1)); "$@"; }
name=ORVEX-IO-$version-$kind
zip=$build/$name.zip installer=$build32/ORVEX-IO-$version-win32.exe
cd "$work" || exit 1

# ---- The zip: every part of the tree, under one top folder ----
python3 - "$zip" >zip.list <<'PY' || fail "cannot read $zip"
import sys, zipfile
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    print(info.filename)
PY
for path in bin/ORVEX-IO.dll bin/orvex.exe bin/ORVEX-IO-sim.dll lib/ORVEX-IO.lib lib/ORVEX-IO.def \
  lib/cmake/ORVEX-IO/ORVEX-IOConfig.cmake lib/cmake/ORVEX-IO/ORVEX-IOConfigVersion.cmake \
  include/orvex-io.h include/orvex-io-status.h include/orvex-io-catalog.h include/orvex-io-sim.h \
  examples/read_sample.c examples/read_sample.exe \
  examples/interrupt_callback.exe examples/ORVEX-IO.dll python/orvexio/__init__.py \
  python/README.md python/examples/read_channel.py dotnet/OrvexIO/Card.cs dotnet/README.md \
  dotnet/examples/AcquireVolts.cs dotnet/OrvexIO.dll doc/README.txt doc/labview.md doc/guide.md \
  doc/tool.md doc/html/index.html debug/ORVEX-IO.dll.debug debug/orvex.exe.debug; do
  check grep -qxF "$name/$path" zip.list || fail "the zip lacks $path"
done
check grep -vqE "^$name/" zip.list && fail "the zip has files outside $name/"
check grep -qE '(__pycache__|\.pyc$|sim_cards\.cpp)' zip.list && fail "the zip carries build leftovers"

# ---- The zip's CMake package: a mingw-w64 project finds ORVEX-IO::ORVEX-IO and runs ----
python3 -m zipfile -e "$zip" unpacked >/dev/null || fail "cannot unpack $zip"
tree=$work/unpacked/$name
consumer=$(cd "$(dirname "$0")/../tests/install/consumer" && pwd)
if [ "$kind" = win64 ]; then
  toolchain=$(cd "$(dirname "$0")/../cmake" && pwd)/mingw-x86_64.cmake
  objdump=x86_64-w64-mingw32-objdump format=pei-x86-64
else
  toolchain=$(cd "$(dirname "$0")/../cmake" && pwd)/mingw-i686.cmake
  objdump=i686-w64-mingw32-objdump format=pei-i386
fi
for binary in bin/ORVEX-IO.dll bin/orvex.exe bin/ORVEX-IO-sim.dll; do
  check grep -q "file format $format" <("$objdump" -f "$tree/$binary" 2>&1) ||
    fail "$binary of the zip is not $format"
done
# A cross build re-roots CMAKE_PREFIX_PATH under the toolchain's root: name the package's folder.
if cmake -S "$consumer" -B consumer -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DORVEX-IO_DIR="$tree/lib/cmake/ORVEX-IO" >consumer.log 2>&1 &&
  cmake --build consumer >>consumer.log 2>&1; then
  cp "$tree/bin/ORVEX-IO.dll" consumer/
  timeout 60 wine consumer/consumer.exe >consumer.out 2>&1
  check grep -qx "ORVEX-IO $version: Register_Card ERR_DRIVER_OPEN" <(tr -d '\r' <consumer.out) ||
    fail "the CMake consumer printed: $(cat consumer.out)"
else
  checks=$((checks + 1))
  fail "the CMake consumer did not build: $(cat consumer.log)"
fi

# ---- The installer: silent install, the files, the installed tool, silent uninstall ----
programs=$WINEPREFIX/drive_c/Program\ Files
target=$programs/ORVEX-IO
# The installer is a 32-bit program: on 64-bit Windows its keys are in the 32-bit view.
software='HKLM\Software'
[ "$kind" = win64 ] && software='HKLM\Software\WOW6432Node'
key="$software"'\Microsoft\Windows\CurrentVersion\Uninstall\ORVEX-IO'
# What exists before, to compare with what is left after the uninstall (temporary folders and
# Wine's own bookkeeping aside).
snapshot() {
  (cd "$WINEPREFIX/drive_c" && find . | grep -viE '/(temp|tmp)(/|$)|/appdata/' | sort)
}
snapshot >before.list
timeout 120 wine "$installer" /S >install.log 2>&1 || fail "the installer failed: $(cat install.log)"
for path in bin/ORVEX-IO.dll bin/orvex.exe bin/ORVEX-IO-sim.dll lib/ORVEX-IO.lib \
  include/orvex-io.h examples/read_sample.exe doc/README.txt doc/html/index.html \
  dotnet/OrvexIO.dll debug/ORVEX-IO.dll.debug Uninstall.exe; do
  check test -f "$target/$path" || fail "not installed: $path"
done
check cmp -s "$target/bin/ORVEX-IO.dll" "$build/dist/ORVEX-IO.dll" ||
  fail "the installed DLL is not the built one"
check cmp -s "$target/bin/orvex.exe" "$build/dist/orvex.exe" ||
  fail "the installed orvex.exe is not the built one"
if [ "$kind" = win64 ]; then
  # Both DLLs on 64-bit Windows: the x64 one in bin\, the 32-bit one in bin\x86\.
  for path in bin/x86/ORVEX-IO.dll bin/x86/ORVEX-IO-sim.dll lib/x64/ORVEX-IO.lib \
    debug/x64/ORVEX-IO.dll.debug; do
    check test -f "$target/$path" || fail "not installed: $path"
  done
  check cmp -s "$target/bin/x86/ORVEX-IO.dll" "$build32/dist/ORVEX-IO.dll" ||
    fail "bin/x86/ORVEX-IO.dll is not the 32-bit DLL"
  check cmp -s "$target/lib/ORVEX-IO.lib" "$build32/dist/ORVEX-IO.lib" ||
    fail "lib/ORVEX-IO.lib is not the 32-bit import library"
fi
timeout 60 wine "C:\\Program Files\\ORVEX-IO\\bin\\orvex.exe" --version >version.out 2>&1
# The release's version, or a development build's "1.1.0-dev+g<commit>".
check grep -qxE "orvex (${version//./\\.}|[0-9]+\.[0-9]+\.[0-9]+-dev(\+g[0-9a-f]+)?)" \
  <(tr -d '\r' <version.out) ||
  fail "installed orvex.exe --version: $(cat version.out)"
timeout 60 wine reg query "$key" /v DisplayVersion >key.out 2>&1
check grep -q "$version" key.out || fail "no uninstaller registered: $(cat key.out)"

# The uninstaller copies itself away and removes the files in the background: wait (a minute at
# most) until the prefix is as it was before the install.
timeout 120 wine "C:\\Program Files\\ORVEX-IO\\Uninstall.exe" /S >uninstall.log 2>&1 ||
  fail "the uninstaller failed: $(cat uninstall.log)"
for _ in $(seq 600); do
  snapshot >after.list
  cmp -s before.list after.list && break
  sleep 0.1
done
check test ! -e "$target" || fail "left behind: $(cd "$target" && find . | head)"
check diff -u before.list after.list >leftover.diff || fail "the uninstall leaves: $(cat leftover.diff)"
for k in "$key" "$software"'\ORVEX-IO project'; do
  check timeout 60 wine reg query "$k" >/dev/null 2>&1 && fail "the uninstall leaves $k"
done

echo "windows packages: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
