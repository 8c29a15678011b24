# Read through CMAKE_USER_MAKE_RULES_OVERRIDE by cmake/mingw-w64-x86_64.cmake,
# after CMake's Windows-GNU platform file, which would otherwise put ".dll.a"
# first: libz-mingw-w64-dev ships libz.dll.a beside libz.a, and find_library
# (also inside pkg_check_modules) would take the import library and tie the
# .exe to zlib1.dll. Windows' own import libraries (libkernel32.a ...) end in
# .a too.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
