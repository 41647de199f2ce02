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
  examples/interrupt_callback.exe examples/ORVEX-IO.dll examples/orvex-sim.toml python/orvexio/__init__.py \
  python/README.md python/examples/read_channel.py dotnet/OrvexIO/Card.cs dotnet/README.md \
  dotnet/examples/AcquireVolts.cs dotnet/OrvexIO.dll doc/README.txt doc/labview.md doc/guide.md \
  doc/tool.md doc/html/index.html debug/ORVEX-IO.dll.debug debug/orvex.exe.debug; do
  check grep -qxF "$name/$path" zip.list || fail "the zip lacks $path"
done
check grep -vqE "^$name/" zip.list && fail "the zip has files outside $name/"

# ---- The Python wheel and sdist, the NuGet package: tags and DLL machines match the kind ----
if [ "$kind" = win64 ]; then tag=win_amd64 machine=0x8664; else tag=win32 machine=0x14c; fi
python3 - "$zip" "$name" "$tag" "$machine" >wheel.log 2>&1 <<'PY' || fail "$(cat wheel.log)"
import io, re, struct, sys, tarfile, zipfile
package, name, tag, machine = zipfile.ZipFile(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4], 16)
names = package.namelist()
def machine_of(data):
    return struct.unpack_from("<H", data, struct.unpack_from("<I", data, 0x3C)[0] + 4)[0]
wheels = [n for n in names if re.fullmatch(rf"{name}/python/orvexio-[^-]+-py3-none-{tag}\.whl", n)]
sdists = [n for n in names if re.fullmatch(rf"{name}/python/orvexio-[^-]+\.tar\.gz", n)]
nupkgs = [n for n in names if re.fullmatch(rf"{name}/dotnet/OrvexIO\.[^/]+\.nupkg", n)]
assert len(wheels) == 1 and len(sdists) == 1 and len(nupkgs) == 1, (wheels, sdists, nupkgs)
wheel = zipfile.ZipFile(io.BytesIO(package.read(wheels[0])))
metadata = next(n for n in wheel.namelist() if n.endswith(".dist-info/WHEEL"))
assert f"Tag: py3-none-{tag}" in wheel.read(metadata).decode(), "wrong wheel tag"
for dll in ("ORVEX-IO.dll", "ORVEX-IO-sim.dll"):
    inside = wheel.read(f"orvexio/{dll}")
    assert machine_of(inside) == machine, f"{dll} in the {tag} wheel: machine {machine_of(inside):#x}"
    assert inside == package.read(f"{name}/bin/{dll}"), f"{dll} in the wheel is not bin/{dll}"
sdist = tarfile.open(fileobj=io.BytesIO(package.read(sdists[0])))
assert not [n for n in sdist.getnames() if n.endswith(".dll")], "the sdist carries a DLL"
nupkg = zipfile.ZipFile(io.BytesIO(package.read(nupkgs[0])))
runtime = "win-x64" if tag == "win_amd64" else "win-x86"
for part in ("lib/net45/OrvexIO.dll", "lib/net45/OrvexIO.xml", f"runtimes/{runtime}/native/ORVEX-IO.dll"):
    assert part in nupkg.namelist(), f"the NuGet package lacks {part}"
native = nupkg.read(f"runtimes/{runtime}/native/ORVEX-IO.dll")
assert native == package.read(f"{name}/bin/ORVEX-IO.dll"), "the NuGet package's DLL is not bin/'s"
print(wheels[0], sdists[0], nupkgs[0])
PY
checks=$((checks + 1))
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

# ---- README.txt's one command: every example on the simulated DLL, in a folder of its own ----
# Typed at the prompt; in a batch file (what Wine's cmd runs reliably) the loop's % doubles.
command=$(tr -d '\r' <"$tree/doc/README.txt" | sed -n 's/^  \(xcopy .*\)$/\1/p')
tree_windows=$(winepath -w "$tree" 2>/dev/null)
printf '%s\r\n' "${command//%p/%%p}" >"$tree/readme-command.cmd"
(cd "$tree" && timeout 120 wine cmd /c readme-command.cmd) >readme-command.log 2>&1
tr -d '\r' <readme-command.log >readme-command.out
for line in '^== read_sample\.exe$' '^channel 0: code [0-9]+ = -?[0-9]\.[0-9]{4} V$' \
  '^took 8 halves of 1000 samples$' '^counter 1 after reset: [0-9]+$' \
  '^output port 0: wrote 0xA5, reads back 0xA5$' '^3 notifications received$'; do
  check grep -qE "$line" readme-command.out ||
    fail "README.txt's command ($command in $tree_windows) printed no line $line: $(cat readme-command.out)"
done
# Without an interrupt source the interrupt example gives up after a few seconds and names the
# configuration to use.
mkdir -p no-source && cp "$tree/examples/interrupt_callback.exe" no-source/ &&
  cp "$tree/bin/ORVEX-IO-sim.dll" no-source/ORVEX-IO.dll
timeout 60 wine no-source/interrupt_callback.exe >no-source.log 2>&1
code=$?
check grep -q 'orvex-sim.toml of the examples folder' no-source.log ||
  fail "interrupt_callback without a source (exit $code): $(cat no-source.log)"
check test "$code" -eq 1 || fail "interrupt_callback without a source exited $code"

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
# The wheels (both on 64-bit Windows), the sdist and the NuGet package.
wheels=win32
[ "$kind" = win64 ] && wheels="win32 win_amd64"
for tag in $wheels; do
  check compgen -G "$target/python/orvexio-*-py3-none-$tag.whl" >/dev/null ||
    fail "not installed: the $tag wheel"
done
check compgen -G "$target/python/orvexio-*.tar.gz" >/dev/null || fail "not installed: the sdist"
check compgen -G "$target/dotnet/OrvexIO.*.nupkg" >/dev/null || fail "not installed: the nupkg"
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
