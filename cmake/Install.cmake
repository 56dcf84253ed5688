include(CMakePackageConfigHelpers)

install(TARGETS plexcore66 EXPORT plexcore66Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/plexcore DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY zbhome/ DESTINATION ${CMAKE_INSTALL_DATADIR}/plexcore66)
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

configure_file(cmake/plexcore66.pc.in ${PROJECT_BINARY_DIR}/plexcore66.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/plexcore66.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
