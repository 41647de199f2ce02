#!/usr/bin/env bash
# The tool's stream to disk under load: `orvex ai stream` of CARD_K850_1, channels 0-3 at
# 40 MS/s on the simulated card in real time, into the library's text file on disk, while busy
# loops keep other cores occupied. Per run: the halves lost and late (the tool's own count) and
# the tool's CPU time as % of one core (the simulated card's fill included: it runs in the
# tool's process); and as the baseline in the same run, dd writing the same number of bytes to
# the same folder (the page cache's share of the cost). A benchmark, not a test.
#   bench/tool_stream_disk.sh [runs] [seconds] [busy cores]
# Defaults: 10 runs of 60 s, every core but two busy. The file goes to $ORVEX_BENCH_DIR (default
# build/, which should be on the disk to be measured) and is removed after each run.
# ORVEX_BENCH_CONTENDERS="writer" leaves out --write-in-transfer (half the time).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
seconds=${2:-60}
busy=${3:-$(($(nproc) - 2))}
tool=${ORVEX_BENCH_BUILD:-build/default}/tools/orvex
dir=$(mktemp -d "${ORVEX_BENCH_DIR:-build}/orvex-disk.XXXXXX")
loads=()
finish() {
  for pid in "${loads[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap finish EXIT
for _ in $(seq "$busy"); do
  (while :; do :; done) &
  loads+=($!)
done

# Runs a command with its output in $dir/out and $dir/err; prints its CPU seconds (user + system,
# its children included).
cpu_seconds() {
  local TIMEFORMAT='%3U %3S' times
  times=$({ time "$@" >"$dir/out" 2>"$dir/err"; } 2>&1) || true
  awk '{ printf "%.3f", $1 + $2 }' <<<"$times"
}

echo "runs $runs x ${seconds} s, CARD_K850_1 channels 0-3 at 40 MS/s, $busy busy cores, into $dir"
echo "writer: the tool's writer thread (default); in transfer: --write-in-transfer; dd: the same"
echo "bytes written by dd through the page cache. %cpu: CPU time (user + system) as % of one core"
echo "over the stream's time; x dd: the contender's CPU time / dd's in the same run."
printf '%-4s %-12s %6s %6s %8s %6s %9s\n' run contender lost late "%cpu" "x dd" "file MB"
read -r -a contenders <<<"${ORVEX_BENCH_CONTENDERS:-writer in-transfer}"
declare -A failed=() cpus=()
for run in $(seq "$runs"); do
  file=$dir/stream.txt
  rows=()
  for contender in "${contenders[@]}"; do
    failed[$contender]=${failed[$contender]:-0}
    option=()
    [ "$contender" = writer ] || option=(--write-in-transfer)
    lost='' late=''
    cpu=$(cpu_seconds "$tool" ai stream -c K850_1 --channels 0-3 --rate 40000000 \
      --duration "$seconds" "${option[@]}" -o "$file")
    grep -q "wrote " "$dir/out" || echo "run $run ($contender): the stream failed" >&2
    progress=$(tr '\r' '\n' <"$dir/err" | grep -E '^samples ' | tail -1)
    lost=$(sed -E 's/.*lost ([0-9]+).*/\1/' <<<"$progress")
    late=$(sed -E 's/.*late ([0-9]+).*/\1/' <<<"$progress")
    bytes=$(stat -c %s "$file")
    rm -f "$file" "$file.json"
    sync
    [ "${lost:-1}" -eq 0 ] && [ "${late:-1}" -eq 0 ] || failed[$contender]=$((failed[$contender] + 1))
    cpus[$contender]+="$(awk -v c="$cpu" -v s="$seconds" 'BEGIN { printf "%.1f", 100 * c / s }') "
    rows+=("$contender|${lost:-?}|${late:-?}|$cpu|$((bytes / 1000000))")
  done
  ddcpu=$(cpu_seconds dd if=/dev/zero of="$file" bs=1M count=$((bytes >> 20)))
  rm -f "$file"
  sync
  for row in "${rows[@]}" "dd|-|-|$ddcpu|$((bytes / 1000000))"; do
    IFS='|' read -r contender lost late cpu mb <<<"$row"
    printf '%-4s %-12s %6s %6s %8s %6s %9s\n' "$run" "$contender" "$lost" "$late" \
      "$(awk -v c="$cpu" -v s="$seconds" 'BEGIN { printf "%.1f", 100 * c / s }')" \
      "$(awk -v c="$cpu" -v d="$ddcpu" 'BEGIN { printf "%.2f", (d > 0 ? c / d : 0) }')" "$mb"
  done
done
for contender in "${contenders[@]}"; do
  echo "$contender: runs with halves lost or late ${failed[$contender]} of $runs;" \
    "%cpu min / median $(tr ' ' '\n' <<<"${cpus[$contender]}" | sed '/^$/d' | sort -n |
      awk '{ v[NR] = $1 } END { printf "%.1f / %.1f", v[1], NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
done
