#!/usr/bin/env bash
# Installs what a fresh machine lacks, builds every configuration once and runs all tests: the
# normal build, the AddressSanitizer + UndefinedBehaviorSanitizer build, the ThreadSanitizer build,
# and the Windows DLL under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh all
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
./scripts/test-windows.sh
echo "all tests passed"
