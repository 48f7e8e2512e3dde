# Cross-building with Debian's cross compilers, shared by the toolchain files
# beside it, which set VARNIX_CROSS_TRIPLET (the GNU triplet, which names the
# compilers, binutils and multiarch directories), CMAKE_SYSTEM_PROCESSOR and
# VARNIX_CROSS_QEMU (qemu-user's name for the CPU).
#
# The target's libraries come from one of two places:
#   - Debian's multiarch packages (libglib2.0-dev:arm64 and the like),
#     installed beside the build machine's own: nothing more to say;
#   - a sysroot, a directory holding the target's /usr (for example Debian
#     packages unpacked with dpkg-deb -x, /lib merged into /usr/lib, or an
#     image builder's staging tree), given as -DCMAKE_SYSROOT=DIR. Its .pc
#     files are read from DIR/usr/lib/<triplet>/pkgconfig, DIR/usr/lib/
#     pkgconfig and DIR/usr/share/pkgconfig, and name the device's paths
#     (prefix=/usr): pkg-config puts DIR in front of them
#     (PKG_CONFIG_SYSROOT_DIR), and leaves alone a path that already starts
#     with DIR. Debian's cross compilers keep their own C and C++ headers and
#     start files (the cross-toolchain's libc6-dev and libstdc++-dev) even
#     then, so the sysroot needs only the libraries and their -dev packages.
#     PKG_CONFIG_LIBDIR and PKG_CONFIG_SYSROOT_DIR set in the environment are
#     kept as they are.
#
# Binaries of the target run under qemu-user (qemu-user-static) as
# CMAKE_CROSSCOMPILING_EMULATOR, given the sysroot with -L. Programs that
# they start need binfmt_misc to find qemu (scripts/binfmt-userns.py).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VARNIX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VARNIX_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VARNIX_CROSS_TRIPLET})

# Programs are the build machine's; libraries, headers and packages the
# target's, from the sysroot when there is one.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
if(CMAKE_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  # The sysroot first, then as named: a package staged elsewhere (an install
  # prefix in CMAKE_PREFIX_PATH) is found as well.
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
  # The sysroot's .pc files only, never the build machine's: a GLib of the
  # build machine would compile against its headers without a word.
  if(NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
    set(ENV{PKG_CONFIG_LIBDIR}
        "${CMAKE_SYSROOT}/usr/lib/${VARNIX_CROSS_TRIPLET}/pkgconfig:${CMAKE_SYSROOT}/usr/lib/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
  endif()
  if(NOT DEFINED ENV{PKG_CONFIG_SYSROOT_DIR})
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
  endif()
else()
  # Debian's pkg-config for the triplet reads the multiarch .pc files only
  # (pkgconf:<arch>, which the -dev packages bring).
  find_program(PKG_CONFIG_EXECUTABLE NAMES ${VARNIX_CROSS_TRIPLET}-pkg-config)
endif()

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VARNIX_CROSS_EMULATOR NAMES qemu-${VARNIX_CROSS_QEMU}-static qemu-${VARNIX_CROSS_QEMU})
  if(VARNIX_CROSS_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNIX_CROSS_EMULATOR})
    if(CMAKE_SYSROOT)
      list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -L ${CMAKE_SYSROOT})
    endif()
  endif()
endif()
