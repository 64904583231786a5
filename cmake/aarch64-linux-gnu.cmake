# Cross build for linux/arm64 on an amd64 Debian machine.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Debian's multiarch layout is the sysroot: the arm64 libraries and their
# pkg-config files live in /usr/lib/aarch64-linux-gnu beside the amd64 ones
# (scripts/setup --arm64 installs them). Programs that run during the build
# (protoc and the gRPC stub generator) stay the amd64 ones; Debian requires
# the same version for both architectures, so the generated code matches the
# arm64 libprotobuf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries and headers of the target only; build-time programs of the host.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config of the target architecture (its own search path, static
# closures included).
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

# ctest and test discovery run the arm64 test programs under user-mode
# emulation. The emulator finds the arm64 dynamic loader and libraries where
# the :arm64 packages put them (/lib/ld-linux-aarch64.so.1 and the multiarch
# directories). No -L /usr/aarch64-linux-gnu: that loader comes from the
# cross-compiler's own C library package, a different build from the
# libc6:arm64 the other libraries load beside it, and a program with that
# mix hangs in its first pthread_create.
find_program(NIMBO_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(NIMBO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NIMBO_QEMU_AARCH64})
endif()
