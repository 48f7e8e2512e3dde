#!/bin/sh
# Lays out every C and C++ file of the tree as .clang-format says, or with
# --check only reports the files that differ (and fails when there are any,
# or when a tracked path starts with '-').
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
  # A path that starts with '-' is an option that some command took for an
  # operand: it is never part of the tree.
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    stray=$(git ls-files | grep -E '(^|/)-' | cut -d/ -f1-2 | sort -u || true)
    if [ -n "$stray" ]; then
      echo "tracked paths that start with '-':" >&2
      echo "$stray" | sed 's/^/  /' >&2
      exit 1
    fi
  fi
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
