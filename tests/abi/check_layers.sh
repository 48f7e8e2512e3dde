#!/bin/sh
# Checks that the library's objects depend on each other one way only: an
# object uses what another defines (nm -u against nm --defined-only), and
# those uses must form no cycle. Prints the graph.
#
#   check_layers.sh NM OBJECT...
set -eu

nm=$1
shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for object in "$@"; do
  unit=$(basename "$object" | sed 's/\..*//')
  "$nm" -g --defined-only "$object" | awk -v unit="$unit" 'NF >= 3 { print $NF, unit }' >>"$work/defined"
  "$nm" -u "$object" | awk -v unit="$unit" '{ print $NF, unit }' >>"$work/used"
done
LC_ALL=C sort -o "$work/defined" "$work/defined"
LC_ALL=C sort -o "$work/used" "$work/used"
# symbol, user, owner -> "user owner" for every use across objects.
LC_ALL=C join "$work/used" "$work/defined" | awk '$2 != $3 { print $2, $3 }' | LC_ALL=C sort -u >"$work/edges"

sed 's/ / -> /' "$work/edges"
if ! tsort "$work/edges" >/dev/null 2>"$work/loops"; then
  echo "The objects depend on each other in a cycle:" >&2
  cat "$work/loops" >&2
  exit 1
fi
echo "no cycle"
