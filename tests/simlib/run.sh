#!/usr/bin/env bash
# The simulated library as a drop-in: PROGRAM was linked against the plain library PLAIN; it is
# run against PLAIN itself (no simulated card: registration fails), against SIM copied in PLAIN's
# place, against SIM configured through ORVEX_SIM_CONFIG and through orvex-sim.toml beside it,
# and with a bad file (one message, then no card). SIM must export exactly the calls of the
# public header and SIM_DescribeCard.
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

# Exports: the header's calls, the one of orvex-io-sim.h, and nothing else.
include=$here/../../include
grep -ohE 'ORVEX_CALL [A-Za-z][A-Za-z0-9_]*\(' "$include/orvex-io.h" "$include/orvex-io-sim.h" |
  sed 's/ORVEX_CALL //; s/($//' | sort >"$work/calls"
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

# A configuration through ORVEX_SIM_CONFIG, then the same file as orvex-sim.toml beside the
# library: a dc level on ai 0, ao 0 wired to ai 1 and do 0 to di 0.
cat >"$work/wired.toml" <<'EOF'
[clock]
mode = "virtual"
[[card]]
type = "K780_1"
[[card.ai]]
channel = 0
signal = "dc"
offset = 1.25
[[card.loopback]]
ao = 0
ai = 1
[[card.loopback]]
do = 0
di = 0
EOF
cat >"$work/wired.out" <<'EOF'
CARD_K780_1 board 0: handle 0
ai 0: code 0xA000, 1.250000 V
ai 1: code 0x8001, 0.000000 V
ai 2: code 0x1022, -4.370117 V
ai 3: code 0x1833, -4.055176 V
di 0: 0x5A, counter 0: 0
EOF
check "simulated library, ORVEX_SIM_CONFIG" 0 "$work/wired.out" -- \
  env LD_LIBRARY_PATH="$work/sim" ORVEX_SIM_CONFIG="$work/wired.toml" "$program"
cp "$work/wired.toml" "$work/sim/orvex-sim.toml"
check "simulated library, orvex-sim.toml beside it" 0 "$work/wired.out" -- \
  env LD_LIBRARY_PATH="$work/sim" "$program"
rm "$work/sim/orvex-sim.toml"

# The main job's example configuration reads without a word and gives its card (on the real-time
# clock its signals' values depend on the moment).
if ! env LD_LIBRARY_PATH="$work/sim" ORVEX_SIM_CONFIG="$here/../../examples/main-job.toml" \
  "$program" >"$work/out" 2>"$work/err" || [ -s "$work/err" ]; then
  echo "FAIL examples/main-job.toml:"
  cat "$work/out" "$work/err"
  failures=$((failures + 1))
fi

# A bad file: one message naming the file, the line and the key; then no card at all.
printf '[[card]]\ntype = "K780_1"\n[[card.ai]]\nchannel = 0\nsignal = "sinus"\n' >"$work/bad.toml"
check "simulated library, bad configuration" 1 "$work/no-card" -- \
  env LD_LIBRARY_PATH="$work/sim" ORVEX_SIM_CONFIG="$work/bad.toml" "$program"
if [ "$(grep -c . "$work/err")" -ne 1 ] ||
  ! grep -q "^ORVEX-IO simulated cards: $work/bad.toml:5: card\[0\]\.ai\[0\]\.signal: unknown signal 'sinus'" "$work/err"; then
  echo "FAIL bad configuration message:"
  cat "$work/err"
  failures=$((failures + 1))
fi

if [ "$failures" -eq 0 ]; then
  echo "simlib: all cases passed"
else
  echo "simlib: $failures failed"
  exit 1
fi
