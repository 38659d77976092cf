#!/usr/bin/env bash
# Formats every tracked C++ file with clang-format 14 and the repository's .clang-format.
# Usage: scripts/format.sh           formats the files in place
#        scripts/format.sh --check   changes nothing; fails, naming the files, when any would change
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files '*.h' '*.cpp')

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
