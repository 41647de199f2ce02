#!/usr/bin/env bash
# The Windows programs under Wine as a user runs them: orvex-simhost.exe serves the default
# simulated cards through the stand-in driver, and orvex.exe and every example, plain
# applications of ORVEX-IO.dll, run against them in processes of their own. Checks their output
# and exit codes. Called by scripts/test-windows.sh with the Wine prefix set up and the driver
# started. The host may be of the other pointer size than the programs (the x64 host serves
# 32-bit programs too); TESTS_DIR holds the test programs built with DIST_DIR (by default the
# host's folder). Usage: test-apps.sh DIST_DIR SIMHOST_EXE WORK_DIR [TESTS_DIR]
set -uo pipefail
dist=$1 simhost=$2 work=$3 programs=${4:-$(dirname "$2")}
failures=0 checks=0
cd "$work" || exit 1

# run NAME EXIT PROGRAM ARGS...: runs a program, its output in NAME.out and NAME.err.
run() {
  local name=$1 expected=$2
  shift 2
  timeout 60 wine "$@" >"$name.out" 2>"$name.err"
  local got=$?
  tr -d '\r' <"$name.out" >"$name.o" && mv "$name.o" "$name.out"
  tr -d '\r' <"$name.err" >"$name.e" && mv "$name.e" "$name.err"
  checks=$((checks + 1))
  if [ "$got" -ne "$expected" ]; then
    echo "FAIL $name: exit $got, expected $expected" >&2
    cat "$name.out" "$name.err" >&2
    failures=$((failures + 1))
  fi
}
# expect NAME out|err REGEX...: each extended regular expression matches a line of the stream.
expect() {
  local name=$1 stream=$2
  shift 2
  for pattern in "$@"; do
    checks=$((checks + 1))
    if ! grep -qE -- "$pattern" "$name.$stream"; then
      echo "FAIL $name: no line of its std$stream matches: $pattern" >&2
      cat "$name.$stream" >&2
      failures=$((failures + 1))
    fi
  done
}

# start_host LOG LIMIT [OPTION]: starts orvex-simhost in the background ($host), for at most
# LIMIT (timeout's form; "" runs it bare, so that $host is the host's own process), and waits
# until it serves.
start_host() {
  local log=$1 limit=$2
  shift 2
  if [ -n "$limit" ]; then
    timeout "$limit" wine "$simhost" "$@" >"$log" 2>&1 &
  else
    wine "$simhost" "$@" >"$log" 2>&1 &
  fi
  host=$!
  for _ in $(seq 300); do
    grep -q "serving" "$log" 2>/dev/null && break
    kill -0 "$host" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "serving 23 simulated cards" "$log" || {
    echo "FAIL orvex-simhost did not start" >&2
    cat "$log" >&2
    exit 1
  }
}

orvex=$dist/orvex.exe
# A host that goes leaves nothing pending in the stand-in driver: one killed while it waits for
# a request, then one that ends inside a request, whose caller gets a failed request (not a wait
# for ever); the next host then serves as usual.
start_host killed-host.log ""
kill -KILL "$host"
wait "$host" 2>/dev/null
start_host dying-host.log 60 --exit-on-request
run host-died 1 "$orvex" info --card K780_1
expect host-died err '^orvex: Register_Card: ERR_DRIVER_OPEN \(-13\): '
wait "$host"
died=$?
checks=$((checks + 1))
if [ "$died" -ne 3 ]; then
  echo "FAIL dying-host: exit $died, not the end inside the request (3)" >&2
  cat dying-host.log >&2
  failures=$((failures + 1))
fi

start_host simhost.log 300

run version 0 "$orvex" --version
expect version out "^orvex [0-9]+\.[0-9]+\.[0-9]+(-dev(\+g[0-9a-f]+)?)?$"
run cards 0 "$orvex" cards
expect cards out '^ +26  CARD_K780_1 +device \\\\\.\\ORVK780W<board>  timer up to 330000 samples/s$' \
  '^Cards present:$' '^  \\\\\.\\ORVK780W0 +CARD_K780_1 +board 0  AI AO DI DO CTR$' \
  '^  \\\\\.\\ORVJ610W0 +CARD_J610 +board 0 '
