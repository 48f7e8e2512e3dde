#!/bin/sh
# Checks that the library's parts depend on each other one way only, down
# the layers of src/: each folder of src/ is one layer, and a layer builds
# only on those before it in LAYERS (src/internal/ holds headers that every
# layer shares). Fails on
#  - an object that uses what an object of a later layer defines (nm -u
#    against nm --defined-only), or objects that use each other in a cycle;
#  - a file of src/ that includes a header of a later layer, or headers
#    that include each other in a cycle;
#  - a folder of src/ that is in no layer.
# The public headers (include/) are the interface every layer is written
# against: they hold declarations only and include nothing of src/. Prints
# both graphs.
#
#   check_layers.sh NM SRC_DIR OBJECT...
set -eu

LAYERS="internal process json error params request fastcgi cgi"

nm=$1
src=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# The rank of the layer a path under src/ belongs to, or nothing.
rank_of() {
  layer=${1%%/*}
  rank=0
  for name in $LAYERS; do
    if [ "$name" = "$layer" ]; then
      echo "$rank"
      return
    fi
    rank=$((rank + 1))
  done
}

for dir in "$src"/*/; do
  name=$(basename "$dir")
  if [ -z "$(rank_of "$name/")" ]; then
    echo "src/$name/ is in no layer: place it in LAYERS of $0" >&2
    failed=1
  fi
done

# Objects: the unit is the path under src/ without its extensions.
for object in "$@"; do
  unit=$(echo "$object" | sed 's#.*/src/##; s#\..*##')
  "$nm" -g --defined-only "$object" | awk -v unit="$unit" 'NF >= 3 { print $NF, unit }' >>"$work/defined"
  "$nm" -u "$object" | awk -v unit="$unit" '{ print $NF, unit }' >>"$work/used"
done
LC_ALL=C sort -o "$work/defined" "$work/defined"
LC_ALL=C sort -o "$work/used" "$work/used"
# symbol, user, owner -> "user owner" for every use across objects.
LC_ALL=C join "$work/used" "$work/defined" | awk '$2 != $3 { print $2, $3 }' | LC_ALL=C sort -u >"$work/edges"

# Includes: "file header" for every header of src/ that a file of src/
# includes by its path under src/.
(cd "$src" && find . -name '*.h' -o -name '*.cpp') | sed 's#^\./##' | LC_ALL=C sort | while read -r file; do
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$src/$file" | while read -r header; do
    if [ -f "$src/$header" ]; then echo "$file $header"; fi
  done
done >"$work/includes"

check_graph() {
  what=$1
  edges=$2
  echo "$what:"
  sed 's/ / -> /; s/^/  /' "$edges"
  while read -r user owner; do
    user_rank=$(rank_of "$user")
    owner_rank=$(rank_of "$owner")
    if [ -z "$user_rank" ] || [ -z "$owner_rank" ]; then
      echo "$what: $user -> $owner: outside the layers" >&2
      failed=1
    elif [ "$owner_rank" -gt "$user_rank" ]; then
      echo "$what: $user -> $owner runs up the layers" >&2
      failed=1
    fi
  done <"$edges"
  if ! tsort "$edges" >/dev/null 2>"$work/loops"; then
    echo "$what: a cycle:" >&2
    cat "$work/loops" >&2
    failed=1
  fi
}

check_graph "objects" "$work/edges"
check_graph "includes" "$work/includes"
[ "$failed" = 0 ] || exit 1
echo "no cycle, and nothing runs up the layers ($LAYERS)"
