#!/bin/sh
# Installs the build into a scratch prefix and builds consumers against the
# installed tree the ways a host developer would.
#
#   install_check.sh STEP PREFIX WORK ...
#
#   install  PREFIX WORK CMAKE BUILD_DIR
#   components PREFIX WORK CMAKE BUILD_DIR
#   pkgconfig PREFIX WORK CC CONSUMER_DIR SANITIZE [CC_FLAG...]
#   static   PREFIX WORK CC CONSUMER_DIR SANITIZE [CC_FLAG...]
#   cmake    PREFIX WORK CC CONSUMER_DIR SANITIZE CMAKE [CMAKE_ARG...]
#   cxx      PREFIX WORK CXX SOURCE SANITIZE [CXX_FLAG...]
#
# Exit status 77: skipped (the install holds no libvarnix.a).
#
# Environment: PKG_CONFIG and READELF name the target's tools (default
# pkg-config, readelf); VARNIX_CROSSCOMPILING=1 says that the programs built
# are the target's, so that only its dynamic loader can tell what they load.
#
# A sanitizer build installs an instrumented library, so its consumers are
# built with the same sanitizer flags; such a build cannot be linked fully
# statically, so there the static consumer takes only libvarnix.a statically.
set -eu

step=$1
prefix=$2
work=$3
shift 3

say() { echo "+ $*"; }
fail() {
  echo "$*" >&2
  exit 1
}

is_on() {
  case $1 in
    ON | on | TRUE | true | 1 | YES | yes) return 0 ;;
    *) return 1 ;;
  esac
}

# The directory of the installed varnix.pc (its libdir depends on the
# platform's GNUInstallDirs layout).
pc_dir() {
  pc=$(find "$prefix" -path '*/pkgconfig/varnix.pc' | head -n 1)
  [ -n "$pc" ] || fail "no pkgconfig/varnix.pc under $prefix"
  dirname "$pc"
}

# Runs pkg-config on the installed varnix.pc only (the system's own .pc
# files stay reachable for glib-2.0 and jansson).
pc() {
  PKG_CONFIG_PATH=$(pc_dir)${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH} "${PKG_CONFIG:-pkg-config}" "$@" varnix
}

# readelf of the target.
readelf() {
  command "${READELF:-readelf}" "$@"
}

# The libraries that a program loads, as ldd lists them. ldd knows only the
# build machine's loaders: a cross build's program is started with
# LD_TRACE_LOADED_OBJECTS=1, which is how ldd asks, so that the target's own
# loader lists them (the emulator, qemu-user-static, has no loader of its own
# to answer instead).
loaded_libraries() {
  if [ "${VARNIX_CROSSCOMPILING:-0}" = 1 ]; then
    LD_TRACE_LOADED_OBJECTS=1 "$1"
  else
    ldd "$1"
  fi
}

