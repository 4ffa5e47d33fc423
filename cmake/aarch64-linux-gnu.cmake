# Cross-building for arm64 on a Debian amd64 machine (crossbuild-essential-arm64,
# libgtest-dev:arm64, qemu-user): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries and packages of the arm64 side of a multiarch system.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The tests run (and are listed) under user-mode emulation, with the arm64
# C library as the root of the program's library paths.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
