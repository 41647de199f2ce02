# What a Windows user receives, installed by `cmake --install` and packed by CPack: from the
# windows preset ORVEX-IO-<version>-win32.zip and the installer ORVEX-IO-<version>-win32.exe
# (NSIS), from the windows-x64 preset ORVEX-IO-<version>-win64.zip, the same tree:
#   bin/       ORVEX-IO.dll, orvex.exe, ORVEX-IO-sim.dll (the simulated library)
#   lib/       ORVEX-IO.lib, ORVEX-IO.def, cmake/ORVEX-IO/ (the CMake package)
#   include/   orvex-io.h, orvex-io-status.h, orvex-io-catalog.h, orvex-io-sim.h (the simulated
#              library's own call)
#   examples/  the C sources and the built programs, with the DLL beside them
#   python/    the orvexio package, its README and examples, the wheel of the build's kind
#              (with the DLLs inside) and the sdist
#   dotnet/    the OrvexIO assembly (built with Mono's compiler when it is there), its NuGet
#              package, its sources, README and examples
#   doc/       README.txt for Windows users, the guides (docs/*.md), html/ (the reference manual)
#   debug/     the debug files of the stripped binaries
# Included by the top-level CMakeLists.txt once every target exists.

# The DLL, its import library and .def, the headers and the CMake package: cmake/install.cmake.
install(FILES $<TARGET_FILE:orvex-io-sim> DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/include/orvex-io-sim.h DESTINATION include)
install(DIRECTORY ${ORVEX_DEBUG_DIR}/ DESTINATION debug)
if(ORVEX_BUILD_TOOLS)
  install(FILES $<TARGET_FILE:orvex> DESTINATION bin)
  set(example_sources)
  foreach(name ${ORVEX_EXAMPLES})
    list(APPEND example_sources ${PROJECT_SOURCE_DIR}/examples/${name}.c)
    install(FILES $<TARGET_FILE:example_${name}> DESTINATION examples)
  endforeach()
  # orvex-sim.toml: the examples' cards for the simulated DLL (an INT1 source among them).
  install(FILES ${example_sources} $<TARGET_FILE:orvex-io> ${PROJECT_SOURCE_DIR}/examples/orvex-sim.toml
          DESTINATION examples)
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/orvexio ${PROJECT_SOURCE_DIR}/python/examples
        DESTINATION python PATTERN __pycache__ EXCLUDE PATTERN "*.pyc" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/python/README.md DESTINATION python)
