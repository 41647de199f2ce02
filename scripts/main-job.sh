#!/usr/bin/env bash
# The main job: builds the development configuration and lists every simulated card with its
# decoded description.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target orvex -j "$(nproc)" >/dev/null
./build/default/tools/orvex cards
