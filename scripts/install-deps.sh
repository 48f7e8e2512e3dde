#!/bin/sh
# Installs the Debian packages given as arguments, by default those that
# building and testing need, when they are missing.
#   scripts/install-deps.sh [--architecture ARCH]... [package...]
# A package may name its architecture (libglib2.0-dev:arm64): that
# architecture is then added to dpkg's foreign architectures, as is each
# --architecture ARCH, which makes its packages visible to apt-get (for
# apt-get download) without installing any.
set -eu
packages="cmake make g++ gcc clang pkg-config libglib2.0-dev libjansson-dev
libgtest-dev libgmock-dev libbenchmark-dev valgrind lighttpd curl libcli11-dev python3
libclang-rt-dev"
architectures=""
while [ $# -gt 1 ] && [ "$1" = --architecture ]; do
  architectures="$architectures $2"
  shift 2
done
[ $# -gt 0 ] && packages="$*"
[ -n "$architectures" ] && [ $# -eq 0 ] && packages=""
for p in $packages; do
  case $p in *:*) architectures="$architectures ${p##*:}" ;; esac
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

added=""
if [ -n "$architectures" ]; then
  native=$(dpkg --print-architecture)
  known=" $native $(dpkg --print-foreign-architectures | tr '\n' ' ') "
  for a in $architectures; do
    case $known in *" $a "*) continue ;; esac
    echo "adding the architecture $a"
    $sudo dpkg --add-architecture "$a"
    known="$known$a "
    added="$added $a"
  done
fi

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && [ -z "$added" ] && exit 0
$sudo apt-get update -qq
[ -z "$missing" ] && exit 0
echo "installing:$missing"
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing
