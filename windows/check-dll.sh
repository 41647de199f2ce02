#!/usr/bin/env bash
# Checks a built ORVEX-IO.dll: its export table holds exactly the calls declared in the public
# header, each under its plain (undecorated) name, and it imports from system DLLs only. The real
# DLL must carry nothing of the simulated drivers (no symbol or string of them); --simulated
# checks ORVEX-IO-sim.dll, which has them inside, for the exports and imports alone.
# Usage: check-dll.sh OBJDUMP DLL HEADER [--simulated]
set -euo pipefail
objdump=$1 dll=$2 header=$3 kind=${4:-}

dump=$("$objdump" -p "$dll")
expected=$(grep -oE 'ORVEX_CALL [A-Za-z][A-Za-z0-9_]*\(' "$header" | sed 's/ORVEX_CALL //; s/($//' | sort)
# Lines of the export name table look like "	[  12] AI_GetEvent".
exported=$(awk '/\[Ordinal\/Name Pointer\] Table/ {t=1; next} t && /^[ \t]*\[ *[0-9]+\]/ {print $NF; next} t {t=0}' <<<"$dump" | sort)
imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u)

fail=0
missing=$(comm -23 <(echo "$expected") <(echo "$exported"))
extra=$(comm -13 <(echo "$expected") <(echo "$exported"))
[ -n "$missing" ] && { echo "check-dll: missing exports:" $missing >&2; fail=1; }
[ -n "$extra" ] && { echo "check-dll: extra or decorated exports:" $extra >&2; fail=1; }
decorated=$(grep -E '@|^_' <<<"$exported" || true)
[ -n "$decorated" ] && { echo "check-dll: decorated exports:" $decorated >&2; fail=1; }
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
  [ -n "$found" ] && { echo "check-dll: simulation code in the real DLL:" $found >&2; fail=1; }
fi
[ "$fail" -eq 0 ] || exit 1
echo "check-dll: $count exports, plain names; imports:" $imports
