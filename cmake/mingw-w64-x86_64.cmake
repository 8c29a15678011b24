# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (GCC 12, posix
# thread model, so std::thread and std::mutex work), linking everything
# statically so that the .exe needs only Windows' own DLLs.
#
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCELDO_WINDOWS_DEPS=/opt/celdo-windows-deps/current ...
#
# CELDO_WINDOWS_DEPS is the prefix that scripts/windows-deps.sh fills with the
# libraries Debian does not ship for MinGW; it defaults to the environment
# variable of the same name, then to /opt/celdo-windows-deps/current.
# Packages: g++-mingw-w64-x86-64-posix, libz-mingw-w64-dev, wine64.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CELDO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CELDO_MINGW_SYSROOT /usr/${CELDO_MINGW_TRIPLE})

set(CMAKE_C_COMPILER ${CELDO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CELDO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CELDO_MINGW_TRIPLE}-windres)
# CMake cannot work out the binutils prefix from a "-posix" compiler name.
set(CMAKE_AR ${CELDO_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${CELDO_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Where the cross-built libraries are. The toolchain file is read again for
# every try_compile, where only the variables listed below are passed on.
include(${CMAKE_CURRENT_LIST_DIR}/DepsPrefix.cmake)
celdo_deps_prefix(CELDO_WINDOWS_DEPS /opt/celdo-windows-deps/current
                  "Prefix with the libraries cross-built by scripts/windows-deps.sh")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CELDO_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH ${CELDO_WINDOWS_DEPS} ${CELDO_MINGW_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only (see that file for why it is a rules override).
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-static.cmake)
set(BUILD_SHARED_LIBS OFF CACHE BOOL "")

# pkg-config must see the Windows .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR}
    "${CELDO_WINDOWS_DEPS}/lib/pkgconfig:${CELDO_MINGW_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The C++ runtime, libgcc and winpthread go into the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Tests and generators run under Wine: Debian's wine64 package installs
# /usr/lib/wine/wine64 (the wine package adds /usr/bin/wine), through
# scripts/wine-run.sh, which turns Wine's err channel on and tries a run again
# only when Wine's loader itself failed. The prefix is kept out of $HOME and
# is one per build tree, so that two clones testing at once do not share, and
# stop, each other's Wine server; WINEPREFIX at configure time overrides it.
find_program(CELDO_WINE NAMES wine64 wine
             PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(CELDO_WINE)
  if(DEFINED ENV{WINEPREFIX})
    set(CELDO_WINEPREFIX "$ENV{WINEPREFIX}")
  else()
    set(CELDO_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
  endif()
  set(CELDO_WINE_ENVIRONMENT env WINEPREFIX=${CELDO_WINEPREFIX} WINEDEBUG=-all,err+all)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CELDO_WINE_ENVIRONMENT} bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ${CELDO_WINE})
endif()
