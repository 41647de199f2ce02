#!/usr/bin/env bash
# Checks a built ORVEX-IO.dll: its export table holds exactly the calls declared in the public
# header, each under its plain (undecorated) name, and it imports from system DLLs only.
# Usage: check-dll.sh OBJDUMP DLL HEADER
set -euo pipefail
objdump=$1 dll=$2 header=$3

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
[ "$fail" -eq 0 ] || exit 1
echo "check-dll: $count exports, plain names; imports:" $imports
