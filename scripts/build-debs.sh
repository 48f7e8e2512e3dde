#!/bin/bash
# Builds the Debian packages of the library (packaging/debian/: libvarnix1,
# libvarnix-dev, varnix-tools) for the build machine's architecture and
# cross-built for others, then checks them all with lintian.
#
#   scripts/build-debs.sh [ARCH...]     Debian architectures (default: the
#                                       build machine's, arm64 and armhf)
#
# Environment: DEB_BUILD (default build-deb), JOBS (default nproc),
# DEB_BUILD_OPTIONS (passed on; make debs gives nocheck, since make test and
# make test-cross run the suite on these sources), LINTIAN=0 to leave lintian
# out.
#
# The tree is never a Debian source package itself: each architecture gets a
# copy of the tracked files in DEB_BUILD/<arch>/libvarnix-<version>/ with
# packaging/debian/ as its debian/, built there with dpkg-buildpackage -b;
# the packages land in DEB_BUILD/<arch>/. Installs what is missing: dpkg-dev,
# debhelper and lintian, the cross compilers, and the build dependencies of
# each architecture (apt-get build-dep on the copy).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${DEB_BUILD:-build-deb}
case $out in /*) ;; *) out=$root/$out ;; esac
jobs=${JOBS:-$(nproc)}
native=$(dpkg --print-architecture 2>/dev/null || echo amd64)
archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=("$native" arm64 armhf)
options=${DEB_BUILD_OPTIONS:-}

now() { date +%s; }
started=$(now)

# The package's version is the project's.
version=$(sed -n 's/^project(varnix VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
changelog_version=$(sed -n '1s/^libvarnix (\([^)]*\)).*/\1/p' "$root/packaging/debian/changelog")
if [ -z "$version" ] || [ "$version" != "$changelog_version" ]; then
  echo "build-debs: packaging/debian/changelog is at ${changelog_version:-?}, the project at ${version:-?}" >&2
  exit 1
fi

# --- What is needed ----------------------------------------------------------
packages="dpkg-dev debhelper lintian"
for arch in "${archs[@]}"; do
  [ "$arch" = "$native" ] || packages="$packages crossbuild-essential-$arch"
done
# shellcheck disable=SC2086
"$root/scripts/install-deps.sh" $packages

# A copy of the tracked (and untracked, not ignored) files with the
# packaging as debian/.
copy_tree() {
  dest=$1
  rm -rf "$dest"
  mkdir -p "$dest"
  if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard) |
      (cd "$root" && tar --null --no-recursion -cf - -T -) | tar -xf - -C "$dest"
  else
    tar -C "$root" --exclude='./build*' -cf - . | tar -xf - -C "$dest"
  fi
  rm -rf "$dest/debian"
  cp -r "$root/packaging/debian" "$dest/debian"
}

profiles_of() {
  profiles=""
  case " $options " in *" nocheck "*) profiles=nocheck ;; esac
  if [ "$1" != "$native" ]; then
    profiles=${profiles:+$profiles,}cross
  fi
  echo "$profiles"
}

# The build dependencies of each architecture, installed when missing.
for arch in "${archs[@]}"; do
  src=$out/$arch/libvarnix-$version
  copy_tree "$src"
  profiles=$(profiles_of "$arch")
  check=(dpkg-checkbuilddeps)
  [ -z "$profiles" ] || check+=(-P "$profiles")
  [ "$arch" = "$native" ] || check+=(-a "$arch")
  if ! (cd "$src" && "${check[@]}" >/dev/null 2>&1); then
    echo "build-debs: installing the build dependencies for $arch"
    apt=(apt-get -o DPkg::Lock::Timeout=600 -y -qq --no-install-recommends)
    [ "$(id -u)" -eq 0 ] || apt=(sudo "${apt[@]}")
    "$root/scripts/install-deps.sh" --architecture "$arch"
    "${apt[@]}" update -qq
    build_dep=(build-dep)
    [ -z "$profiles" ] || build_dep+=(-P "$profiles")
    [ "$arch" = "$native" ] || build_dep+=(-a "$arch")
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" "${build_dep[@]}" "$src"
  fi
done
echo "build-debs: packages ready in $(($(now) - started)) s"

# --- Builds ------------------------------------------------------------------
changes=()
for arch in "${archs[@]}"; do
  t=$(now)
  src=$out/$arch/libvarnix-$version
  rm -f "$out/$arch"/*.deb "$out/$arch"/*.changes "$out/$arch"/*.buildinfo
  profiles=$(profiles_of "$arch")
  build=(dpkg-buildpackage -b -uc -us -j"$jobs")
  [ -z "$profiles" ] || build+=(--build-profiles="$profiles")
  [ "$arch" = "$native" ] || build+=(-a"$arch")
  log=$out/$arch-build.log
  if ! (cd "$src" && DEB_BUILD_OPTIONS="$options" "${build[@]}") >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "build-debs: the $arch packages failed to build (log: $log)" >&2
    exit 1
  fi
  changes+=("$out/$arch/libvarnix_${version}_$arch.changes")
  echo "build-debs: $arch built in $(($(now) - t)) s: $(cd "$out/$arch" && echo ./*.deb | sed 's|\./||g')"
done

# --- lintian -------------------------------------------------------------------
status=0
if [ "${LINTIAN:-1}" != 0 ]; then
  t=$(now)
  # Errors and warnings fail; the informational tags are shown, and the
  # overrides in packaging/debian/*.lintian-overrides say why each one is.
  if ! lintian --fail-on error,warning --display-info --show-overrides "${changes[@]}" >"$out/lintian.log" 2>&1; then
    status=1
  fi
  if [ -s "$out/lintian.log" ]; then
    cat "$out/lintian.log"
  fi
  echo "build-debs: lintian ran in $(($(now) - t)) s: $([ $status = 0 ] && echo clean || echo FAILED)"
fi
echo "build-debs: $(($(now) - started)) s in all"
exit $status
