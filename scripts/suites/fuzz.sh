#!/usr/bin/env bash
# Coverage-guided fuzzing (fuzz/) for a short while: the fuzz preset is built once, then each
# target runs from its seed corpus for its share of ORVEX_FUZZ_SECONDS (60 by default). A
# finding fails the suite and is kept under build/fuzz/findings/.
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
# fuzz TARGET SECONDS SEEDS [libFuzzer options...]
fuzz() {
  local target=$1 share=$2 seeds=$3
  shift 3
  local log=$work/$target.log
  mkdir "$work/$target"
  if ! "build/fuzz/fuzz/$target" -max_total_time="$share" -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "$@" "$work/$target" "$seeds" \
    >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "fuzz: $target: a finding, kept in $findings/ (replay: build/fuzz/fuzz/$target FILE)"
    exit 1
  fi
  local runs cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  echo "fuzz: $target: $runs executions in $share s, $cov edges, no findings"
}
fuzz fuzz_hostile $((seconds * 2 / 3)) fuzz/corpus -max_len=2048 -len_control=0 \
  -dict=fuzz/control-codes.dict
fuzz fuzz_config $((seconds - seconds * 2 / 3)) fuzz/config-corpus -max_len=4096 \
  -dict=fuzz/config.dict