run info 0 "$orvex" info --card CARD_K780_1
expect info out '^CARD_K780_1, board 0: registered as handle 0$' \
  '^  timer base clock: 40000 kHz, up to 330000 samples/s$' \
  '^  analog input: 32 channels, 12-bit samples \(2 bytes each\)$' \
  '^    continuous operation: yes, driver buffer 1048576 bytes \(1 MiB\)$' \
  '^      RANGE_BI_2V5 \(-2\.5 \.\. \+2\.5 V\) +driver setting 1$' \
  '^  counters: 3, numbered from 0$' '^  interrupts: INT1 event ORVK7800_I1, INT2 event ORVK7800_I2$'
# The cards run in real time, so a sample's code depends on when it is read: the checks hold
# the code and its volts to each other (12 bits over -2.5 .. +2.5 V), not to a moment.
volts_match_code() {
  checks=$((checks + 1))
  if ! awk -F'[ ,]+' '/^channel 2, RANGE_BI_2V5/ {
         code = $(NF - 4); volts = $(NF - 1); want = code * 5 / 4096 - 2.5
         found = 1; if (volts - want > 5e-7 || want - volts > 5e-7) exit 1 }
       END { exit !found }' "$1.out"; then
    echo "FAIL $1: the volts are not the code's" >&2
    cat "$1.out" >&2
    failures=$((failures + 1))
  fi
}
run ai-read 0 "$orvex" ai read --card K780_1 --channel 2 --range BI_2V5
expect ai-read out '^channel 2, RANGE_BI_2V5 \(-2\.5 \.\. \+2\.5 V\): code [0-9]+ \(0x[0-9A-F]{4}\), -?[0-9]\.[0-9]{6} V$'
volts_match_code ai-read
run ai-acquire 0 "$orvex" ai acquire --card K780_1 --channels 0-3 --rate 100000 --scans 4
expect ai-acquire out '^ +time \(s\) +ch0 RANGE_BI_5V \(V\) .* ch3 RANGE_BI_5V \(V\)$' \
  '^ +0\.000000 +-5\.000000 +-4\.687500 +-4\.375000 +-4\.062500$' \
  '^ +0\.000120 +-4\.992676 +-4\.680176 +-4\.367676 +-4\.055176$'
# Two seconds of double-buffered acquisition at 100,000 samples/s into the library's text file.
run ai-stream 0 "$orvex" ai stream --card K780_1 --channels 0-3 --rate 100000 --duration 2 \
  --output stream.txt
expect ai-stream err 'samples 2[0-9]{5}, halves 2[0-9], rate 9[0-9]{4} samples/s, lost 0, late 0$'
expect ai-stream out '^wrote stream.txt: 2[0-9]{5} samples in 2[0-9] halves of 10000; no data lost$'
checks=$((checks + 1))
if ! head -n 2 stream.txt | od -c | grep -q '\\r  \\n' ||
  [ "$(head -n 1 stream.txt | tr -d '\r')" != "0 2049 4098 6147" ]; then
  echo "FAIL ai-stream: stream.txt does not start with CR LF lines of the ramp" >&2
  head -n 3 stream.txt | od -c | head >&2
  failures=$((failures + 1))
fi
run acquire-csv 0 "$orvex" ai acquire --card K780_1 --channels 0-1 --rate 10000 --scans 100 \
  --format csv --output volts.csv
run plot 0 "$orvex" plot volts.csv --output volts.svg
expect plot out '^wrote volts.svg: 2 traces, 100 samples each$'
checks=$((checks + 1))
if ! grep -q '</svg>' volts.svg 2>/dev/null; then
  echo "FAIL plot: volts.svg is no complete SVG file" >&2
  failures=$((failures + 1))
