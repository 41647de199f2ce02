#!/usr/bin/env bash
# Coverage-guided fuzzing of the hostile-driver session (fuzz/) for a short while: the fuzz
# preset is built once, then libFuzzer runs from the seed corpus for ORVEX_FUZZ_SECONDS (60 by
# default). A finding fails the suite and is kept under build/fuzz/findings/.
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
mkdir "$work/corpus"
log=$work/fuzz.log
if ! build/fuzz/fuzz/fuzz_hostile -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
  -max_len=2048 -len_control=0 -dict=fuzz/control-codes.dict -print_final_stats=1 \
  -artifact_prefix="$findings/" "$work/corpus" fuzz/corpus >"$log" 2>&1; then
  tail -n 80 "$log"
  echo "fuzz: a finding, kept in $findings/ (replay: build/fuzz/fuzz/fuzz_hostile FILE)"
  exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
echo "fuzz: $runs executions in $seconds s, $cov edges, no findings"
