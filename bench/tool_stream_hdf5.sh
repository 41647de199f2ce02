#!/usr/bin/env bash
# The tool's stream into HDF5: `orvex ai stream -f hdf5` of CARD_K850_1, channels 0-3 at 40 MS/s
# on the simulated card in real time, for a set time. Per run: the halves lost and late (the
# tool's own count), the tool's CPU time as % of one core (the simulated card's fill included)
# and the file's size. The writer's throughput against write(2) of the same bytes is
# build/default/bench/hdf5_bench. A benchmark, not a test.
#   bench/tool_stream_hdf5.sh [runs] [seconds]      (default 1 run of 60 s)
# The file goes to $ORVEX_BENCH_DIR (default build/) and is removed after each run.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1}
seconds=${2:-60}
tool=${ORVEX_BENCH_BUILD:-build/default}/tools/orvex
dir=$(mktemp -d "${ORVEX_BENCH_DIR:-build}/orvex-hdf5.XXXXXX")
trap 'rm -rf "$dir"' EXIT
echo "runs $runs x ${seconds} s, CARD_K850_1 channels 0-3 at 40 MS/s into HDF5 in $dir"
printf '%-4s %6s %6s %8s %9s\n' run lost late "%cpu" "file MB"
for run in $(seq "$runs"); do
  file=$dir/stream.h5
  TIMEFORMAT='%3U %3S'
  times=$({ time "$tool" ai stream -c K850_1 --channels 0-3 --rate 40000000 \
    --duration "$seconds" -f hdf5 -o "$file" >"$dir/out" 2>"$dir/err"; } 2>&1) || true
  grep -q "wrote " "$dir/out" || { echo "run $run: the stream failed" >&2; cat "$dir/err" >&2; }
  progress=$(tr '\r' '\n' <"$dir/err" | grep -E '^samples ' | tail -1)
  lost=$(sed -E 's/.*lost ([0-9]+).*/\1/' <<<"$progress")
  late=$(sed -E 's/.*late ([0-9]+).*/\1/' <<<"$progress")
  printf '%-4s %6s %6s %8s %9s\n' "$run" "${lost:-?}" "${late:-?}" \
    "$(awk -v t="$times" -v s="$seconds" 'BEGIN { split(t, a, " "); printf "%.1f", 100 * (a[1] + a[2]) / s }')" \
    $(($(stat -c %s "$file") / 1000000))
  rm -f "$file"
done