fi
run ao-write 0 "$orvex" ao write --card K780_1 --channel 0 --volts 2.5
expect ao-write out '^channel 0: wrote 2\.500000 V as code 2559 \(0x09FF\)$'
run do-write 0 "$orvex" "do" write --card K780_1 --value 0x5A
expect do-write out '^port 0: wrote 0x0000005A, reads back 0x0000005A$'
run di-read 0 "$orvex" di read --card K780_1
expect di-read out '^port 0: [0-9]+ \(0x[0-9A-F]{8}\)$'
run ctr-setup 0 "$orvex" ctr setup --card J610 --counter 1 --mode 2 --count 1000
run ctr-read 0 "$orvex" ctr read --card J610 --counter 1
expect ctr-setup out '^counter 1: mode 2, count 1000, option 0$'
expect ctr-read out '^counter 1: [0-9]+$'
run int-watch 0 "$orvex" int watch --card H521 --source 1 --count 3
expect int-watch out '^INT1 on \(mode 0\): watching$' '^notification 3 at [0-9]+\.[0-9]{3} s$' \
  '^INT1 off: 3 notifications$'
run failure 1 "$orvex" ai read --card K780_1 --range BI_10V
expect failure err "^orvex: AI_ReadChannel: ERR_BAD_RANGE \(-7\): the range code is not in the card's range table"
run absent 1 "$orvex" info --card K780_1 --board 3
expect absent err '^orvex: Register_Card: ERR_DRIVER_OPEN \(-13\): '
run trace 0 "$orvex" --trace ai read --card K780_1 --channel 2 --range BI_2V5
expect trace err '^trace: \\\\\.\\ORVK780W0 describe \(0xADC02040\), 296 bytes, completed$' \
  '^ +12  baseClock +0 -> 40000 \(0x00009C40\)$' \
  '^trace: \\\\\.\\ORVK780W0 aiRead \(0xADC02214\), 12 bytes, completed$' \
  '^ +8  value +0 -> [0-9]+ \(0x0000[0-9A-F]{4}\)$'
volts_match_code trace
# The value the driver returned is the code the tool reports.
traced=$(grep -oE '^ +8  value +0 -> [0-9]+' trace.err | awk '{print $NF}')
expect trace out "^channel 2, RANGE_BI_2V5 .*: code ${traced:-none} "

# --simulated: the calls go to ORVEX-IO-sim.dll beside orvex.exe, not to the stand-in driver's
# cards; its card at board 2 (which the host lacks) on the virtual clock gives exact samples.
cat >sim-cards.toml <<'EOF2'
[clock]
mode = "virtual"

[[card]]
type = "K780_1"
board = 2
ai = [
  { channel = 0, signal = "dc", offset = 1.25 },
  { channel = 1, signal = "square", amplitude = 2.0, offset = 1.0, frequency = 1000.0, phase = 90.0 },
]
EOF2
run sim-cards 0 "$orvex" --simulated sim-cards.toml cards
expect sim-cards out '^ +26  CARD_K780_1 +device ' \
  '^Simulated library ORVEX-IO-sim\.dll, the cards of its configuration:$' \
  '^  \\\\\.\\ORVK780W2 +CARD_K780_1 +board 2  AI AO DI DO CTR$'
checks=$((checks + 1))
if grep -q 'Cards present' sim-cards.out; then
  echo "FAIL sim-cards: lists the driver's cards" >&2
  failures=$((failures + 1))
fi
run sim-info 0 "$orvex" --simulated sim-cards.toml info -c K780_1 -b 2
expect sim-info out '^CARD_K780_1, board 2: registered as handle 0$' \
  '^  analog input: 32 channels, 12-bit samples \(2 bytes each\)$' \
  '^      RANGE_UNI_1V25 \(0 \.\. 1\.25 V\) +driver setting 7$' \
  '^  interrupts: INT1 event ORVK7802_I1, INT2 event ORVK7802_I2$'
run sim-absent 1 "$orvex" --simulated=sim-cards.toml info -c K780_1
expect sim-absent err '^orvex: Register_Card: ERR_DRIVER_OPEN \(-13\): '
run sim-acquire 0 "$orvex" --simulated sim-cards.toml ai acquire -c K780_1 -b 2 --channels 0-1 \
  --rate 4000 --scans 4
