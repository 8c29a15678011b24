# Drops from list `var` the sources of the other operating system: *_win.cpp
# builds only for Windows, *_posix.cpp (and *_posix_test.cpp) everywhere else.
function(celdo_filter_os_sources var)
  if(WIN32)
    list(FILTER ${var} EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER ${var} EXCLUDE REGEX "_win(_test)?\\.cpp$")
  endif()
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

# celdo_library(NAME [DEPS ...]): a static library from every .cpp in the
# current folder, with src/ on the include path and the warning set applied.
function(celdo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  celdo_filter_os_sources(sources)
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
# *_test.cpp in the current folder, registered test by test with CTest.
function(celdo_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  celdo_filter_os_sources(sources)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} testsupport GTest::gtest_main GTest::gmock celdo_warnings)
  target_compile_definitions(${name} PRIVATE
    CELDO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CELDO_BINARY="$<TARGET_FILE:celdo>")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
