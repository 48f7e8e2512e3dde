#!/bin/sh
# Checks a host program built for the device: no run path, no path of the
# build machine anywhere in it, and linked as it should be.
#
#   check_host.sh READELF HOST dynamic|static PATH...
#
#   dynamic  loads libvarnix.so.1 through the dynamic loader
#   static   needs no loader and no shared library at all
set -eu
readelf=$1
host=$2
linkage=$3
shift 3

status=0
fail() {
  echo "check_host: $(basename "$host"): $*" >&2
  status=1
}

dynamic=$("$readelf" -d "$host" 2>/dev/null || true)
if printf '%s\n' "$dynamic" | grep -qE '\((RPATH|RUNPATH)\)'; then
  fail "has a run path: $(printf '%s\n' "$dynamic" | grep -E '\((RPATH|RUNPATH)\)')"
fi
case $linkage in
  dynamic)
    printf '%s\n' "$dynamic" | grep -q 'NEEDED.*\[libvarnix\.so\.1\]' || fail "does not load libvarnix.so.1"
    ;;
  static)
    printf '%s\n' "$dynamic" | grep -q NEEDED && fail "needs shared libraries: $(printf '%s\n' "$dynamic" | grep NEEDED)"
    "$readelf" -l "$host" | grep -q 'INTERP' && fail "names a dynamic loader"
    ;;
  *)
    fail "unknown linkage $linkage"
    ;;
esac
for forbidden in "$@"; do
  if grep -q -a -F -e "$forbidden" "$host"; then
    fail "names $forbidden: $(tr -c '[:print:]' '\n' <"$host" | grep -F -e "$forbidden" | head -n 3 | tr '\n' ' ')"
  fi
done
[ $status -eq 0 ] && echo "check_host: $(basename "$host"): $linkage, no run path, no path of this machine"
exit $status
