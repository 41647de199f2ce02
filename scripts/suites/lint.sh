#!/usr/bin/env bash
# The project's habits, checked: clang-format (.clang-format) in check mode over every C and C++
# file of our own folders, then clang-tidy (.clang-tidy) over every translation unit of ours in
# the default build. Any finding fails the suite. clang-tidy's results are kept per translation
# unit (build/lint/), so a later run checks again only what a change can have touched.
set -euo pipefail
cd "$(dirname "$0")/../.."
folders=(src include sim tools tests examples bench fuzz windows)

unformatted=()
while IFS= read -r -d '' file; do
  clang-format --dry-run -Werror "$file" 2>/dev/null || unformatted+=("$file")
done < <(git ls-files -z -- "${folders[@]}" | grep -zE '\.(c|cc|cpp|h|hpp)$')
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'lint: not formatted (clang-format -i FILE): %s\n' "${unformatted[@]}" >&2
  exit 1
fi

[ -f build/default/compile_commands.json ] ||
  { echo "lint: build/default/compile_commands.json is missing (build the default preset)" >&2; exit 1; }
python3 scripts/lint/tidy.py build/default build/lint "${ORVEX_LINT_JOBS:-2}" "${folders[@]}"
