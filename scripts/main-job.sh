#!/usr/bin/env bash
# The main job: builds the orvex tool and the simulated library, and runs a typical acquisition on
# a simulated CARD_K780_1 whose inputs carry a sine, a square, a triangle and noise
# (examples/main-job.toml): channels 0-3 as a channel list at 100,000 samples per second
# (25,000 per channel), synchronously, one second of samples, written by the library as its text
# file of raw codes (with the tool's sidecar beside it), converted to volts, drawn as a plot, and
# summarised per channel.
#
# Everything it writes goes under one folder, out/main-job/ (or the folder given as $1): the build
# itself, the data file, the plot and the summary.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out/main-job}
mkdir -p "$out"

# A fresh machine needs a compiler, CMake, Ninja and CLI11 (the tests are not built here).
./scripts/install-deps.sh build

cmake -S . -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_BUILD_TESTS=OFF \
  -DORVEX_BUILD_BENCH=OFF >/dev/null
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
cmake --build "$out/build" --target orvex orvex-io-sim -j "$jobs" >/dev/null
orvex=("$out/build/tools/orvex" --simulated examples/main-job.toml)

"${orvex[@]}" info --card CARD_K780_1 >"$out/card.txt"
"${orvex[@]}" ai acquire --card CARD_K780_1 --config 0,0,0,0 --channels 0-3 --range RANGE_BI_5V \
  --rate 100000 --count 100000 --format text --output "$out/k780_1-4ch.txt" \
  --plot "$out/k780_1-4ch.svg" --summary | tee "$out/summary.txt"
echo "card description: $out/card.txt"
