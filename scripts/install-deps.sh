#!/bin/sh
# Installs the Debian packages given as arguments, by default those that
# building and testing need, when they are missing.
#   scripts/install-deps.sh [package...]
set -eu
packages="cmake make g++ gcc clang pkg-config libglib2.0-dev libjansson-dev
libgtest-dev libgmock-dev libbenchmark-dev valgrind lighttpd curl libcli11-dev python3
libclang-rt-dev"
[ $# -gt 0 ] && packages="$*"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing
