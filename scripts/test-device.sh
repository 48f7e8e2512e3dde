#!/bin/bash
# Device integration, the way an image builder does it, for a 32-bit ARM
# device (armhf), checked end to end:
#
#   1. `make install-device CPU=armhf DESTDIR=...`: exactly the runtime
#      files, stripped, with no run path and no path of this machine;
#   2. a staging sysroot (Debian's armhf -dev packages, unpacked as they are,
#      and the library's development files staged into it by the recipe of
#      docs/device-integration.md), and hosts cross-built against it: with
#      pkg-config on the command line (the guide's recipe), with CMake's
#      pkg_check_modules and find_package, and fully static with
#      varnix::varnix_static; none may carry a run path or a path of this
#      machine;
#   3. a root filesystem of Debian's armhf runtime packages with the
#      installed runtime and those hosts, which answer CGI requests under
#      qemu-user in a chroot, their user level from the root filesystem's
#      own /etc/group; the static host also in a root filesystem holding
#      nothing but itself and /etc/group, and with an NSS service it cannot
#      load (docs/device-integration.md: static hosts);
#   4. the table of what a device needs, measured in that root filesystem;
#   5. the Debian packages built for the build machine, arm64 and armhf and
#      checked with lintian (scripts/build-debs.sh), the armhf ones
#      installed with dpkg into a root filesystem of their own, where the
#      device's lighttpd serves a host built against libvarnix-dev as a CGI
#      program and as FastCGI processes, with the guide's lighttpd snippets,
#      and varnix-run of varnix-tools runs it.
#
#   scripts/test-device.sh
#
# Environment: DEVICE_TEST_BUILD (default build-device-test), JOBS (default
# nproc), DEVICE_TEST_ONLY (a regular expression: only the checks it
# matches run, the others use what an earlier run left). Installs what is
# missing. Needs root, as make test-cross does: the
# emulated programs run under scripts/binfmt-userns.py.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${DEVICE_TEST_BUILD:-build-device-test}
case $work in /*) ;; *) work=$root/$work ;; esac
jobs=${JOBS:-$(nproc)}
here=$root/tests/device
guide=$root/docs/device-integration.md
cpu=armhf
triplet=arm-linux-gnueabihf
readelf=$triplet-readelf

now() { date +%s; }
started=$(now)
passed=0
failed=0
failures=()

# check NAME COMMAND...: runs one check, its output in $work/logs/NAME.log.
# The command runs in a subshell of its own, in the background: there, and
# not in the condition of an if, a failing step of a function ends it.
check() {
  local name=$1 t pid
  shift
  if [ -n "${DEVICE_TEST_ONLY:-}" ] && ! [[ $name =~ $DEVICE_TEST_ONLY ]]; then
    echo "test-device: left out $name"
    return 0
  fi
  t=$(now)
  ("$@") >"$work/logs/$name.log" 2>&1 &
  pid=$!
  if wait $pid; then
    passed=$((passed + 1))
    echo "test-device: ok     $name ($(($(now) - t)) s)"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "test-device: FAILED $name (log: $work/logs/$name.log)"
    tail -n 40 "$work/logs/$name.log" | sed 's/^/    /'
  fi
}

# The exact answer a case must get, and its exit status: 1 for an error
# document.
expected_status() {
  if grep -q '"error": {' "$here/expected/$1"; then echo 1; else echo 0; fi
}

# compare_cgi OUTDIR [CASE...]: every case's answer, status and log lines.
compare_cgi() {
  local out=$1 status=0 name
  shift
  for name in "$@"; do
    if ! cmp -s "$here/expected/$name" "$out/$name.out"; then
      echo "$name: the answer differs from expected/$name:"
      diff -u "$here/expected/$name" "$out/$name.out" || true
      status=1
    fi
    if [ "$(cat "$out/$name.status")" != "$(expected_status "$name")" ]; then
      echo "$name: exit status $(cat "$out/$name.status"), expected $(expected_status "$name")"
      status=1
    fi
    # The only log line is the error's short message, named for the host.
    local log
    log=$(grep -v '^$' "$out/$name.err" || true)
    if [ "$(expected_status "$name")" = 1 ]; then
      if ! printf '%s\n' "$log" | grep -qE '^\*\* \(device_host:[0-9]+\): WARNING \*\*: [0-9:.]+: Authorization failed$' ||
        [ "$(printf '%s\n' "$log" | wc -l)" != 1 ]; then
        echo "$name: log lines: $log"
        status=1
      fi
    elif [ -n "$log" ]; then
      echo "$name: unexpected log lines: $log"
      status=1
    fi
    echo "$name: $(head -n 2 "$out/$name.out" | tail -n 1), exit $(cat "$out/$name.status")"
  done
  return $status
}

# compare_http OUTDIR CASE...: the documents lighttpd sent, status 200.
compare_http() {
  local out=$1 status=0 name
  shift
  for name in "$@"; do
    if [ "$(cat "$out/$name.code")" != 200 ] ||
      ! cmp -s <(sed '1,/^\r$/d' "$here/expected/$name") "$out/$name.body"; then
      echo "$name: HTTP $(cat "$out/$name.code"), document:"
      cat "$out/$name.body" || true
      status=1
    else
      echo "$name: HTTP 200, the document of expected/$name"
    fi
  done
  return $status
}

in_namespace() {
  "$root/scripts/binfmt-userns.py" --cpu arm -- "$@"
}

all_cases() { grep -v '^#' "$here/cases" | awk 'NF { print $1 }'; }

# A device's account files: the level groups with IDs of the device's own,
# not the build machine's.
write_accounts() {
  mkdir -p "$1/etc"
  printf '%s\n' 'root:x:0:' 'www-data:x:33:' 'users:x:100:' 'admin:x:1000:' 'operator:x:1001:' >"$1/etc/group"
  printf '%s\n' 'root:x:0:0:root:/root:/usr/sbin/nologin' 'www-data:x:33:33:www-data:/var/www:/usr/sbin/nologin' \
    >"$1/etc/passwd"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

mkdir -p "$work/logs"

# --- What is needed ----------------------------------------------------------
# (install-device.sh and build-debs.sh install their own.)
"$root/scripts/install-deps.sh" --architecture $cpu qemu-user-static crossbuild-essential-$cpu cmake make \
  pkg-config python3 curl dpkg-dev util-linux
echo "test-device: packages ready in $(($(now) - started)) s"

# --- Trees of Debian's armhf packages ---------------------------------------
t=$(now)
debs=$work/$cpu.debs
# The runtime packages of a device serving hosts: the C library, GLib,
# jansson, the C++ runtime (for varnix-run) and lighttpd, recorded in the
# tree's dpkg database so that dpkg can install into it.
"$root/scripts/cross-sysroot.py" --keep-pc --dpkg-status --debs "$debs" $cpu "$work/rootfs-debian" \
  libc6 libglib2.0-0 libjansson4 libstdc++6 lighttpd
echo "test-device: Debian's $cpu packages unpacked in $(($(now) - t)) s"

# --- 1. make install-device --------------------------------------------------
runtime_tree=$work/runtime-tree
printf '%s\n' 'usr/lib/libvarnix.so.1 -> libvarnix.so.1.0.0' 'usr/lib/libvarnix.so.1.0.0' >"$work/runtime.expected"
install_runtime() {
  rm -rf "$runtime_tree"
  make -C "$root" --no-print-directory install-device CPU=$cpu DESTDIR="$runtime_tree" \
    DEVICE_BUILD="$work/build-device" JOBS="$jobs"
  "$here/check_install.sh" "$readelf" "$runtime_tree" "$work/runtime.expected" "$root" "$work"
}
check install_device.runtime install_runtime

# --- 2. The staging sysroot and hosts built against it ------------------------
sysroot=$work/sysroot
hosts=$work/hosts
stage_sysroot() {
  rm -rf "$sysroot" "$work/build-device-sysroot"
  mkdir -p "$debs"
  ln -sfn "$debs" "$sysroot.debs"
  # The guide's recipe, as it is written, run from the top of the tree.
  "$here/listing.sh" "$guide" sysroot >"$work/sysroot-recipe.sh"
  cat "$work/sysroot-recipe.sh"
  (cd "$root" && SYSROOT=$sysroot DEVICE_BUILD=$work/build-device-sysroot JOBS=$jobs bash -eux \
    "$work/sysroot-recipe.sh")
  {
    echo '# the runtime, development and tools components, staged'
    cat "$work/runtime.expected"
    echo usr/bin/varnix-run
    for h in "$root"/include/*.h "$root"/include/*.hpp; do
      echo "usr/include/varnix/${h##*/}"
    done
    echo usr/lib/libvarnix.a
    echo 'usr/lib/libvarnix.so -> libvarnix.so.1'
    echo usr/lib/pkgconfig/varnix.pc
    for f in varnixConfig.cmake varnixConfigVersion.cmake varnixTargets-release.cmake varnixTargets.cmake; do
      echo "usr/lib/cmake/varnix/$f"
    done
    echo usr/share/man/man1/varnix-run.1
  } >"$work/staged.expected"
  local build=$work/build-device-sysroot/$cpu
  MANIFESTS="$build/install_manifest_runtime.txt $build/install_manifest_development.txt
    $build/install_manifest_tools.txt" \
    "$here/check_install.sh" "$readelf" "$sysroot" "$work/staged.expected" "$root" "$work"
}
check install_device.staged_sysroot stage_sysroot

