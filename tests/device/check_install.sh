#!/bin/sh
# Checks what `make install-device` put into a tree: exactly the files of the
# components installed, shared objects and programs stripped, no run path,
# and no path of the build machine in any of them.
#
#   check_install.sh READELF TREE EXPECTED PATH...
#
# EXPECTED lists the paths below TREE that the installed components own, one
# a line ("usr/lib/libvarnix.so.1 -> libvarnix.so.1.0.0" for a link); the
# installed ones are read from the install manifests of the build
# (MANIFESTS: install_manifest_<component>.txt of the build) when TREE
# holds other files too, or from TREE itself. Each PATH (the source tree, the build directory, the tree
# itself) must appear in none of the installed files.
set -eu
readelf=$1
tree=$2
expected=$3
shift 3

status=0
fail() {
  echo "check_install: $*" >&2
  status=1
}

# The installed files, below TREE, as "path" or "path -> target".
listing() {
  if [ -n "${MANIFESTS:-}" ]; then
    # The manifests name the files without DESTDIR, and end without a line
    # break.
    for manifest in $MANIFESTS; do
      cat "$manifest"
      echo
    done | sed -e "s|^$tree||" -e 's|^/||' | grep -v '^$'
  else
    (cd "$tree" && find . \( -type f -o -type l \) | sed 's|^\./||')
  fi | LC_ALL=C sort -u | while read -r path; do
    if [ -L "$tree/$path" ]; then
      echo "$path -> $(readlink "$tree/$path")"
    else
      echo "$path"
    fi
  done
}

got=$(listing)
want=$(grep -v '^#' "$expected" | LC_ALL=C sort)
if [ "$got" != "$want" ]; then
  fail "the tree holds other files than expected:"
  printf '%s\n' "$got" >"${TMPDIR:-/tmp}/check_install.got.$$"
  printf '%s\n' "$want" >"${TMPDIR:-/tmp}/check_install.want.$$"
  diff -u "${TMPDIR:-/tmp}/check_install.want.$$" "${TMPDIR:-/tmp}/check_install.got.$$" >&2 || true
  rm -f "${TMPDIR:-/tmp}/check_install.got.$$" "${TMPDIR:-/tmp}/check_install.want.$$"
fi

newline='
'
set -f
IFS=$newline
for path in $(printf '%s\n' "$got" | sed 's/ -> .*//'); do
  IFS=' '
  file=$tree/$path
  [ -L "$file" ] && continue
  for forbidden in "$@"; do
    if grep -q -a -F -e "$forbidden" "$file"; then
      fail "$path names $forbidden: $(tr -c '[:print:]' '\n' <"$file" | grep -F -e "$forbidden" | head -n 3 | tr '\n' ' ')"
    fi
  done
  case $path in
    *.pc)
      prefix=$(sed -n 's/^prefix=//p' "$file")
      [ "$prefix" = /usr ] || fail "$path: prefix=$prefix, not the device's /usr"
      ;;
  esac
  # ELF files: shared objects and programs (not the static archive).
  if [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    sections=$("$readelf" -S -W "$file")
    if printf '%s\n' "$sections" | grep -qE ' \.(symtab|debug_[a-z]+) '; then
      fail "$path is not stripped: $(printf '%s\n' "$sections" | grep -oE ' \.(symtab|debug_[a-z]+) ' | tr -d ' ' | tr '\n' ' ')"
    fi
    if "$readelf" -d "$file" | grep -qE '\((RPATH|RUNPATH)\)'; then
      fail "$path has a run path: $("$readelf" -d "$file" | grep -E '\((RPATH|RUNPATH)\)')"
    fi
  fi
done
[ $status -eq 0 ] && echo "check_install: $(printf '%s\n' "$got" | wc -l) files in $tree as expected"
exit $status
