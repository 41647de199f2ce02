#!/usr/bin/env bash
# Installs what a fresh machine lacks, builds every configuration once and runs all tests: the
# normal build, the AddressSanitizer + UndefinedBehaviorSanitizer build, the ThreadSanitizer build,
# the Windows DLL under Wine, then every further suite in scripts/suites/ (one script each, run in
# parallel after the builds, each with its own log).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh all
jobs=${ORVEX_JOBS:-$(nproc)}  # ORVEX_JOBS caps the parallelism on a shared machine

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

logs=$(mktemp -d /tmp/orvex-suites.XXXXXX)
trap 'rm -rf "$logs"' EXIT
declare -A pids
names=()
for suite in scripts/suites/*.sh; do
  [ -e "$suite" ] || continue
  name=$(basename "$suite" .sh)
  "$suite" >"$logs/$name.log" 2>&1 &
  pids[$name]=$!
  names+=("$name")
done
failed=()
for name in "${names[@]}"; do
  if wait "${pids[$name]}"; then
    echo "suite $name: passed ($(tail -n 1 "$logs/$name.log"))"
  else
    cat "$logs/$name.log"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed suites: ${failed[*]}" >&2
  exit 1
fi
echo "all tests passed"