build_hosts() {
  rm -rf "$hosts"
  mkdir -p "$hosts/pkgconfig"
  # The guide's pkg-config recipe, as it is written.
  "$here/listing.sh" "$guide" host-pkgconfig >"$work/host-recipe.sh"
  cat "$work/host-recipe.sh"
  cp "$here/device_host.c" "$hosts/pkgconfig/"
  (cd "$hosts/pkgconfig" && SYSROOT=$sysroot bash -eux "$work/host-recipe.sh")
  mv "$hosts/pkgconfig/device_host" "$hosts/host_pkgconfig"
  # The CMake project: pkg_check_modules, find_package, and static.
  cmake -S "$here/consumer" -B "$hosts/cmake" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$cpu.cmake" \
    -DCMAKE_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$hosts/cmake" -j"$jobs"
  cp "$hosts/cmake/host_pkg_check_modules" "$hosts/cmake/host_find_package" "$hosts/cmake/host_static" "$hosts/"
  local status=0 h
  for h in host_pkgconfig host_pkg_check_modules host_find_package; do
    "$here/check_host.sh" "$readelf" "$hosts/$h" dynamic "$root" "$work" || status=1
  done
  "$here/check_host.sh" "$readelf" "$hosts/host_static" static "$root" "$work" || status=1
  return $status
}
check sysroot.hosts build_hosts

