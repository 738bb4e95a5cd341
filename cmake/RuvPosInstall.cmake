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

# The .pc file names the prefix that it is installed under, as the install
# step is given it (`cmake --install build --prefix DIR`, or /usr when CPack
# stages the Debian package under DESTDIR), so that pkg-config prints plain
# paths, and none at all for the system's own /usr/include and multiarch
# library directory, which it leaves out. A tree moved after its install
# takes `pkg-config --define-prefix`, which puts the .pc file's own place in
# for the prefix.
set(RUVPOS_PC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/ruvposinterface.pc.in)
set(RUVPOS_PC_FILE ${CMAKE_BINARY_DIR}/ruvposinterface.pc)
install(CODE "
  set(CMAKE_INSTALL_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
  set(CMAKE_INSTALL_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
  set(PROJECT_VERSION [[${PROJECT_VERSION}]])
  cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE RUVPOS_PC_PREFIX)
  string(REGEX REPLACE \"/+$\" \"\" RUVPOS_PC_PREFIX \"\${RUVPOS_PC_PREFIX}\")
  configure_file([[${RUVPOS_PC_TEMPLATE}]] [[${RUVPOS_PC_FILE}]] @ONLY)
")
install(FILES ${RUVPOS_PC_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
