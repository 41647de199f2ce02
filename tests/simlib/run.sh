#!/usr/bin/env bash
# The simulated library as a drop-in: PROGRAM was linked against the plain library PLAIN; it is
# run against PLAIN itself (no simulated card: registration fails), against SIM copied in PLAIN's
# place, and against SIM configured through ORVEX_SIM_CONFIG and through orvex-sim.toml beside
# it. SIM must export exactly the calls of the public header.
# Usage: run.sh PROGRAM PLAIN SIM
set -uo pipefail
program=$1 plain=$2 sim=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/orvex-simlib.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check NAME EXPECTED-EXIT EXPECTED-OUTPUT-FILE -- command...
  local name=$1 code=$2 expected=$3
  shift 4
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -ne "$code" ] || ! diff -u "$expected" "$work/out" >"$work/diff"; then
    echo "FAIL $name: exit $got (expected $code)"
    cat "$work/diff" "$work/err"
    failures=$((failures + 1))
  fi
}

# Exports: the header's calls and nothing else.
header=$here/../../include/orvex-io.h
grep -oE 'ORVEX_CALL [A-Za-z][A-Za-z0-9_]*\(' "$header" | sed 's/ORVEX_CALL //; s/($//' | sort >"$work/calls"
nm -D --defined-only "$sim" | awk '{print $3}' | sort >"$work/exports"
if ! diff -u "$work/calls" "$work/exports"; then
  echo "FAIL exports of $sim"
  failures=$((failures + 1))
fi

mkdir -p "$work/plain" "$work/sim"
cp "$plain" "$work/plain/"
cp "$sim" "$work/sim/$(basename "$plain")"
unset ORVEX_SIM_CONFIG

echo "Register_Card: ERR_DRIVER_OPEN" >"$work/no-card"
check "plain library" 1 "$work/no-card" -- env LD_LIBRARY_PATH="$work/plain" "$program"
check "simulated library, default cards" 0 "$here/default.out" -- \
  env LD_LIBRARY_PATH="$work/sim" "$program"

if [ "$failures" -eq 0 ]; then
  echo "simlib: all cases passed"
else
  echo "simlib: $failures failed"
  exit 1
fi
