# The Debian package of the Linux build, made by CPack from what
# `cmake --install` puts on a machine:
#
#   cmake -S . -B build-deb -DCMAKE_INSTALL_PREFIX=/usr -DRUVPOS_BUILD_TESTS=OFF
#   cmake --build build-deb --target package
#   dpkg -i build-deb/ruvposinterface_1.0.0_amd64.deb
#
# One package holds the library under its soname with the development
# symlink, the header, the CMake package and the pkg-config file, ruvpos,
# ruvpos-sim with the line-settings shim, the manual pages and the bindings'
# sources, all under /usr. Configured for the prefix /usr, GNUInstallDirs
# puts the libraries in Debian's multiarch directory (lib/x86_64-linux-gnu),
# where the cross-building pkg-config looks too; a tree configured for another
# prefix makes a package that still works, with the libraries in /usr/lib.
# The Windows build has its own archive (packaging/windows-sdk).

if(WIN32)
  return()
endif()

set(RUVPOS_PACKAGE_MAINTAINER
  "RuvPosInterface developers <maintainers@users.noreply.c-seed-7410bb1a.example>"
  CACHE STRING "The Debian package's maintainer, as \"Name <address>\"")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ruvposinterface)
set(CPACK_PACKAGE_VENDOR "RuvPosInterface developers")
set(CPACK_PACKAGE_CONTACT ${RUVPOS_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "library that drives a card-payment POS terminal on a serial line")
set(CPACK_PACKAGE_DESCRIPTION
  "RuvPosInterface is the shared library a cash-register program loads to run
payments and period closings on a card-payment terminal connected to a serial
port, through fifteen plain C functions.
This package also holds the C header, the CMake package and the pkg-config
file for building against it, the command-line cash register ruvpos, the
simulated terminal ruvpos-sim with its line-settings shim, and the sources
of the bindings for other languages.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps names the packages of the C and C++ run-time libraries that
# the programs and the library need; the shlibs file lets it do the same for
# a program that another package builds against this one. The exported
# functions keep their signatures within a major version, so any later 1.x
# package will do for it. The shlibs file is written here rather than by
# CPack, which would list every shared object of the package and warns of
# one without a soname: the line-settings shim is a module that programs
# preload from its own directory and nothing links against, so it has no
# soname and no place in the shlibs file.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/shlibs.in
  ${CMAKE_BINARY_DIR}/debian/shlibs @ONLY)
# The loader's cache learns of the library through libc's ldconfig trigger.
# The maintainer scripts are for ruvposd's system service: its user at
# install, its stop at removal, its links and state gone at purge; the
# settings file it starts with is a conffile (listed by
# tools/service/systemd). With scripts of its own the package has no
# ldconfig call of CPack's in them: the trigger does that.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers
  ${CMAKE_BINARY_DIR}/debian/shlibs ${CMAKE_BINARY_DIR}/debian/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Only the default component: the 32-bit shim, for the 32-bit Wine processes
# of the tests, is an i386 object that an amd64 package cannot carry.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")

# What Debian keeps beside the installed files: the licence as the copyright
# file, a changelog and lintian's overrides, added to the staged tree by
# RuvPosPackageTree.cmake, which also compresses the manual pages.
string(TIMESTAMP ruvpos_package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
  ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides.in
  ${CMAKE_BINARY_DIR}/debian/lintian-overrides @ONLY)
set(CPACK_RUVPOS_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)
set(CPACK_RUVPOS_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/RuvPosPackageTree.cmake)

include(CPack)