expect sim-acquire out '^ +time \(s\) +ch0 RANGE_BI_5V \(V\) +ch1 RANGE_BI_5V \(V\)$' \
  '^ +0\.000000 +1\.250000 +-1\.000977$' '^ +0\.000500 +1\.250000 +3\.000488$' \
  '^ +0\.001500 +1\.250000 +3\.000488$'
run sim-missing 1 "$orvex" --simulated none.toml info -c K780_1
expect sim-missing err '^ORVEX-IO simulated cards: none\.toml: cannot be read'
run sim-trace 2 "$orvex" --simulated --trace info -c K780_1
run sim-none 0 "$orvex" --simulated none.toml cards
expect sim-none out '^  none: no card answered$'
# The panel is not in this build: its options are taken, and the answer says why.
run panel 2 "$orvex" panel --card K780_1 --rate 1000
expect panel err '^orvex: panel: this build of orvex has no web server; the panel is part of '
# Nor is HDF5: one sentence, before any card is touched.
run hdf5 2 "$orvex" ai acquire --card K780_1 --scans 4 -o run.h5
expect hdf5 err '^orvex: --format hdf5: this orvex is built without HDF5 \(the Linux build has it\)'

# Every example, from its folder (the DLL beside it).
examples=$dist/examples
run analog_output 0 "$examples/analog_output.exe"
expect analog_output out '^channel 0: -10\.00 V -> code 0$' '^channel 0:  \+0\.00 V -> code 2047$' \
  '^channel 0: \+10\.00 V -> code 4095$' '^channel 1: code 2048$'
run read_sample 0 "$examples/read_sample.exe"
expect read_sample out '^channel 0: code [0-9]+ = -?[0-9]\.[0-9]{4} V$' \
  "^RANGE_BI_10V on this card: ERR_BAD_RANGE \(the range code is not in the card's range table"
run acquire_list 0 "$examples/acquire_list.exe"
expect acquire_list out '^channel 0: 250 samples, mean -?[0-9]\.[0-9]{4} V$' \
  '^channel 3: 250 samples, mean -?[0-9]\.[0-9]{4} V$'
run stream_double_buffer 0 "$examples/stream_double_buffer.exe"
expect stream_double_buffer out '^half 1: 1000 samples, mean -?[0-9]\.[0-9]{4} V$' \
  '^half 8: 1000 samples, mean -?[0-9]\.[0-9]{4} V$' '^took 8 halves of 1000 samples$'
run digital_io 0 "$examples/digital_io.exe"
expect digital_io out '^output port 0: wrote 0xA5, reads back 0xA5$' \
  '^output port 0 line 1: wrote 1, reads back 1$' '^input port 0: 0x[0-9A-F]{2}, line 0: [01]$'
run interrupt_callback 0 "$examples/interrupt_callback.exe"
expect interrupt_callback out '^INT1 on$' '^3 notifications received$' '^INT1 off$'
run counters 0 "$examples/counters.exe"
expect counters out '^counter 1 after set-up: [0-9]+$' '^counter 1 after reset: [0-9]+$' \
  "^counter 0: ERR_BAD_COUNTER \(the counter number is outside the card's counters\)$"

# The plain C program that scripts/test-windows.sh ran on the simulated DLL in place, the same
# file, now beside the real DLL: it reaches the cards through the stand-in driver, unchanged.
mkdir -p real && cp "$programs/simlib_program.exe" "$dist/ORVEX-IO.dll" real/
run plain-program 0 real/simlib_program.exe
expect plain-program out '^CARD_K780_1 board 0: handle 0$' \
  '^ai 3: code 0x[0-9A-F]{4}, -?[0-9]\.[0-9]{6} V$' '^di 0: 0x[0-9A-F]+, counter 0: [0-9]+$'

# Told to stop, the host ends cleanly.
run simhost-stop 0 "$simhost" --stop
wait "$host"
status=$?
checks=$((checks + 1))
if [ "$status" -ne 0 ] || ! grep -q "orvex-simhost: stopped" simhost.log; then
  echo "FAIL orvex-simhost: exit $status after --stop" >&2
  cat simhost.log >&2
  failures=$((failures + 1))
fi

echo "windows programs: $((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
