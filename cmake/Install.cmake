include(CMakePackageConfigHelpers)

install(TARGETS plexcore66 EXPORT plexcore66Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/plexcore DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY zbhome/ DESTINATION ${CMAKE_INSTALL_DATADIR}/plexcore66
  PATTERN .keep EXCLUDE)
install(EXPORT plexcore66Targets NAMESPACE plexcore66::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plexcore66)

configure_package_config_file(cmake/plexcore66Config.cmake.in
  ${PROJECT_BINARY_DIR}/plexcore66Config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plexcore66)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/plexcore66ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/plexcore66Config.cmake
  ${PROJECT_BINARY_DIR}/plexcore66ConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plexcore66)

# Relative to the .pc file, so that an install under another --prefix still finds itself.
file(RELATIVE_PATH PLEXCORE66_PC_TO_PREFIX "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig"
  "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" PLEXCORE66_PC_TO_PREFIX "${PLEXCORE66_PC_TO_PREFIX}")
configure_file(cmake/plexcore66.pc.in ${PROJECT_BINARY_DIR}/plexcore66.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/plexcore66.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
