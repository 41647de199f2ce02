# ORVEX-IO.dll: the Windows product, cross-built with mingw-w64 for 32-bit Windows (i686,
# cmake/mingw-i686.cmake) or for x64 (cmake/mingw-x86_64.cmake). Included by the top-level
# CMakeLists.txt when WIN32, after the orvex-io target is defined.
#
# The DLL exports exactly the calls of include/orvex-io.h under their plain names and depends on
# system DLLs only: libgcc, libstdc++ and winpthread are linked in statically. Next to it the
# build leaves the import library ORVEX-IO.lib and a copy of the header, in <build>/dist.

option(ORVEX_BUILD_WINDOWS_TESTS "Build the stand-in driver, its host and the Windows tests" ON)

set(ORVEX_DIST_DIR ${PROJECT_BINARY_DIR}/dist)
set(ORVEX_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

# windows/ORVEX-IO.def lists the i686 __stdcall symbols, decorated with their argument bytes
# (name@bytes), which the link checks against the code. x64 has one calling convention and no
# decoration: its .def is the same list with the decorations cut off.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ORVEX_WIN64 ON)
  set(ORVEX_DEF_FILE ${PROJECT_BINARY_DIR}/ORVEX-IO.def)
  file(READ ${PROJECT_SOURCE_DIR}/windows/ORVEX-IO.def ORVEX_DEF_TEXT)
  string(REGEX REPLACE "@[0-9]+" "" ORVEX_DEF_TEXT "${ORVEX_DEF_TEXT}")
  string(REGEX REPLACE "^(;[^\n]*\n)+" "; The exports of ORVEX-IO.dll for x64: every call of include/orvex-io.h.\n"
         ORVEX_DEF_TEXT "${ORVEX_DEF_TEXT}")
  file(CONFIGURE OUTPUT ${ORVEX_DEF_FILE} CONTENT "${ORVEX_DEF_TEXT}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/windows/ORVEX-IO.def)
  set(ORVEX_KILL_AT)
else()
  set(ORVEX_WIN64 OFF)
  set(ORVEX_DEF_FILE ${PROJECT_SOURCE_DIR}/windows/ORVEX-IO.def)
  set(ORVEX_KILL_AT --kill-at)
endif()

target_sources(orvex-io PRIVATE ${ORVEX_DEF_FILE})
target_link_options(orvex-io PRIVATE ${ORVEX_STATIC_RUNTIME} $<$<BOOL:${ORVEX_KILL_AT}>:-Wl,--kill-at>)
# The linker's own import library would name the plain symbols, which i686 __stdcall callers do
# not reference; the shipped one comes from dlltool (--kill-at on i686: decorated symbols, plain
# import names).
set_target_properties(orvex-io PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${ORVEX_DIST_DIR} ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/ld-implib
  LINK_DEPENDS ${ORVEX_DEF_FILE})
find_program(ORVEX_DLLTOOL NAMES ${ORVEX_MINGW_PREFIX}-dlltool REQUIRED)
set(ORVEX_IMPORT_LIBRARY ${ORVEX_DIST_DIR}/ORVEX-IO.lib)

# The export and import check runs after every link: a DLL with a missing, extra or decorated
# export, or a dependency on a non-system DLL, fails the build.
find_program(ORVEX_OBJDUMP NAMES ${ORVEX_MINGW_PREFIX}-objdump REQUIRED)
find_program(ORVEX_OBJCOPY NAMES ${ORVEX_MINGW_PREFIX}-objcopy REQUIRED)
find_program(ORVEX_WINDRES NAMES ${ORVEX_MINGW_PREFIX}-windres REQUIRED)

# Every shipped binary carries the version resource of the project's version (what Explorer's
# properties show) and leaves the build stripped, its debug information in <build>/dist/debug
# beside a .gnu_debuglink; check-dll.sh then checks the file as shipped. KIND is the check's
# option: "" (the real DLL), --simulated or --program.
enable_language(RC)
set(ORVEX_DEBUG_DIR ${ORVEX_DIST_DIR}/debug)
function(orvex_shipped target description kind)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(ORVEX_RC_FILETYPE VFT_APP)
    set(suffix .exe)
  else()
    set(ORVEX_RC_FILETYPE VFT_DLL)
    set(suffix .dll)
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(ORVEX_RC_DESCRIPTION "${description}")
  set(ORVEX_RC_INTERNAL ${name})
  set(ORVEX_RC_FILENAME ${name}${suffix})
  set(rc ${PROJECT_BINARY_DIR}/version/${name}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${PROJECT_SOURCE_DIR}/windows/split-debug.sh ${ORVEX_OBJCOPY} $<TARGET_FILE:${target}>
            ${ORVEX_DEBUG_DIR}
    COMMAND ${PROJECT_SOURCE_DIR}/windows/check-dll.sh ${ORVEX_OBJDUMP} $<TARGET_FILE:${target}>
            ${PROJECT_SOURCE_DIR}/include/orvex-io.h ${kind}
    BYPRODUCTS ${ORVEX_DEBUG_DIR}/${name}${suffix}.debug
    VERBATIM)
endfunction()

add_custom_command(TARGET orvex-io POST_BUILD
  COMMAND ${ORVEX_DLLTOOL} --input-def ${ORVEX_DEF_FILE} --dllname ORVEX-IO.dll ${ORVEX_KILL_AT}
          --output-lib ${ORVEX_IMPORT_LIBRARY}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/include/orvex-io.h ${ORVEX_DIST_DIR}/
  BYPRODUCTS ${ORVEX_IMPORT_LIBRARY}
  VERBATIM)
orvex_shipped(orvex-io "ORVEX-IO function library for ORVEX PCI data-acquisition cards" "")

# What an application links: the import library and the DLL beside it.
add_library(orvex-io-dll INTERFACE)
target_include_directories(orvex-io-dll INTERFACE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(orvex-io-dll INTERFACE ${ORVEX_IMPORT_LIBRARY})
add_dependencies(orvex-io-dll orvex-io)

# CLI11 and nlohmann/json (header-only, Debian's packages) for orvex.exe: a directory of the
# build tree that holds only links to their headers, so the cross build never sees the rest of
# the host's headers.
find_path(ORVEX_CLI11_HEADERS CLI.hpp PATHS /usr/include/CLI NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(ORVEX_JSON_HEADERS json.hpp PATHS /usr/include/nlohmann NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(ORVEX_BUILD_TOOLS AND NOT (ORVEX_CLI11_HEADERS AND ORVEX_JSON_HEADERS))
  message(FATAL_ERROR "CLI11's and nlohmann/json's headers (Debian's libcli11-dev, "
                      "nlohmann-json3-dev) are needed for orvex.exe")
endif()
set(ORVEX_HOST_HEADERS_INCLUDE ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ORVEX_HOST_HEADERS_INCLUDE})
file(CREATE_LINK ${ORVEX_CLI11_HEADERS} ${ORVEX_HOST_HEADERS_INCLUDE}/CLI SYMBOLIC)
file(CREATE_LINK ${ORVEX_JSON_HEADERS} ${ORVEX_HOST_HEADERS_INCLUDE}/nlohmann SYMBOLIC)

if(ORVEX_BUILD_WINDOWS_TESTS)
  add_subdirectory(windows)
endif()
