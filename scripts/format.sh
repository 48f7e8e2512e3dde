#!/bin/sh
# Lays out every C and C++ file of the tree as .clang-format says, or with
# --check only reports the files that differ (and fails when there are any).
#   scripts/format.sh [--check]
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh clang-format
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files '*.c' '*.h' '*.cpp' '*.hpp')
else
  files=$(find src include tests tools examples bench fuzz scripts \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \
    -o -name '*.hpp' \) -not -path '*/node_modules/*' -print)
fi
if [ "${1:-}" = --check ]; then
  bad=""
  for f in $files; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
  done
  if [ -n "$bad" ]; then
    echo "not laid out as .clang-format says (scripts/format.sh fixes them):" >&2
    for f in $bad; do echo "  $f" >&2; done
    exit 1
  fi
  echo "format-check: $(echo "$files" | wc -w) files laid out as .clang-format says"
else
  # shellcheck disable=SC2086
  clang-format -i $files
fi
