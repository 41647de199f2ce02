#!/usr/bin/env bash
# The project's habits, checked: shellcheck over every shell script, pyflakes over every Python
# file, eslint (scripts/lint/eslintrc.json) over the panel's page, clang-format (.clang-format) in
# check mode over every C and C++ file of our own folders, then clang-tidy (.clang-tidy) over
# every translation unit of ours in the default build. Any finding fails the suite. clang-tidy's
# results are kept per translation unit (build/lint/), so a later run checks again only what a
# change can have touched.
set -euo pipefail
cd "$(dirname "$0")/../.."
folders=(src include sim tools tests examples bench fuzz windows)

# Shell scripts: every *.sh and every other file that starts with a shell's #!.
scripts=()
while IFS= read -r -d '' file; do
  case $file in
    *.sh) scripts+=("$file") ;;
    *) head -c 64 "$file" | grep -qE '^#!.*\b(ba|da)?sh\b' && scripts+=("$file") ;;
  esac
done < <(git ls-files -z -- . ':!:.*' ':!:*/node_modules/*')
shellcheck "${scripts[@]}" || { echo "lint: shellcheck found the above" >&2; exit 1; }

mapfile -d '' python < <(git ls-files -z -- '*.py')
pyflakes3 "${python[@]}" || { echo "lint: pyflakes found the above" >&2; exit 1; }

# Debian's eslint finds its modules under /usr/share/nodejs.
NODE_PATH=/usr/share/nodejs eslint --no-eslintrc -c scripts/lint/eslintrc.json -f unix \
  tools/panel/*.js || { echo "lint: eslint found the above" >&2; exit 1; }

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