# --- 3. The hosts in a root filesystem of Debian's packages, under qemu ------
rootfs=$work/rootfs-install
make_rootfs_install() {
  rm -rf "$rootfs"
  cp -a "$work/rootfs-debian" "$rootfs"
  cp -a "$runtime_tree/." "$rootfs/"
  write_accounts "$rootfs"
  mkdir -p "$rootfs/usr/lib/cgi-bin"
  local h
  for h in host_pkgconfig host_pkg_check_modules host_find_package host_static; do
    $triplet-strip -o "$rootfs/usr/lib/cgi-bin/$h" "$hosts/$h"
  done
}
run_hosts() {
  local status=0 h
  for h in host_pkgconfig host_pkg_check_modules host_find_package host_static; do
    echo "== $h"
    in_namespace "$here/rootfs_run.sh" cgi "$rootfs" "/usr/lib/cgi-bin/$h" "$here/cases" "$work/answers/$h" || status=1
    # shellcheck disable=SC2046
    compare_cgi "$work/answers/$h" $(all_cases) || status=1
  done
  return $status
}
hosts_answer() {
  make_rootfs_install
  run_hosts
}
check rootfs.hosts_answer hosts_answer

# The static host needs no shared library to find its group: the files
# service of the C library is built in. A service it cannot load (here LDAP,
# whose module no root filesystem has) finds no group: every caller is a
# viewer.
static_nss() {
  local bare=$work/rootfs-static status=0
  rm -rf "$bare"
  mkdir -p "$bare/usr/lib/cgi-bin"
  write_accounts "$bare"
  cp "$rootfs/usr/lib/cgi-bin/host_static" "$bare/usr/lib/cgi-bin/"
  echo "== nothing but the static host and the account files:"
  (cd "$bare" && find . -type f | sort)
  in_namespace "$here/rootfs_run.sh" cgi "$bare" /usr/lib/cgi-bin/host_static "$here/cases" "$work/answers/static-bare"
  # shellcheck disable=SC2046
  compare_cgi "$work/answers/static-bare" $(all_cases) || status=1
  echo "== group: ldap in /etc/nsswitch.conf, and no module for it:"
  echo 'group: ldap' >"$bare/etc/nsswitch.conf"
  grep '^mode_operator ' "$here/cases" >"$work/operator.case"
  in_namespace "$here/rootfs_run.sh" cgi "$bare" /usr/lib/cgi-bin/host_static "$work/operator.case" \
    "$work/answers/static-ldap"
  if cmp -s "$here/expected/mode_viewer" "$work/answers/static-ldap/mode_operator.out"; then
    echo "mode_operator as group 1001 (operator): the viewer's answer, 2105, exit $(cat "$work/answers/static-ldap/mode_operator.status")"
  else
    echo "mode_operator without an NSS service to read: not the viewer's answer:"
    cat "$work/answers/static-ldap/mode_operator.out"
    status=1
  fi
  return $status
}
check rootfs.static_host_nss static_nss

