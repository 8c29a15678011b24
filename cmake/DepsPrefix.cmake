# celdo_deps_prefix(VAR DEFAULT DOC): the prefix a scripts/*-deps.sh filled,
# from the cache or -D, else the environment variable of the same name, else
# DEFAULT (that script's root's "current" link); cached as VAR.
macro(celdo_deps_prefix var default doc)
  if(NOT ${var})
    if(DEFINED ENV{${var}})
      set(${var} "$ENV{${var}}")
    else()
      set(${var} ${default})
    endif()
  endif()
  set(${var} "${${var}}" CACHE PATH "${doc}")
endmacro()
