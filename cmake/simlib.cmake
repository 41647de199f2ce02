# The simulated library: the library's own sources over the in-process platform backend, the
# simulated card drivers and their loader (sim/library/) linked in. It exports exactly the calls
# of include/orvex-io.h, like the real library, so an application swaps one for the other without
# a rebuild: libORVEX-IO-sim.so on Linux, ORVEX-IO-sim.dll on Windows. Besides, it exports the
# one call of include/orvex-io-sim.h (SIM_DescribeCard), which a program looks up at run time.
# At load it installs the cards of its configuration file (or one card of every type) and reads
# nothing else.
#
# The real ORVEX-IO.dll is built from src/ with the Win32 backend only; check-dll.sh proves that
# it carries nothing of this.

file(GLOB ORVEX_SIM_DRIVER_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sim/*.cpp)
file(GLOB ORVEX_SIM_LOADER_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sim/library/*.cpp)
file(GLOB ORVEX_SIM_BACKEND_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/sim/*.cpp)

add_library(orvex-io-sim SHARED ${ORVEX_CORE_SOURCES} ${ORVEX_SIM_BACKEND_SOURCES}
  ${ORVEX_SIM_DRIVER_SOURCES} ${ORVEX_SIM_LOADER_SOURCES})
target_include_directories(orvex-io-sim PUBLIC ${PROJECT_SOURCE_DIR}/include
  PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/sys)
target_include_directories(orvex-io-sim SYSTEM PRIVATE ${ORVEX_TOMLPP_INCLUDE_DIR})
# ORVEX_SIM_API empty: the simulator's host interface stays inside this library.
target_compile_definitions(orvex-io-sim PRIVATE ORVEX_IO_BUILD ORVEX_SIM_API=)
target_link_libraries(orvex-io-sim PRIVATE orvex_warnings)
set_target_properties(orvex-io-sim PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

if(WIN32)
  # The library's .def with the simulated library's own call added (decorated like the rest on
  # i686, where it takes 16 bytes of arguments).
  set(ORVEX_SIM_DEF_FILE ${PROJECT_BINARY_DIR}/ORVEX-IO-sim.def)
  file(READ ${ORVEX_DEF_FILE} ORVEX_SIM_DEF_TEXT)
  if(ORVEX_WIN64)
    string(APPEND ORVEX_SIM_DEF_TEXT "  SIM_DescribeCard\n")
  else()
    string(APPEND ORVEX_SIM_DEF_TEXT "  SIM_DescribeCard@16\n")
  endif()
  file(CONFIGURE OUTPUT ${ORVEX_SIM_DEF_FILE} CONTENT "${ORVEX_SIM_DEF_TEXT}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVEX_DEF_FILE})
  target_sources(orvex-io-sim PRIVATE ${ORVEX_SIM_DEF_FILE})
  target_link_options(orvex-io-sim PRIVATE ${ORVEX_STATIC_RUNTIME}
                      $<$<BOOL:${ORVEX_KILL_AT}>:-Wl,--kill-at>)
  set_target_properties(orvex-io-sim PROPERTIES PREFIX "" OUTPUT_NAME "ORVEX-IO-sim"
    RUNTIME_OUTPUT_DIRECTORY ${ORVEX_DIST_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/ld-implib-sim LINK_DEPENDS ${ORVEX_SIM_DEF_FILE})
  orvex_shipped(orvex-io-sim "ORVEX-IO function library over simulated cards" --simulated)
else()
  target_link_libraries(orvex-io-sim PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  set_target_properties(orvex-io-sim PROPERTIES OUTPUT_NAME "ORVEX-IO-sim")
endif()

if(NOT WIN32)
  # Exactly the headers' calls: a version script also keeps the standard library's template
  # instances (vague linkage) out of the dynamic symbol table.
  file(READ ${PROJECT_SOURCE_DIR}/include/orvex-io.h ORVEX_HEADER_TEXT)
  file(READ ${PROJECT_SOURCE_DIR}/include/orvex-io-sim.h ORVEX_SIM_HEADER_TEXT)
  string(APPEND ORVEX_HEADER_TEXT "${ORVEX_SIM_HEADER_TEXT}")
  string(REGEX MATCHALL "ORVEX_CALL [A-Za-z][A-Za-z0-9_]*\\(" ORVEX_CALLS "${ORVEX_HEADER_TEXT}")
  list(TRANSFORM ORVEX_CALLS REPLACE "ORVEX_CALL ([A-Za-z0-9_]+)\\(" "\\1")
  list(LENGTH ORVEX_CALLS ORVEX_CALL_COUNT)
  string(JOIN "; " ORVEX_CALL_LIST ${ORVEX_CALLS})
  set(ORVEX_SIM_VERSION_SCRIPT ${PROJECT_BINARY_DIR}/orvex-io-sim.map)
  file(CONFIGURE OUTPUT ${ORVEX_SIM_VERSION_SCRIPT}
       CONTENT "{\n  global: @ORVEX_CALL_LIST@;\n  local: *;\n};\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/include/orvex-io.h ${PROJECT_SOURCE_DIR}/include/orvex-io-sim.h)
  target_link_options(orvex-io-sim PRIVATE -Wl,--version-script=${ORVEX_SIM_VERSION_SCRIPT})
  set_target_properties(orvex-io-sim PROPERTIES LINK_DEPENDS ${ORVEX_SIM_VERSION_SCRIPT})
endif()
