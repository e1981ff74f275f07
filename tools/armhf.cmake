# Cross build for the board's ABI (32-bit ARM, hard float) with Debian's
# cross compiler and the armhf development packages. The host-simulation
# build's tests run under qemu-arm through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# The armhf libraries of the package archive (libc6:armhf and the -dev
# packages) are where qemu-arm looks by default; the cross toolchain's own
# copy under /usr/arm-linux-gnueabihf crashes threaded programs there.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# g++ notes that the ARM calling convention of some std:: types changed in
# GCC 7.1; the whole program is built with one compiler, so it does not apply.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
