# 32-bit ARM, hard float (Debian armhf): 32-bit size_t, long and pointers.
# crossbuild-essential-armhf, qemu-user-static.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(VARNIX_CROSS_TRIPLET arm-linux-gnueabihf)
set(VARNIX_CROSS_QEMU arm)
# GCC notes at every C++ function that passes a std::initializer_list or
# grows a std::vector that the ARM argument passing of these changed in GCC
# 7.1; nothing here is linked with C++ code of such old compilers.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