# --- 4. What a device needs ---------------------------------------------------
check device_needs "$here/device_needs.py" "$readelf" "$rootfs" "$work/device-needs.md" \
  /usr/lib/cgi-bin/host_pkgconfig /usr/lib/cgi-bin/host_static "$sysroot/usr/bin/varnix-run"
[ ! -f "$work/device-needs.md" ] || sed 's/^/    /' "$work/device-needs.md"

# --- 5. The Debian packages ---------------------------------------------------
deb_build=$work/debs
build_packages() {
  DEB_BUILD=$deb_build JOBS=$jobs DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" \
    "$root/scripts/build-debs.sh" "$(dpkg --print-architecture)" arm64 $cpu
}
check debian.build_and_lintian build_packages

rootfs_deb=$work/rootfs-deb
serve_from_packages() {
  local version status=0
  version=$(sed -n '1s/^libvarnix (\([^)]*\)).*/\1/p' "$root/packaging/debian/changelog")
  rm -rf "$rootfs_deb"
  cp -a "$work/rootfs-debian" "$rootfs_deb"
  write_accounts "$rootfs_deb"
  # dpkg of the build machine installs them, checking their dependencies
  # against what the root filesystem holds.
  dpkg --root="$rootfs_deb" --log=/dev/null -i \
    "$deb_build/$cpu/libvarnix1_${version}_$cpu.deb" "$deb_build/$cpu/varnix-tools_${version}_$cpu.deb"
  dpkg --root="$rootfs_deb" -l libvarnix1 varnix-tools | tail -n 2
  # The host, built with the guide's pkg-config recipe against Debian's
  # armhf -dev packages and libvarnix-dev.
  local devroot=$work/sysroot-deb
  rm -rf "$devroot"
  "$root/scripts/cross-sysroot.py" --keep-pc --debs "$debs" $cpu "$devroot" libglib2.0-dev libjansson-dev
  dpkg-deb -x "$deb_build/$cpu/libvarnix1_${version}_$cpu.deb" "$devroot"
  dpkg-deb -x "$deb_build/$cpu/libvarnix-dev_${version}_$cpu.deb" "$devroot"
  mkdir -p "$work/deb-host"
  cp "$here/device_host.c" "$work/deb-host/"
  (cd "$work/deb-host" && SYSROOT=$devroot bash -eux "$work/host-recipe.sh")
  "$here/check_host.sh" "$readelf" "$work/deb-host/device_host" dynamic "$root" "$work" || status=1
  mkdir -p "$rootfs_deb/usr/lib/cgi-bin"
  $triplet-strip -o "$rootfs_deb/usr/lib/cgi-bin/device_host" "$work/deb-host/device_host"

  # The device's lighttpd: its own small lighttpd.conf, and the guide's
  # conf.d snippets.
  local port
  port=$(free_port)
  mkdir -p "$rootfs_deb/etc/lighttpd/conf.d" "$rootfs_deb/var/www" "$rootfs_deb/var/log/lighttpd" \
    "$rootfs_deb/var/cache/lighttpd/uploads" "$rootfs_deb/run/lighttpd"
  "$here/listing.sh" "$guide" lighttpd-cgi >"$rootfs_deb/etc/lighttpd/conf.d/10-varnix.conf"
  "$here/listing.sh" "$guide" lighttpd-fastcgi >"$rootfs_deb/etc/lighttpd/conf.d/20-device_host-fastcgi.conf.off"
  chown -R 33:33 "$rootfs_deb/var/log/lighttpd" "$rootfs_deb/var/cache/lighttpd"
  chown 33:1001 "$rootfs_deb/run/lighttpd"
  chmod 750 "$rootfs_deb/run/lighttpd"
  cat >"$rootfs_deb/etc/lighttpd/lighttpd.conf" <<EOF
server.document-root = "/var/www"
server.bind = "127.0.0.1"
server.port = $port
server.username = "www-data"
server.groupname = "operator"
server.errorlog = "/var/log/lighttpd/error.log"
server.upload-dirs = ("/var/cache/lighttpd/uploads")
include "conf.d/*.conf"
EOF
  grep -E '^(status_viewer|mode_operator) ' "$here/cases" >"$work/served.cases"
  echo "== lighttpd, the host as a CGI program"
  in_namespace "$here/rootfs_run.sh" serve "$rootfs_deb" /etc/lighttpd/lighttpd.conf "$port" "$work/served.cases" \
    "$work/answers/served-cgi" /cgi-bin/device_host || status=1
  compare_http "$work/answers/served-cgi" status_viewer mode_operator || status=1
  echo "== lighttpd, the host as FastCGI processes"
  mv "$rootfs_deb/etc/lighttpd/conf.d/20-device_host-fastcgi.conf.off" \
    "$rootfs_deb/etc/lighttpd/conf.d/20-device_host-fastcgi.conf"
  in_namespace "$here/rootfs_run.sh" serve "$rootfs_deb" /etc/lighttpd/lighttpd.conf "$port" "$work/served.cases" \
    "$work/answers/served-fastcgi" /cgi-bin/device_host || status=1
  compare_http "$work/answers/served-fastcgi" status_viewer mode_operator || status=1
  echo "== lighttpd's error log"
  cat "$rootfs_deb/var/log/lighttpd/error.log"
  echo "== varnix-run (varnix-tools) on the device"
  local report
  report=$(in_namespace "$here/rootfs_run.sh" exec "$rootfs_deb" 1001 /usr/bin/varnix-run \
    /usr/lib/cgi-bin/device_host '{"apiVersion": "1.0", "method": "getStatus"}') || status=1
  printf '%s\n' "$report"
  printf '%s\n' "$report" | grep -q '^Status: 200 OK' || status=1
  printf '%s\n' "$report" | grep -q '"state": "running"' || status=1
  printf '%s\n' "$report" | grep -q '^Exit status: 0' || status=1
  return $status
}
check debian.armhf_rootfs_serves serve_from_packages

# --- Summary -----------------------------------------------------------------
echo "test-device: $(($(now) - started)) s in all"
echo "device: $passed passed, $failed failed${failures:+: ${failures[*]}}"
[ "$failed" -eq 0 ]
