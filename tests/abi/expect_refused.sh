#!/bin/sh
# Compiles a translation unit that must be refused, and checks that the
# compiler refused it for the expected reason.
#
#   expect_refused.sh TEXT... -- COMPILER [FLAGS...]
#
# Each TEXT is a fixed text that the compiler's output must contain.
set -u

count=0
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  count=$((count + 1))
  eval "text_$count=\$1"
  shift
done
[ $# -gt 0 ] && shift
[ "$count" -gt 0 ] && [ $# -gt 0 ] || {
  echo "usage: expect_refused.sh TEXT... -- COMPILER [FLAGS...]" >&2
  exit 2
}

output=$("$@" 2>&1)
status=$?
if [ "$status" -eq 0 ]; then
  echo "the compiler accepted it; expected it to refuse it" >&2
  exit 1
fi
i=1
while [ "$i" -le "$count" ]; do
  eval "text=\$text_$i"
  if ! printf '%s\n' "$output" | grep -qF -- "$text"; then
    printf '%s\n' "$output" >&2
    echo "the compiler refused it, but its output lacks: $text" >&2
    exit 1
  fi
  echo "refused, saying: $text"
  i=$((i + 1))
done
