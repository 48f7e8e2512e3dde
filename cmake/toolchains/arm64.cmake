# 64-bit ARM (Debian arm64): crossbuild-essential-arm64, qemu-user-static.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VARNIX_CROSS_TRIPLET aarch64-linux-gnu)
set(VARNIX_CROSS_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