# Both the path given and its real path must lie inside the prefix.
inside_prefix() {
  real_prefix=$(cd "$prefix" && pwd -P)
  real=$(realpath -m "$1")
  case $real in
    "$real_prefix"/*) return 0 ;;
    *) return 1 ;;
  esac
}

# What varnix.pc says must be where the files were installed: an install
# under any --prefix is found through its own varnix.pc.
check_pc_paths() {
  includedir=$(pc --variable=includedir)
  libdir=$(pc --variable=libdir)
  echo "varnix.pc: includedir=$includedir libdir=$libdir"
  inside_prefix "$includedir" || fail "varnix.pc names includedir $includedir, outside the prefix $prefix"
  inside_prefix "$libdir" || fail "varnix.pc names libdir $libdir, outside the prefix $prefix"
  [ -f "$includedir/varnix/varnix.h" ] || fail "varnix.pc names $includedir, but varnix/varnix.h is not there"
  [ -e "$libdir/libvarnix.so" ] || fail "varnix.pc names $libdir, but libvarnix.so is not there"
}

# The directory where libvarnix.so was installed, found without varnix.pc.
installed_libdir() {
  so=$(find "$prefix" -name libvarnix.so | head -n 1)
  [ -n "$so" ] || fail "no libvarnix.so under $prefix"
  dirname "$so"
}

# The shared library a program loads for libvarnix, with LD_LIBRARY_PATH set
# to the installed libdir.
check_loads_installed() {
  program=$1
  libdir=$2
  loaded=$(LD_LIBRARY_PATH=$libdir loaded_libraries "$program" | awk '$1 ~ /^libvarnix\.so/ { print $3 }')
  [ -n "$loaded" ] || fail "$program does not load libvarnix.so"
  inside_prefix "$loaded" || fail "$program loads $loaded, not the installed library"
}

# Builds SOURCE into OUT with the installed package's pkg-config flags, as a
# host developer builds a host, and checks that OUT loads the installed
# library:
#   build_with_pc OUT SOURCE COMPILER "STANDARD_FLAGS" SANITIZE [FLAG...]
build_with_pc() {
  out=$1
  source=$2
  compiler=$3
  standard=$4
  sanitize=$5
  shift 5
  san=''
  is_on "$sanitize" && san='-fsanitize=address,undefined'
  check_pc_paths
  rm -rf "$work"
  mkdir -p "$work"
  cflags=$(pc --cflags)
  libs=$(pc --libs)
  say "$compiler" "$@" $san $standard -Wall -Wextra -Werror $cflags "$(basename "$source")" $libs
  "$compiler" "$@" $san $standard -Wall -Wextra -Werror $cflags "$source" -o "$out" $libs
  check_loads_installed "$out" "$(pc --variable=libdir)"
}

case $step in
  install)
    cmake=$1
    build=$2
    rm -rf "$prefix" "$work"
    mkdir -p "$work"
    say "$cmake" --install "$build" --prefix "$prefix"
    "$cmake" --install "$build" --prefix "$prefix"
    for header in varnix.h varnix.hpp varnix_export.h api_handler.h api_version_handler.h cgi_entry.h fastcgi.h \
                  json_utils.h jsonutils_helpers.h tree_element.h varnix_error.h; do
      [ -f "$prefix/include/varnix/$header" ] || fail "not installed: include/varnix/$header"
    done
    find "$prefix" -name 'libvarnix.so*' | grep -q . || fail "libvarnix.so was not installed"
    find "$prefix" -path '*/cmake/varnix/varnixConfig.cmake' | grep -q . ||
      fail "the CMake package (cmake/varnix/varnixConfig.cmake) was not installed"
    pc_dir >/dev/null
    ;;

  components)
    # Each install component on its own: the runtime alone for a device,
    # the development files, the tools; nothing outside them.
    cmake=$1
    build=$2
    rm -rf "$work"
    for component in runtime development tools Unspecified; do
      "$cmake" --install "$build" --prefix "$work/$component" --component "$component" >/dev/null
      files=""
      if [ -d "$work/$component" ]; then
        files=$(cd "$work/$component" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
      fi
      echo "$component:" $files
      case $component in
        runtime) want='^lib[^/]*(/[^/]+)?/libvarnix\.so\.1(\.0\.0)?$' ;;
        development) want='^(include/varnix/[a-z_]+\.(h|hpp)|lib[^/]*(/[^/]+)?/(libvarnix\.(so|a)|pkgconfig/varnix\.pc|cmake/varnix/varnix[A-Za-z-]*\.cmake))$' ;;
        tools) want='^(bin/varnix-run|share/man/man1/varnix-run\.1)$' ;;
        Unspecified) want='^$' ;;
      esac
      stray=$(printf '%s\n' "$files" | grep -Ev "$want" | grep . || true)
      [ -z "$stray" ] || fail "the $component component installs what is not its own: $stray"
    done
    [ "$(cd "$work/runtime" && find . -name 'libvarnix.so*' | wc -l)" = 2 ] ||
      fail "the runtime component is not libvarnix.so.1 and libvarnix.so.1.0.0"
    [ -f "$(find "$work/development" -name varnix.pc | head -n 1)" ] || fail "the development component has no varnix.pc"
    full=$( (cd "$prefix" && find . \( -type f -o -type l \) | LC_ALL=C sort) )
    parts=$(for c in runtime development tools; do (cd "$work/$c" && find . \( -type f -o -type l \)); done |
      LC_ALL=C sort)
    [ "$full" = "$parts" ] || fail "the components together are not the whole install:
