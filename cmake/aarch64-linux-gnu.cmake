# Cross-compiles for 64-bit ARM Linux with Debian's aarch64-linux-gnu GCC 12,
# linking everything statically (the linux-aarch64 preset sets CELDO_STATIC),
# so that celdo and its tests run on any aarch64 Linux, and here under
# qemu-aarch64-static with no binfmt registration and no aarch64 root.
#
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DCELDO_STATIC=ON -DCELDO_AARCH64_DEPS=/opt/celdo-aarch64-deps/current ...
#
# The libraries come from two places: Debian's :arm64 -dev packages (their .a
# files, in /usr/lib/aarch64-linux-gnu, which the cross compiler searches
# after its own glibc) and CELDO_AARCH64_DEPS, the prefix scripts/aarch64-deps.sh
# fills with those whose -dev package ships no .a file. CELDO_AARCH64_DEPS
# defaults to the environment variable of the same name, then to
# /opt/celdo-aarch64-deps/current.
# Packages: g++-aarch64-linux-gnu, qemu-user-static, and the :arm64 ones that
# scripts/setup.sh installs.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CELDO_AARCH64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${CELDO_AARCH64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CELDO_AARCH64_TRIPLE}-g++)
set(CMAKE_AR ${CELDO_AARCH64_TRIPLE}-gcc-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CELDO_AARCH64_TRIPLE}-gcc-ranlib CACHE FILEPATH "")
set(CMAKE_LIBRARY_ARCHITECTURE ${CELDO_AARCH64_TRIPLE})

# The toolchain file is read again for every try_compile, where only the
# variables listed below are passed on.
include(${CMAKE_CURRENT_LIST_DIR}/DepsPrefix.cmake)
celdo_deps_prefix(CELDO_AARCH64_DEPS /opt/celdo-aarch64-deps/current
                  "Prefix with the libraries cross-built by scripts/aarch64-deps.sh")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CELDO_AARCH64_DEPS)
# cmake/Dependencies.cmake takes the static build's own prefix from here.
set(CELDO_STATIC_DEPS "${CELDO_AARCH64_DEPS}" CACHE PATH "" FORCE)

# Headers and libraries only from the aarch64 places: the prefix, the cross
# compiler's glibc and Debian's multiarch folders below / (CMake looks in
# lib/aarch64-linux-gnu there, never in the x86-64 folders).
set(CMAKE_FIND_ROOT_PATH ${CELDO_AARCH64_DEPS} /usr/${CELDO_AARCH64_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(BUILD_SHARED_LIBS OFF CACHE BOOL "")

# pkg-config must see the aarch64 .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR}
    "${CELDO_AARCH64_DEPS}/lib/pkgconfig:/usr/lib/${CELDO_AARCH64_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests and generators run under qemu's user-mode emulator; every program is
# static, so it needs no aarch64 root (-L) for a loader or shared libraries.
find_program(CELDO_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 NO_CMAKE_FIND_ROOT_PATH)
if(CELDO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CELDO_QEMU_AARCH64})
endif()
