#!/bin/sh
# Installs the Debian packages given as arguments, by default those that
# building and testing need, when they are missing.
#   scripts/install-deps.sh [package...]
#
# By default it also tries the packages of the browser test (Chromium, a
# font for its screenshots, and Node.js when there is none on PATH). They
# are optional: where they cannot be installed, that is said once and the
# browser test skips itself.
set -eu
packages="cmake make g++ gcc clang pkg-config libglib2.0-dev libjansson-dev
libgtest-dev libgmock-dev libbenchmark-dev valgrind lighttpd curl libcli11-dev python3
libclang-rt-dev"
optional="chromium fonts-dejavu-core"
command -v node >/dev/null 2>&1 || optional="$optional nodejs npm"
if [ $# -gt 0 ]; then
  packages="$*"
  optional=""
fi

missing_of() {
  missing=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
  done
  echo "$missing"
}

# shellcheck disable=SC2086
missing=$(missing_of $packages)
# shellcheck disable=SC2086
missing_optional=$(missing_of $optional)
[ -z "$missing$missing_optional" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq || [ -z "$missing" ]
if [ -n "$missing" ]; then
  echo "installing:$missing"
  # shellcheck disable=SC2086
  $sudo apt-get install -y -qq --no-install-recommends $missing
fi
if [ -n "$missing_optional" ]; then
  echo "installing (for the browser test):$missing_optional"
  # shellcheck disable=SC2086
  if ! $sudo apt-get install -y -qq --no-install-recommends $missing_optional; then
    echo "install-deps: could not install$missing_optional; the browser test will be skipped" >&2
  fi
fi
