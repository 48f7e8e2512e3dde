#!/bin/sh
# Compiles a test host with one compiler, links it against the built
# libvarnix and runs it.
#
#   run_host.sh WORKDIR SOURCE COMPILER LINKER LIBRARY [CFLAGS...] -- [LDFLAGS...]
#
# LINKER is the driver that links the object: the compiler itself, or in a
# sanitizer build the project's own compiler (given the sanitizer flags in
# LDFLAGS), since the sanitizer runtime that the library needs is that
# compiler's.
set -eu

work=$1
source=$2
compiler=$3
linker=$4
library=$5
shift 5

cflags=''
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  cflags="$cflags '$1'"
  shift
done
[ $# -gt 0 ] && shift
ldflags=''
for flag in "$@"; do
  ldflags="$ldflags '$flag'"
done

rm -rf "$work"
mkdir -p "$work"
libdir=$(dirname "$library")

echo "+ $compiler $cflags -c $source"
eval "\"\$compiler\" $cflags -c \"\$source\" -o \"\$work/host.o\""
echo "+ $linker host.o $library $ldflags"
eval "\"\$linker\" \"\$work/host.o\" -o \"\$work/host\" \"\$library\" $ldflags -Wl,-rpath,\"\$libdir\""
"$work/host"
