# `cmake --install`: the library, the three headers and the CMake package (find_package(ORVEX-IO),
# target ORVEX-IO::ORVEX-IO, with a version file), on Linux also the pkg-config file ORVEX-IO.pc.
# The Windows build installs the same package into its tree (bin/ORVEX-IO.dll with the import
# library lib/ORVEX-IO.lib), which the zip and the installer carry (cmake/package-win32.cmake).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/orvex-io.h ${PROJECT_SOURCE_DIR}/include/orvex-io-status.h
              ${PROJECT_SOURCE_DIR}/include/orvex-io-catalog.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
set(ORVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ORVEX-IO)

if(WIN32)
  # The import library is dlltool's (see cmake/win32.cmake), not the linker's.
  install(FILES $<TARGET_FILE:orvex-io> DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${ORVEX_IMPORT_LIBRARY} ${ORVEX_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(ORVEX_PKG_PROPERTIES
      "IMPORTED_LOCATION \"\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_BINDIR}/ORVEX-IO.dll\"
    IMPORTED_IMPLIB \"\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_LIBDIR}/ORVEX-IO.lib\"")
else()
  install(TARGETS orvex-io LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(ORVEX_PKG_PROPERTIES
      "IMPORTED_LOCATION \"\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_LIBDIR}/libORVEX-IO.so.${PROJECT_VERSION}\"
    IMPORTED_SONAME \"libORVEX-IO.so.${PROJECT_VERSION_MAJOR}\"")
  # Relocatable too: the prefix is found from the file's own folder.
  file(RELATIVE_PATH ORVEX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/ORVEX-IO.pc.in ${PROJECT_BINARY_DIR}/ORVEX-IO.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/ORVEX-IO.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ORVEX-IOConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ORVEX-IOConfig.cmake INSTALL_DESTINATION ${ORVEX_CMAKE_DIR})
# Same major version, and the same pointer size: a 64-bit consumer cannot load the 32-bit DLL.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ORVEX-IOConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ORVEX-IOConfig.cmake ${PROJECT_BINARY_DIR}/ORVEX-IOConfigVersion.cmake
        DESTINATION ${ORVEX_CMAKE_DIR})
