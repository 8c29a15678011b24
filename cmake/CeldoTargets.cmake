# celdo_library(NAME [DEPS ...]): a static library from every .cpp in the
# current folder, with src/ on the include path and the warning set applied.
function(celdo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # *_win.cpp holds Windows-only code and *_posix.cpp its counterpart elsewhere.
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
  endif()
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
