# celdo_warnings: an interface target that every celdo target links to get the
# project's warning set (and -Werror when CELDO_WERROR is on).
add_library(celdo_warnings INTERFACE)
target_compile_options(celdo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
# GCC 12 at -O3 reports impossible overlaps inside std::string concatenation
# (GCC bug 105329); the warning says nothing about our code there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(celdo_warnings INTERFACE -Wno-restrict)
endif()
if(CELDO_WERROR)
  target_compile_options(celdo_warnings INTERFACE -Werror)
endif()
