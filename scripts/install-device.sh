#!/bin/bash
# Cross-builds the library for a device CPU and installs it into a root
# filesystem or staging tree, the way image builders do: configured for the
# device's own paths (prefix /usr), installed below DESTDIR, stripped.
#
#   scripts/install-device.sh CPU DESTDIR
#
#   CPU       arm64, armhf or s390x (cmake/toolchains/<cpu>.cmake)
#   DESTDIR   the tree to install into (not /)
#
# Environment:
#   COMPONENTS  what to install (default: runtime):
#                 runtime      libvarnix.so.1 and libvarnix.so.1.0.0
#                 development  headers, libvarnix.so, libvarnix.a, varnix.pc,
#                              the CMake package (a staging tree or sysroot)
#                 tools        varnix-run (needs the C++ runtime on the device)
#   SYSROOT     the target's libraries as a sysroot (-DCMAKE_SYSROOT); without
#               one, Debian's multiarch packages of the CPU are used, and
#               installed when missing
#   DEVICE_PREFIX  the prefix on the device (default /usr)
#   DEVICE_LIBDIR  the library directory below it (default lib; Debian's
#               own layout is lib/<triplet>)
#   DEVICE_BUILD  the build directory's parent (default build-device); the
#               build is in DEVICE_BUILD/<cpu>, with tests, benchmarks and
#               examples off, and made again when these settings change
#   JOBS        build jobs (default nproc)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: scripts/install-device.sh CPU DESTDIR (make install-device CPU=armhf DESTDIR=...)"
[ $# -eq 2 ] || { echo "$usage" >&2; exit 2; }
cpu=$1
destdir=$2
case $cpu in
  arm64) triplet=aarch64-linux-gnu ;;
  armhf) triplet=arm-linux-gnueabihf ;;
  s390x) triplet=s390x-linux-gnu ;;
  *) echo "install-device: unknown CPU '$cpu' (arm64, armhf, s390x)" >&2; exit 2 ;;
esac
case $destdir in
  '' | / | //*) echo "install-device: DESTDIR must name a tree of its own, not '$destdir'" >&2; exit 2 ;;
esac
mkdir -p "$destdir"
destdir=$(cd "$destdir" && pwd)
[ "$destdir" != / ] || { echo "install-device: DESTDIR is the build machine's /" >&2; exit 2; }

components=${COMPONENTS:-runtime}
prefix=${DEVICE_PREFIX:-/usr}
libdir=${DEVICE_LIBDIR:-lib}
sysroot=${SYSROOT:-}
[ -z "$sysroot" ] || sysroot=$(cd "$sysroot" && pwd)
jobs=${JOBS:-$(nproc)}
build=${DEVICE_BUILD:-build-device}
case $build in /*) ;; *) build=$root/$build ;; esac
dir=$build/$cpu

tools=OFF
for component in $components; do
  case $component in
    runtime | development) ;;
    tools) tools=ON ;;
    *) echo "install-device: unknown component '$component' (runtime, development, tools)" >&2; exit 2 ;;
  esac
done

# --- What is needed ----------------------------------------------------------
packages="cmake make pkg-config crossbuild-essential-$cpu"
if [ -z "$sysroot" ]; then
  packages="$packages libglib2.0-dev:$cpu libjansson-dev:$cpu"
  [ $tools = OFF ] || packages="$packages libcli11-dev libstdc++6:$cpu"
fi
# shellcheck disable=SC2086
"$root/scripts/install-deps.sh" $packages

# --- Build -------------------------------------------------------------------
# The optimisation the cross suite tests (-O2), without debug information,
# so that no path of this machine reaches libvarnix.a and the hosts linked
# with it.
flags=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$cpu.cmake" -DCMAKE_BUILD_TYPE=Release
       "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
       -DVARNIX_BUILD_TESTS=OFF -DVARNIX_BUILD_BENCH=OFF -DVARNIX_BUILD_EXAMPLES=OFF
       -DVARNIX_BUILD_TOOLS="$tools" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$libdir")
[ -z "$sysroot" ] || flags+=(-DCMAKE_SYSROOT="$sysroot")
# A toolchain is read once per build directory: other settings, another one.
settings=$(printf '%s\n' "${flags[@]}")
if [ -f "$dir/install-device.settings" ] && [ "$(cat "$dir/install-device.settings")" != "$settings" ]; then
  rm -rf "$dir"
fi
mkdir -p "$dir"
log=$dir/build.log
if ! { cmake -S "$root" -B "$dir" "${flags[@]}" && cmake --build "$dir" -j"$jobs"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "install-device: the $cpu build failed (log: $log)" >&2
  exit 1
fi
printf '%s\n' "$settings" >"$dir/install-device.settings"
if [ $tools = ON ] && ! [ -f "$dir/tools/varnix-run" ]; then
  grep -h 'CLI11' "$log" >&2 || true
  echo "install-device: varnix-run was not built (CLI11 is missing for $cpu)" >&2
  exit 1
fi

# --- Install -----------------------------------------------------------------
for component in $components; do
  DESTDIR=$destdir cmake --install "$dir" --component "$component" --strip
done
echo "install-device: $components for $cpu ($triplet) installed in $destdir"
