# celdo_sources_for_system(VAR FILES...): FILES without those meant for
# another operating system: *_win.cpp (and *_win_test.cpp) builds only for
# Windows, *_posix.cpp (and *_posix_test.cpp) only elsewhere, so a folder can
# hold both versions of a function.
function(celdo_sources_for_system var)
  set(kept "")
  foreach(file IN LISTS ARGN)
    if(file MATCHES "_win(_test)?\\.cpp$" AND NOT WIN32)
      continue()
    elseif(file MATCHES "_posix(_test)?\\.cpp$" AND WIN32)
      continue()
    endif()
    list(APPEND kept ${file})
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# celdo_library(NAME [DEPS ...] [EXCLUDE file.cpp ...]): a static library from
# every .cpp in the current folder meant for this system, except the EXCLUDE
# ones (which the folder adds itself when it wants them), with src/ on the
# include path and the warning set applied.
function(celdo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  celdo_sources_for_system(sources ${sources})
  foreach(file IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(NOT sources)
    # A layer that has only headers so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE base ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC base ${ARG_DEPS} PRIVATE celdo_warnings)
endfunction()

# celdo_tests(NAME [DEPS ...]): one GoogleTest executable from every
# *_test.cpp in the current folder, registered test by test with CTest and
# labelled with the library it tests (NAME without "_tests"), so that
# `ctest -L zip` runs one library's tests.
function(celdo_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  celdo_sources_for_system(sources ${sources})
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} testsupport GTest::gtest_main GTest::gmock celdo_warnings)
  target_compile_definitions(${name} PRIVATE
    CELDO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CELDO_BINARY="$<TARGET_FILE:celdo>")
  string(REGEX REPLACE "_tests$" "" label ${name})
  if(CMAKE_CROSSCOMPILING)
    # Listing the tests means running the executable under the emulator:
    # done by ctest rather than by every build, and with room for Wine's
    # first start, which sets up its prefix.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 PROPERTIES TIMEOUT 300 LABELS ${label})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${label})
  endif()
endfunction()
