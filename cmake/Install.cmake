# The installed tree: the program, its manual page, completion scripts for the
# shells Debian ships and the documents, laid out as Debian packages do, and
# the Debian package made from it (cpack -G DEB).
include(GNUInstallDirs)

# A manual page and completion scripts for Unix shells mean nothing on
# Windows, and making them there would run the .exe under Wine in every build.
if(NOT WIN32)
  # The pages and scripts are the built program's own output, so they always
  # describe the command table it was built with. They are written under
  # share/ in the build tree in the same places they are installed to.
  set(CELDO_SHARE_DIR ${PROJECT_BINARY_DIR}/share)
  # Each entry: the file below share/, then the words celdo is run with.
  set(celdo_generated
    "man/man1/celdo.1 __manpage"
    "bash-completion/completions/celdo completion bash"
    "zsh/vendor-completions/_celdo completion zsh"
    "fish/vendor_completions.d/celdo.fish completion fish")
  set(celdo_generated_files "")
  # A cross-built celdo (linux-aarch64) runs under the toolchain's emulator.
  set(emulator "")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" emulator)
  endif()
  foreach(entry IN LISTS celdo_generated)
    separate_arguments(entry UNIX_COMMAND "${entry}")
    list(POP_FRONT entry relative)
    set(output ${CELDO_SHARE_DIR}/${relative})
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:celdo> "-DEMULATOR=${emulator}" "-DARGS=${entry}"
              -DOUTPUT=${output} -P ${PROJECT_SOURCE_DIR}/cmake/WriteOutput.cmake
      DEPENDS celdo ${PROJECT_SOURCE_DIR}/cmake/WriteOutput.cmake
      COMMENT "Writing share/${relative}"
      VERBATIM)
    get_filename_component(folder ${relative} DIRECTORY)
    install(FILES ${output} DESTINATION ${CMAKE_INSTALL_DATADIR}/${folder})
    list(APPEND celdo_generated_files ${output})
  endforeach()
  add_custom_target(celdo_share ALL DEPENDS ${celdo_generated_files})
endif()

install(TARGETS celdo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME celdo)
set(CPACK_PACKAGE_VENDOR "celdo developers")
set(CPACK_PACKAGE_CONTACT "celdo developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line tool for spreadsheet workbooks")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Lists the sheets of Office Open XML workbooks (.xlsx, .xlsm, .xltx, .xltm, .xlam) or prints one as CSV, "
  "shows them in a terminal viewer, compares two workbooks cell by cell, and searches and replaces with "
  "regular expressions.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Depends: is worked out by dpkg-shlibdeps from the libraries the binary links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
