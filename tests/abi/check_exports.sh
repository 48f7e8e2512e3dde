#!/bin/sh
# Compares the dynamic symbols that a shared library defines, each with its
# symbol version, with the list of names it is meant to export under the
# list's [NODE] headings, and prints the difference when they disagree.
#
#   check_exports.sh NM LIBRARY EXPECTED_LIST SANITIZE
#
# The linker's section markers and the version nodes' own symbols are never
# part of the interface. In a sanitizer build the instrumentation adds its
# own symbols beside every exported variable (__odr_asan.<name>); those are
# left out too.
set -eu

nm=$1
library=$2
expected=$3
sanitize=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

artefacts='^(_init|_fini|__bss_start|_edata|_end|_DYNAMIC|_GLOBAL_OFFSET_TABLE_)(@.*)?$'
case $sanitize in
  ON | on | TRUE | true | 1 | YES | yes)
    artefacts='^(_init|_fini|__bss_start|_edata|_end|_DYNAMIC|_GLOBAL_OFFSET_TABLE_|__odr_asan[._].*|__asan_.*|__ubsan_.*|__sancov_.*)(@.*)?$' ;;
esac

if ! "$nm" -D --defined-only "$library" >"$work/nm"; then
  echo "$nm could not read $library" >&2
  exit 1
fi
# The name with its default version is the last field (name@@NODE); the
# nodes themselves are absolute symbols (type A).
awk 'NF && $(NF-1) != "A" { print $NF }' "$work/nm" | grep -Ev "$artefacts" | LC_ALL=C sort -u >"$work/actual" || true
awk '/^[[:space:]]*(#|$)/ { next }
     /^\[.*\]$/ { node = substr($0, 2, length($0) - 2); next }
     { print $1 "@@" node }' "$expected" | LC_ALL=C sort -u >"$work/expected"

if ! [ -s "$work/actual" ]; then
  echo "$library defines no dynamic symbols at all" >&2
  exit 1
fi

if diff -u --label expected --label "nm -D --defined-only $(basename "$library")" \
     "$work/expected" "$work/actual" >"$work/diff"; then
  echo "$(wc -l <"$work/actual") exported names, as listed"
  exit 0
fi
echo "The exported names differ from $expected" >&2
echo "(- listed but not exported, + exported but not listed):" >&2
cat "$work/diff" >&2
exit 1
