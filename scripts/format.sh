#!/usr/bin/env bash
# Formats every C++ file of the source tree with clang-format 14 and the repository's
# .clang-format: the files git tracks or, without git or when the tree is not a git work tree of
# its own (a source archive), every .h and .cpp file outside the build and hidden folders.
# Usage: scripts/format.sh           formats the files in place
#        scripts/format.sh --check   changes nothing; fails, naming the files, when any would change
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
cd "$root"
if command -v git >/dev/null && [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
  mapfile -t files < <(git ls-files '*.h' '*.cpp')
else
  mapfile -t files < <(find . \( -path './build*' -o -path './.*' \) -prune -o -type f \
    \( -name '*.h' -o -name '*.cpp' \) -print | sed 's|^\./||' | sort)
fi
# Given no file, clang-format would read standard input: a check would wait, or pass on nothing.
if ((${#files[@]} == 0)); then
  echo "scripts/format.sh: no C++ files found in $root" >&2
  exit 1
fi

if [ "${1:-}" != --check ]; then
  clang-format-14 -i "${files[@]}"
  exit 0
fi
if ! report=$(clang-format-14 --dry-run --Werror "${files[@]}" 2>&1); then
  unformatted=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/  \1/p' \
    <<<"$report" | sort -u)
  echo "clang-format would change these files (scripts/format.sh formats them):" >&2
  echo "${unformatted:-$report}" >&2
  exit 1
fi
