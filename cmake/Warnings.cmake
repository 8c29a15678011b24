# celdo_warnings: an interface target that every celdo target links to get the
# project's warning set (and -Werror when CELDO_WERROR is on).
add_library(celdo_warnings INTERFACE)
target_compile_options(celdo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
if(CELDO_WERROR)
  target_compile_options(celdo_warnings INTERFACE -Werror)
endif()
