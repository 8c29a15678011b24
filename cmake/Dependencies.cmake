# System libraries, all from Debian packages (scripts/setup.sh installs them);
# for Windows, from the prefix scripts/windows-deps.sh fills (the toolchain
# file points pkg-config there).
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
find_package(fmt REQUIRED)
find_package(Threads REQUIRED)
