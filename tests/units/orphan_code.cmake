# A control code added to core/control_codes.h without a layout must not compile: copies the
# core headers into WORK, appends a code to the list there and compiles layouts.h alone. Passes
# when the compiler refuses, for that code.
#   cmake -DSOURCE=<repository> -DWORK=<dir> -DCXX=<compiler> -P orphan_code.cmake
file(REMOVE_RECURSE ${WORK})
file(GLOB headers ${SOURCE}/src/core/*.h)
file(COPY ${headers} DESTINATION ${WORK}/core)
file(READ ${WORK}/core/control_codes.h codes)
string(REPLACE "#define ORVEX_CONTROL_CODES(X)"
       "#define ORVEX_CONTROL_CODES(X) ORVEX_LISTED_CODES(X) X(orphan, 0xADC0FFFC, 10)\n#define ORVEX_LISTED_CODES(X)"
       edited "${codes}")
if(edited STREQUAL codes)
  message(FATAL_ERROR "control_codes.h no longer defines ORVEX_CONTROL_CODES(X)")
endif()
file(WRITE ${WORK}/core/control_codes.h "${edited}")
file(WRITE ${WORK}/probe.cpp "#include \"core/layouts.h\"\n")
execute_process(
  COMMAND ${CXX} -std=c++20 -fsyntax-only -I${WORK} -I${SOURCE}/include ${WORK}/probe.cpp
  RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
if(result EQUAL 0)
  message(FATAL_ERROR "a control code without a layout compiled")
endif()
if(NOT errors MATCHES "control code orphan: no layout of its length")
  message(FATAL_ERROR "the compiler refused the code, but not for its layout:\n${errors}")
endif()
