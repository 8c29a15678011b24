# cmake -DPROGRAM=... [-DEMULATOR=qemu|-L|root] -DARGS=a;b -DOUTPUT=file -P WriteOutput.cmake
# Runs the program (through EMULATOR, its words joined by |, when set) and
# keeps its standard output in the file; a failing run leaves no file behind,
# so the next build tries again.
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGS} OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${PROGRAM} ${ARGS} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
