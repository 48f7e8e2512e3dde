# 64-bit IBM Z (Debian s390x), big-endian. crossbuild-essential-s390x,
# qemu-user-static; the libraries usually from a sysroot:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x.cmake \
#         -DCMAKE_SYSROOT=/path/to/sysroot
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(VARNIX_CROSS_TRIPLET s390x-linux-gnu)
set(VARNIX_CROSS_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
