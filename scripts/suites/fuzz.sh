#!/usr/bin/env bash
# Coverage-guided fuzzing for a short while: the fuzz preset is built once, then libFuzzer runs
# each target from its seed corpus for its share of ORVEX_FUZZ_SECONDS (60 by default): the
# hostile-driver session (fuzz/) half of it, `orvex plot`/`convert` on sidecar and file pairs a
# quarter, the simulated cards' configuration reader the rest. A finding fails the suite and is
# kept under build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v clang++ >/dev/null; then
  echo "fuzz: skipped (clang is not installed)"
  exit 0
fi
seconds=${ORVEX_FUZZ_SECONDS:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 4 >/dev/null
findings=build/fuzz/findings
mkdir -p "$findings"
work=$(mktemp -d /tmp/orvex-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
summary=()

# fuzz TARGET SECONDS SEEDS [libFuzzer options]: the tool's own messages are left out of the log.
fuzz() {
  local target=$1 time=$2 seeds=$3
  shift 3
  local log=$work/$target.log
  mkdir "$work/$target"
  if ! "build/fuzz/fuzz/$target" -max_total_time="$time" -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$@" "$work/$target" "$seeds" 2>&1 |
    grep -v '^orvex: ' >"$log"; then
    tail -n 80 "$log"
    echo "fuzz: a finding, kept in $findings/ (replay: build/fuzz/fuzz/$target FILE)"
    exit 1
  fi
  local runs cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  summary+=("$target $runs executions in $time s, $cov edges")
}

fuzz fuzz_hostile $((seconds / 2)) fuzz/corpus -max_len=2048 -len_control=0 \
  -dict=fuzz/control-codes.dict
fuzz fuzz_samplefile $((seconds / 4)) fuzz/corpus-samplefile -max_len=4096 \
  -dict=fuzz/samplefile.dict
fuzz fuzz_config $((seconds - seconds / 2 - seconds / 4)) fuzz/config-corpus -max_len=4096 \
  -dict=fuzz/config.dict
printf -v joined '%s; ' "${summary[@]}"
echo "fuzz: ${joined%; }, no findings"
