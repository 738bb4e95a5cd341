# What `cmake --install` puts on a Linux machine for the programs that use
# the library: the shared library, its header, a CMake package
#   find_package(RuvPosInterface)  ->  RuvPosInterface::RuvPosInterface
# and a pkg-config file, ruvposinterface.pc. The Windows DLL keeps its own
# flat layout beside the import library (RuvPosWindows.cmake).

if(WIN32)
  return()
endif()

include(CMakePackageConfigHelpers)

set(RUVPOS_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/RuvPosInterface)

install(TARGETS RuvPosInterface
  EXPORT RuvPosInterfaceTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT RuvPosInterfaceTargets
  NAMESPACE RuvPosInterface::
  DESTINATION ${RUVPOS_PACKAGE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/RuvPosInterfaceConfig.cmake.in
  ${CMAKE_BINARY_DIR}/RuvPosInterfaceConfig.cmake
  INSTALL_DESTINATION ${RUVPOS_PACKAGE_DIR})
# The exported functions keep their signatures within a major version.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/RuvPosInterfaceConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/RuvPosInterfaceConfig.cmake
  ${CMAKE_BINARY_DIR}/RuvPosInterfaceConfigVersion.cmake
  DESTINATION ${RUVPOS_PACKAGE_DIR})

# The .pc file finds the prefix from its own place, so that an installed
# tree still works after it has been moved or unpacked elsewhere.
file(RELATIVE_PATH RUVPOS_PC_PREFIX_FROM_PCDIR
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" RUVPOS_PC_PREFIX_FROM_PCDIR "${RUVPOS_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/ruvposinterface.pc.in
  ${CMAKE_BINARY_DIR}/ruvposinterface.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/ruvposinterface.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