$(printf '%s\n' "$full" >"$work/full"; printf '%s\n' "$parts" >"$work/parts"; diff "$work/full" "$work/parts")"
    ;;

  pkgconfig)
    cc=$1
    consumer=$2
    sanitize=$3
    shift 3
    build_with_pc "$work/consumer" "$consumer/consumer.c" "$cc" -std=c11 "$sanitize" "$@"
    LD_LIBRARY_PATH=$(pc --variable=libdir) "$work/consumer"
    ;;

  static)
    cc=$1
    consumer=$2
    sanitize=$3
    shift 3
    libdir=$(installed_libdir)
    if ! [ -f "$libdir/libvarnix.a" ]; then
      echo "no libvarnix.a installed in $libdir; nothing to link statically"
      exit 77
    fi
    check_pc_paths
    rm -rf "$work"
    mkdir -p "$work"
    cflags=$(pc --static --cflags)
    libs=$(pc --static --libs)
    if is_on "$sanitize"; then
      # libvarnix.a itself, the rest as shared libraries.
      libs=$(printf '%s\n' "$libs" | sed 's/\(^\| \)-lvarnix\( \|$\)/\1-l:libvarnix.a\2/')
      say "$cc" "$@" -fsanitize=address,undefined -std=c11 -Wall -Wextra -Werror $cflags consumer.c $libs
      "$cc" "$@" -fsanitize=address,undefined -std=c11 -Wall -Wextra -Werror $cflags "$consumer/consumer.c" \
        -o "$work/consumer" $libs
      if readelf -d "$work/consumer" | grep -q 'NEEDED.*libvarnix'; then
        fail "the static consumer still needs libvarnix.so"
      fi
    else
      say "$cc" "$@" -static -std=c11 -Wall -Wextra -Werror $cflags consumer.c $libs
      "$cc" "$@" -static -std=c11 -Wall -Wextra -Werror $cflags "$consumer/consumer.c" -o "$work/consumer" $libs
      if readelf -d "$work/consumer" 2>/dev/null | grep -q NEEDED; then
        fail "the consumer linked with -static needs shared libraries:
$(readelf -d "$work/consumer" | grep NEEDED)"
      fi
    fi
    "$work/consumer"
    ;;

  cmake)
    cc=$1
    consumer=$2
    sanitize=$3
    cmake=$4
    shift 4
    flags=''
    fully_static=ON
    if is_on "$sanitize"; then
      flags='-fsanitize=address,undefined'
      fully_static=OFF
    fi
    rm -rf "$work"
    say "$cmake" -S consumer -B "$work" -DCMAKE_PREFIX_PATH="$prefix" "$@"
    "$cmake" -S "$consumer" -B "$work" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCONSUMER_FULLY_STATIC=$fully_static "$@"
    "$cmake" --build "$work"
    check_loads_installed "$work/consumer" "$(installed_libdir)"
    LD_LIBRARY_PATH=$(installed_libdir) "$work/consumer"
    if [ -x "$work/consumer_static" ]; then
      if readelf -d "$work/consumer_static" | grep -q 'NEEDED.*libvarnix'; then
        fail "consumer_static, linked with varnix::varnix_static, needs libvarnix.so"
      fi
      "$work/consumer_static"
      if [ "$fully_static" = ON ]; then
        if readelf -d "$work/consumer_fully_static" 2>/dev/null | grep -q NEEDED; then
          fail "consumer_fully_static, linked with varnix::varnix_static and -static, needs shared libraries:
$(readelf -d "$work/consumer_fully_static" | grep NEEDED)"
        fi
        "$work/consumer_fully_static"
      fi
    else
      echo "the package has no varnix::varnix_static; only the shared consumer was built"
    fi
    ;;

  cxx)
    # A C++ host on varnix.hpp, built as a host developer builds it and
    # asked one request the way a web server asks it.
    cxx=$1
    source=$2
    sanitize=$3
    shift 3
    build_with_pc "$work/host" "$source" "$cxx" "-std=c++20 -pedantic" "$sanitize" "$@"
    body='{"apiVersion": "2.1", "method": "getDeviceInfo"}'
    answer=$(printf '%s' "$body" | env -i LD_LIBRARY_PATH="$(pc --variable=libdir)" \
      ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" REQUEST_METHOD=POST \
      CONTENT_TYPE=application/json CONTENT_LENGTH=${#body} "$work/host")
    printf '%s\n' "$answer"
    case $answer in
      *'"model": "VX-200"'*) ;;
      *) fail "the C++ host did not answer with the device's data" ;;
    esac
    ;;

  *)
    fail "unknown step: $step"
    ;;
esac