# The wheel of this build's kind (win32 or win_amd64) with both DLLs inside, and the sdist, in
# <build>/dist/python, built offline by Debian's python3-build (the installer also takes the x64
# build's wheel from there).
find_program(ORVEX_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(ORVEX_SYSTEM_PYTHON)
  execute_process(COMMAND ${ORVEX_SYSTEM_PYTHON} -c "import build, wheel, setuptools"
                  RESULT_VARIABLE ORVEX_PYTHON_BUILD_MISSING OUTPUT_QUIET ERROR_QUIET)
endif()
if(ORVEX_SYSTEM_PYTHON AND NOT ORVEX_PYTHON_BUILD_MISSING)
  if(ORVEX_WIN64)
    set(ORVEX_WHEEL_PLATFORM win_amd64)
  else()
    set(ORVEX_WHEEL_PLATFORM win32)
  endif()
  set(ORVEX_WHEEL_DIR ${ORVEX_DIST_DIR}/python)
  file(GLOB ORVEX_PYTHON_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/orvexio/*
       ${PROJECT_SOURCE_DIR}/python/examples/*)
  set(ORVEX_WHEEL_STAMP ${PROJECT_BINARY_DIR}/python-wheels.stamp)
  add_custom_command(OUTPUT ${ORVEX_WHEEL_STAMP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ORVEX_WHEEL_DIR}
    COMMAND ${ORVEX_SYSTEM_PYTHON} ${PROJECT_SOURCE_DIR}/python/tools/build_wheels.py
            ${ORVEX_WHEEL_DIR} --dlls ${ORVEX_DIST_DIR} --platform ${ORVEX_WHEEL_PLATFORM}
            --version ${ORVEX_VERSION_TEXT}
    COMMAND ${CMAKE_COMMAND} -E touch ${ORVEX_WHEEL_STAMP}
    DEPENDS orvex-io orvex-io-sim ${ORVEX_PYTHON_SOURCES} ${PROJECT_SOURCE_DIR}/python/pyproject.toml
            ${PROJECT_SOURCE_DIR}/python/README.md ${PROJECT_SOURCE_DIR}/python/tools/build_wheels.py
    VERBATIM)
  add_custom_target(orvex_python_wheels ALL DEPENDS ${ORVEX_WHEEL_STAMP})
  install(DIRECTORY ${ORVEX_WHEEL_DIR}/ DESTINATION python)
else()
  message(STATUS "Debian's python3-build, -wheel or -setuptools not found: no wheel in the package")
endif()

file(GLOB ORVEX_DOTNET_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/dotnet/OrvexIO/*.cs)
install(FILES ${ORVEX_DOTNET_SOURCES} DESTINATION dotnet/OrvexIO)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/dotnet/examples DESTINATION dotnet)
install(FILES ${PROJECT_SOURCE_DIR}/dotnet/README.md DESTINATION dotnet)
# The assembly for .NET Framework 4.x, as the bindings' suite builds it (scripts/suites/dotnet.sh).
find_program(ORVEX_MCS mcs)
if(ORVEX_MCS)
  set(ORVEX_DOTNET_ASSEMBLY ${PROJECT_BINARY_DIR}/dotnet/OrvexIO.dll)
  # With its XML documentation for the NuGet package (1591: not every member has a comment).
  add_custom_command(OUTPUT ${ORVEX_DOTNET_ASSEMBLY}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/dotnet
    COMMAND ${ORVEX_MCS} -target:library -warnaserror -nowarn:1591
            -doc:${PROJECT_BINARY_DIR}/dotnet/OrvexIO.xml -out:${ORVEX_DOTNET_ASSEMBLY}
            ${ORVEX_DOTNET_SOURCES}
    DEPENDS ${ORVEX_DOTNET_SOURCES} VERBATIM)
  add_custom_target(orvex_dotnet_assembly ALL DEPENDS ${ORVEX_DOTNET_ASSEMBLY})
  install(FILES ${ORVEX_DOTNET_ASSEMBLY} DESTINATION dotnet)
  # The NuGet package: this build's DLL under its runtime folder, and the x64 build's DLL too
  # when the 32-bit build comes after it (scripts/test-windows.sh builds x64 first).
  find_program(ORVEX_NUGET nuget)
  if(ORVEX_NUGET)
    # "none": a folder that holds no DLL.
    if(ORVEX_WIN64)
      set(ORVEX_NUGET_NATIVES none ${ORVEX_DIST_DIR})
    elseif(ORVEX_X64_DIST)
      set(ORVEX_NUGET_NATIVES ${ORVEX_DIST_DIR} ${ORVEX_X64_DIST})
    else()
      set(ORVEX_NUGET_NATIVES ${ORVEX_DIST_DIR} none)
    endif()
    set(ORVEX_NUGET_STAMP ${PROJECT_BINARY_DIR}/dotnet/nupkg.stamp)
    add_custom_command(OUTPUT ${ORVEX_NUGET_STAMP}
      COMMAND bash ${PROJECT_SOURCE_DIR}/dotnet/pack.sh ${PROJECT_BINARY_DIR}/dotnet
              ${ORVEX_NUGET_NATIVES}
      COMMAND ${CMAKE_COMMAND} -E touch ${ORVEX_NUGET_STAMP}
      DEPENDS ${ORVEX_DOTNET_ASSEMBLY} orvex-io ${PROJECT_SOURCE_DIR}/dotnet/pack.sh
              ${PROJECT_SOURCE_DIR}/dotnet/README.md VERBATIM)
    add_custom_target(orvex_dotnet_nupkg ALL DEPENDS ${ORVEX_NUGET_STAMP})
    install(DIRECTORY ${PROJECT_BINARY_DIR}/dotnet/ DESTINATION dotnet
            FILES_MATCHING PATTERN "*.nupkg" PATTERN home EXCLUDE PATTERN runtimes EXCLUDE)
  else()
    message(STATUS "nuget not found: no NuGet package in the package")
  endif()
else()
  message(STATUS "mcs (mono-mcs) not found: the package carries the C# sources only")
endif()

# The texts name the version; CR LF, as Notepad of any Windows expects.
set(VERSION ${PROJECT_VERSION})
foreach(text README.txt installer-notice.txt)
  configure_file(${PROJECT_SOURCE_DIR}/windows/${text} ${PROJECT_BINARY_DIR}/package/${text} @ONLY
                 NEWLINE_STYLE CRLF)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/package/README.txt DESTINATION doc)
file(GLOB ORVEX_DOC_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${ORVEX_DOC_PAGES} DESTINATION doc)

set(CPACK_PACKAGE_NAME ORVEX-IO)
set(CPACK_PACKAGE_VENDOR "ORVEX-IO project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ORVEX-IO function library for ORVEX PCI data-acquisition cards")
if(ORVEX_WIN64)
  set(CPACK_PACKAGE_FILE_NAME ORVEX-IO-${PROJECT_VERSION}-win64)
else()
  set(CPACK_PACKAGE_FILE_NAME ORVEX-IO-${PROJECT_VERSION}-win32)
endif()
set(CPACK_PACKAGE_INSTALL_DIRECTORY ORVEX-IO)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ORVEX-IO)
# One installer for both kinds of Windows, made by the 32-bit build (a 32-bit installer runs on
# both) with the x64 build's DLLs and tool inside (windows/installer-x64.nsh.in): ORVEX_X64_DIST
# names the x64 build's dist folder, which must be built before cpack runs.
set(ORVEX_X64_DIST "" CACHE PATH "The windows-x64 build's dist folder, for the installer")
if(ORVEX_WIN64)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR ZIP NSIS)
endif()
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The installer's first page: what it installs (the project names no licence of its own).
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_BINARY_DIR}/package/installer-notice.txt)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")  # without the x64 part: Program Files (x86) there
set(CPACK_NSIS_PACKAGE_NAME "ORVEX-IO ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "ORVEX-IO ${PROJECT_VERSION}")
set(CPACK_NSIS_MODIFY_PATH ON)  # a page that offers to add bin to PATH; silent installs do not
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_URL_INFO_ABOUT "")
set(CPACK_NSIS_MENU_LINKS "doc/README.txt" "Read me")
# The uninstaller would leave the vendor's key behind, empty: it goes with the product's key.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
    "DeleteRegKey SHCTX \\\"Software\\\\${CPACK_PACKAGE_VENDOR}\\\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}\\\"
  DeleteRegKey /ifempty SHCTX \\\"Software\\\\${CPACK_PACKAGE_VENDOR}\\\"")
if(NOT ORVEX_WIN64 AND ORVEX_X64_DIST)
  set(ORVEX_INSTALLER_X64 ${PROJECT_BINARY_DIR}/package/installer-x64.nsh)
  configure_file(${PROJECT_SOURCE_DIR}/windows/installer-x64.nsh.in ${ORVEX_INSTALLER_X64} @ONLY)
  # Included where the core section begins (the generator sets CPACK_NSIS_DEFINES itself),
  # before the macros are used there and in the uninstall section.
  set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "!include \\\"${ORVEX_INSTALLER_X64}\\\"")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")  # = $PROGRAMFILES on 32-bit Windows
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!insertmacro OrvexInstallX64")
  string(PREPEND CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro OrvexUninstallX64
  ")
endif()
include(CPack)
