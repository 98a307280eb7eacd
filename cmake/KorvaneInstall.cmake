include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/source/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Korvane3D
  FILES_MATCHING PATTERN "*.h")

install(TARGETS korvane_platform korvane_framework Korvane3D
  EXPORT Korvane3DTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Korvane3D)

install(EXPORT Korvane3DTargets
  NAMESPACE Korvane3D::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane3D)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/Korvane3DConfig.cmake.in
  ${PROJECT_BINARY_DIR}/Korvane3DConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane3D)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/Korvane3DConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/Korvane3DConfig.cmake
  ${PROJECT_BINARY_DIR}/Korvane3DConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane3D)
