#!/usr/bin/env bash
# Checks a built ORVEX-IO.dll: its export table holds exactly the calls declared in the public
# header (ORVEX-IO-sim.dll: and the one of orvex-io-sim.h), each under its plain (undecorated)
# name, and it imports from system DLLs only. The real DLL must carry nothing of the simulated
# drivers (no symbol or string of them); --simulated checks ORVEX-IO-sim.dll, which has them
# inside, for the exports and imports alone. --program
# checks a shipped program (orvex.exe), which may import ORVEX-IO.dll besides, and has no exports.
# Every one carries the version resource with the header's version and its own file name, is
# stripped, with a debug link (windows/split-debug.sh), and is an image for the toolchain's
# machine: PE32 for i386 from the i686 objdump, PE32+ for x64 from the x86_64 one.
# Usage: check-dll.sh OBJDUMP DLL HEADER [--simulated|--program]
set -euo pipefail
objdump=$1 dll=$2 header=$3 kind=${4:-}
windres=${objdump%objdump}windres

dump=$("$objdump" -p "$dll")
fail=0

case $(basename "$objdump") in
  x86_64-*) want_magic='020b' want_machine='8664' machine='x64 (PE32+)' ;;
  *) want_magic='010b' want_machine='014c' machine='i386 (PE32)' ;;
esac
magic=$(awk '/^Magic/ {print $2; exit}' <<<"$dump")
# The file header's Machine field, 4 bytes after the "PE\0\0" signature at e_lfanew.
lfanew=$(od -An -tu4 -j60 -N4 "$dll" | tr -d ' ')
machine_field=$(od -An -tx2 -j$((lfanew + 4)) -N2 "$dll" | tr -d ' ')
if [ "$magic" != "$want_magic" ] || [ "$machine_field" != "$want_machine" ]; then
  echo "check-dll: not an $machine image (magic $magic, machine $machine_field)" >&2
  fail=1
fi

# The version resource: FileVersion and ProductVersion as in the header, both numeric versions,
# and the names that Explorer's properties show. The ProductVersion text is the build's own: the
# release's, or a later one's with -dev and the commit while changes are unreleased.
version=$(for part in MAJOR MINOR PATCH; do
  sed -n "s/^#define ORVEX_IO_VERSION_$part \([0-9]*\)$/\1/p" "$header"
done | paste -sd.)
resource=$("$windres" -i "$dll" -O rc 2>/dev/null | tr -d '\r' || true)
numeric="${version//./, }, 0"
for want in "FILEVERSION $numeric" "PRODUCTVERSION $numeric" "\"FileVersion\", \"$version\"" \
  '"ProductName", "ORVEX-IO"' \
  "\"OriginalFilename\", \"$(basename "$dll")\"" '"FileDescription", "' '"LegalCopyright", "'; do
  grep -qF -- "$want" <<<"$resource" || { echo "check-dll: version resource lacks $want" >&2; fail=1; }
done
grep -qE "\"ProductVersion\", \"(${version//./\\.}|[0-9]+\.[0-9]+\.[0-9]+-dev(\+g[0-9a-f]+)?)\"" <<<"$resource" ||
  { echo "check-dll: version resource lacks a ProductVersion of $version or a -dev one" >&2; fail=1; }

# Stripped: no symbol table, no DWARF, and a link to the kept debug file.
headers=$("$objdump" -h "$dll")
grep -qE ' \.debug_' <<<"$headers" && { echo "check-dll: debug sections left in" >&2; fail=1; }
grep -q ' \.gnu_debuglink ' <<<"$headers" || { echo "check-dll: no .gnu_debuglink" >&2; fail=1; }
symbols=$("$objdump" -t "$dll")
grep -q '^\[' <<<"$symbols" && { echo "check-dll: symbol table left in" >&2; fail=1; }

imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u)
if [ "$kind" = --program ]; then
  for dll_name in $imports; do
    case $dll_name in
      orvex-io.dll | kernel32.dll | user32.dll | msvcrt.dll | ntdll.dll | advapi32.dll | api-ms-win-*) ;;
      *) echo "check-dll: non-system dependency: $dll_name" >&2; fail=1 ;;
    esac
  done
  [ "$fail" -eq 0 ] || exit 1
  echo "check-dll: $(basename "$dll") $version, $machine, stripped; imports: ${imports//$'\n'/ }"
  exit 0
fi

# The simulated library exports the call of orvex-io-sim.h (beside the header) as well.
sources=("$header")
[ "$kind" = --simulated ] && sources+=("$(dirname "$header")/orvex-io-sim.h")
expected=$(grep -ohE 'ORVEX_CALL [A-Za-z][A-Za-z0-9_]*\(' "${sources[@]}" | sed 's/ORVEX_CALL //; s/($//' | sort)
# Lines of the export name table look like "	[  12] AI_GetEvent".
exported=$(awk '/\[Ordinal\/Name Pointer\] Table/ {t=1; next} t && /^[ \t]*\[ *[0-9]+\]/ {print $NF; next} t {t=0}' <<<"$dump" | sort)

missing=$(comm -23 <(echo "$expected") <(echo "$exported"))
extra=$(comm -13 <(echo "$expected") <(echo "$exported"))
[ -n "$missing" ] && { echo "check-dll: missing exports: ${missing//$'\n'/ }" >&2; fail=1; }
[ -n "$extra" ] && { echo "check-dll: extra or decorated exports: ${extra//$'\n'/ }" >&2; fail=1; }
decorated=$(grep -E '@|^_' <<<"$exported" || true)
[ -n "$decorated" ] && { echo "check-dll: decorated exports: ${decorated//$'\n'/ }" >&2; fail=1; }
count=$(grep -c . <<<"$exported" || true)
[ "$count" -eq "$(grep -c . <<<"$expected")" ] || { echo "check-dll: $count exports" >&2; fail=1; }

# System DLLs: the kernel, user interface and C runtime that every Windows installation has.
for dll_name in $imports; do
  case $dll_name in
    kernel32.dll | user32.dll | msvcrt.dll | ntdll.dll | advapi32.dll | api-ms-win-*) ;;
    *) echo "check-dll: non-system dependency: $dll_name" >&2; fail=1 ;;
  esac
done
# Names that only the simulated drivers, their host interface and their loader use.
if [ "$kind" != --simulated ]; then
  found=$(grep -aoE 'orvex::sim|orvex::simhost|simhost|SimCard|ORVEX_SIM_CONFIG|orvex-sim\.toml|unknown signal|N5orvex3sim|N5orvex7simhost' "$dll" | sort -u || true)
  [ -n "$found" ] && { echo "check-dll: simulation code in the real DLL: ${found//$'\n'/ }" >&2; fail=1; }
fi
# The kept debug file still symbolises the DLL: the first export's address names its function.
debug_file=$(dirname "$dll")/debug/$(basename "$dll").debug
if [ -f "$debug_file" ]; then
  base=$(awk '/^ImageBase/ {print $2}' <<<"$dump")
  rva=$(awk '/Export Address Table -- Ordinal Base/ {getline; print $(NF-2)}' <<<"$dump")
  first=$(awk '/\[Ordinal\/Name Pointer\] Table/ {getline; print $NF}' <<<"$dump")
  where=$("${objdump%objdump}addr2line" -f -e "$debug_file" "$(printf '0x%x' $((0x$base + 0x$rva)))")
  grep -qE "^${first}(@[0-9]+)?$" <<<"$where" ||
    { echo "check-dll: $debug_file does not name $first at its address: ${where//$'\n'/ }" >&2; fail=1; }
else
  echo "check-dll: no debug file $debug_file" >&2
  fail=1
fi
[ "$fail" -eq 0 ] || exit 1
echo "check-dll: $(basename "$dll") $version, $machine, stripped, $count exports, plain names; imports: ${imports//$'\n'/ }"
