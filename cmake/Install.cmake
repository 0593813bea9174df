include(CMakePackageConfigHelpers)

install(TARGETS Korvane KorvaneRtl EXPORT KorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The public headers only: the contract, and the runtime a host drives (the control model,
# the UI dispatcher, the clock, library loading).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/korvane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(FILES ${CMAKE_BINARY_DIR}/include/korvane/Platform.h
              ${CMAKE_BINARY_DIR}/include/korvane/RtlExport.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvane)
install(EXPORT KorvaneTargets NAMESPACE Korvane:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/KorvaneConfig.cmake.in
  ${CMAKE_BINARY_DIR}/KorvaneConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KorvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KorvaneConfig.cmake ${CMAKE_BINARY_DIR}/KorvaneConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)
