#!/bin/sh
# Checks the NEEDED entries of a shared library: it may load GLib, jansson
# and the C library, and nothing else; above all no C++ runtime (libstdc++,
# libgcc_s), which a host would otherwise pay for at every start.
#
#   check_needed.sh READELF LIBRARY SANITIZE
#
# A sanitizer build also needs the sanitizer runtimes and what they name.
set -eu

readelf=$1
library=$2
sanitize=$3

required='libc.so.6 libglib-2.0.so.0 libjansson.so.4'
allowed_extra=''
case $sanitize in
  ON | on | TRUE | true | 1 | YES | yes)
    allowed_extra='^lib(asan|ubsan)\.so\.[0-9]+$|^lib(m|pthread|dl|rt)\.so\.[0-9]+$' ;;
esac

dynamic=$("$readelf" -d "$library") || {
  echo "$readelf could not read $library" >&2
  exit 1
}
needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p' | LC_ALL=C sort)
echo "NEEDED of $(basename "$library"):" $needed

status=0
for lib in $required; do
  if ! printf '%s\n' "$needed" | grep -qxF "$lib"; then
    echo "missing NEEDED entry: $lib" >&2
    status=1
  fi
done
for lib in $needed; do
  case " $required " in *" $lib "*) continue ;; esac
  case $lib in
    libstdc++* | libgcc_s* | libc++* | libc++abi*)
      echo "C++ runtime among the NEEDED entries: $lib" >&2
      status=1
      continue ;;
  esac
  if [ -n "$allowed_extra" ] && printf '%s\n' "$lib" | grep -Eq "$allowed_extra"; then
    continue
  fi
  echo "unexpected NEEDED entry: $lib" >&2
  status=1
done
exit $status
