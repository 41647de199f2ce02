# Runs PROGRAM (a list: the program and its arguments) in the current directory and compares
# what it prints with the file EXPECTED; WHAT names the text for the failure message, UPDATE the
# build target that rewrites it (for generated files). With STDERR the program's standard error
# is part of what is compared (it comes first: nothing there is written to a buffer).
if(STDERR)
  execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  set(err "")
else()
  execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${WHAT}: the program exited with ${rc}\n${err}${out}")
endif()
file(READ ${EXPECTED} expected)
if(NOT out STREQUAL expected)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/actual.txt "${out}")
  set(hint "")
  if(DEFINED UPDATE)
    set(hint "\nRegenerate it: cmake --build --preset default --target ${UPDATE}")
  endif()
  execute_process(COMMAND diff -u ${EXPECTED} ${CMAKE_CURRENT_BINARY_DIR}/actual.txt
                  OUTPUT_VARIABLE difference)
  message(FATAL_ERROR "${WHAT}: the program's output differs from the text (- text, + output):\n"
                      "${difference}${hint}")
endif()
