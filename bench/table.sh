#!/usr/bin/env bash
# The performance table in one run: every ratio of the benchmarks below, each against its
# baseline measured alternately in the same iterations, with its min and median over the
# repetitions, then the 40 MS/s stream into a file on disk and into /dev/null.
#   bench/table.sh [repetitions] [stream seconds]     (default 11 and 60)
# Needs the default preset's build (or the build tree in ORVEX_BENCH_BUILD); the DLL row also
# needs the windows preset's (skipped without it).
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-11}
seconds=${2:-60}
bin=${ORVEX_BENCH_BUILD:-build/default}/bench
out=$(mktemp -d /tmp/orvex-table.XXXXXX)
trap 'rm -rf "$out"' EXIT
run() {
  local name=$1
  shift
  "$bin/$name" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" >/dev/null 2>&1
}
run ai_bench --benchmark_filter='Scale|Text'
run request_bench
run digital_bench --benchmark_filter='H510'
python3 - "$out" <<'EOF'
import json, re, sys
rows = []
def load(name):
    with open(f"{sys.argv[1]}/{name}.json") as f:
        return json.load(f)["benchmarks"]
def pick(data, pattern, counter):
    got = {}
    for b in data:
        m = re.match(r"(.*)_(min|median)$", b["name"])
        if m and re.search(pattern, m.group(1)) and counter in b:
            got.setdefault(m.group(1), {})[m.group(2)] = b[counter]
    return got
def span(got, key):
    values = [v[key] for v in got.values()]
    return f"{min(values):.2f}–{max(values):.2f}" if len(values) > 1 else f"{values[0]:.2f}"
def row(work, got, goal):
    text = f"min {span(got, 'min')}, median {span(got, 'median')}"
    if len(got) > 1:
        low = min(got, key=lambda name: got[name]["median"])
        text += f" (lowest median: {low})"
    rows.append(f"| {work} | {text} | {goal} |")
ai = load("ai_bench")
row("`AI_ContVScale`, 16- and 32-bit cards, 1 Ki–1 Mi samples: x native loop",
    pick(ai, r"^Scale\d+/.*/(1024|32768|1048576)$", "x_baseline"), "≥ 0.9")
row("same, 16 Mi samples (DRAM)", pick(ai, r"^Scale\d+/.*/16777216$", "x_baseline"), "≥ 0.95")
row("text writer, 16-bit card codes (K720): x {fmt}", pick(ai, r"^TextVsFmt/K720", "x_baseline"),
    "≥ 2.5")
row("text writer, 32-bit card codes (K730, K740): x {fmt}",
    pick(ai, r"^TextVsFmt/K7[34][0-9_]*32bit$", "x_baseline"), "≥ 2.5")
row("same, 32-bit values of every length (K730)",
    pick(ai, r"^TextVsFmt/.*all_lengths$", "x_baseline"), "")
row("text writer, card codes (K720, K730, K740): x write(2) of the prepared text on tmpfs",
    pick(ai, r"^TextVsPrepared/", "x_baseline"), "≥ 0.75")
req = load("request_bench")
row("one driver request (`AI_ReadChannel`): library time / straight to the simulated driver",
    pick(req, r"^ReadChannel$", "x_direct"), "≤ 1.1")
row("`AI_VScale`, ns per call", pick(req, r"^VScale$", "lib_ns"), "")
di = load("digital_bench")
row("H510 synchronous delivery of 64 KiB: x memcpy", pick(di, r"/16384/", "ratio"), "≥ 0.9")
row("same, without the simulated driver's share (ratio_own)",
    pick(di, r"/16384/", "ratio_own"), "")
print("| work | now | goal |\n|---|---|---|")
print("\n".join(rows))
EOF
if [ -f build/windows/dist/ORVEX-IO-sim.dll ]; then
  echo
  echo "32-bit DLL under Wine (bench/windows/run.sh $reps):"
  bench/windows/run.sh "$reps"
fi
echo
stream_file=$PWD/build/orvex_stream_table.txt
"$bin/stream_bench" --seconds "$seconds" --output "$stream_file"
echo
rm -f "$stream_file"
"$bin/stream_bench" --seconds "$seconds" --output /dev/null
echo
