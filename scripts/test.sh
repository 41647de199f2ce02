#!/usr/bin/env bash
# Builds every configuration once and runs all tests: the normal build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build and the ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

run_preset() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

run_preset default
run_preset asan
run_preset tsan
echo "all tests passed"
./scripts/test-windows.sh
