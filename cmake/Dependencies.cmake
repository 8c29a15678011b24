# System libraries, all from Debian packages (scripts/setup.sh installs them);
# for Windows, from the prefix scripts/windows-deps.sh fills (the toolchain
# file points pkg-config there).
if(CELDO_STATIC)
  # Debian ships the .a files of most libraries; scripts/static-deps.sh builds
  # the others (libzip, ISA-L, fmt) into a prefix that is searched first
  # (for aarch64, scripts/aarch64-deps.sh; the toolchain file names it).
  # pkg-config --static adds each library's own dependencies, and only .a
  # files are taken, so that the link cannot fall back to a .so.
  include(${CMAKE_CURRENT_LIST_DIR}/DepsPrefix.cmake)
  celdo_deps_prefix(CELDO_STATIC_DEPS /opt/celdo-static-deps/current
                    "Prefix with the libraries built by scripts/static-deps.sh")
  if(NOT EXISTS ${CELDO_STATIC_DEPS}/lib/libzip.a)
    message(FATAL_ERROR "no libzip.a in ${CELDO_STATIC_DEPS}: run scripts/static-deps.sh "
                        "(scripts/aarch64-deps.sh for linux-aarch64) as root first")
  endif()
  # The library paths found below are cached: a build tree that met another
  # prefix (static-deps.sh builds a new one when a version changes) would go
  # on linking the old one's.
  file(REAL_PATH ${CELDO_STATIC_DEPS} real_static_deps)
  if(DEFINED CACHE{CELDO_STATIC_DEPS_USED} AND NOT CELDO_STATIC_DEPS_USED STREQUAL real_static_deps)
    message(FATAL_ERROR "this build tree was configured against ${CELDO_STATIC_DEPS_USED}, not "
                        "${real_static_deps}: configure again with --fresh")
  endif()
  set(CELDO_STATIC_DEPS_USED ${real_static_deps} CACHE INTERNAL "")
  list(PREPEND CMAKE_PREFIX_PATH ${CELDO_STATIC_DEPS})
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  set(PKG_CONFIG_ARGN --static)
  add_link_options(-static)
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
if(NOT WIN32)
  # Neither exists for Windows: ISA-L's assembly needs a Windows object
  # format (the streaming inflate falls back to zlib), and the terminal UI
  # draws on the Windows console itself.
  pkg_check_modules(LIBISAL REQUIRED IMPORTED_TARGET libisal)
  pkg_check_modules(NCURSESW REQUIRED IMPORTED_TARGET ncursesw)
endif()
set(CELDO_HAVE_ISAL ${LIBISAL_FOUND})
find_package(pugixml REQUIRED)
if(CELDO_STATIC)
  # Debian's pugixml package points its main target at the shared library.
  set_target_properties(pugixml::pugixml PROPERTIES INTERFACE_LINK_LIBRARIES pugixml::static)
endif()
find_package(fmt REQUIRED)
find_package(Threads REQUIRED)
# Boost's flat hash map is header-only, so every build, the cross builds
# too, uses Debian's headers (libboost1.81-dev). They are reached through a
# folder of the build tree holding only boost/, as a cross build must never
# see the rest of the host's /usr/include.
find_path(CELDO_BOOST_HOST_INCLUDE boost/unordered/unordered_flat_map.hpp PATHS /usr/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT CELDO_BOOST_HOST_INCLUDE)
  message(FATAL_ERROR "no boost/unordered/unordered_flat_map.hpp: install libboost1.81-dev")
endif()
file(READ ${CELDO_BOOST_HOST_INCLUDE}/boost/version.hpp boost_version_header)
string(REGEX MATCH "define BOOST_VERSION ([0-9]+)" _ "${boost_version_header}")
if(CMAKE_MATCH_1 LESS 108100)
  message(FATAL_ERROR "Boost ${CMAKE_MATCH_1} in ${CELDO_BOOST_HOST_INCLUDE} is older than 1.81")
endif()
set(CELDO_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${CELDO_BOOST_INCLUDE})
file(CREATE_LINK ${CELDO_BOOST_HOST_INCLUDE}/boost ${CELDO_BOOST_INCLUDE}/boost SYMBOLIC)
