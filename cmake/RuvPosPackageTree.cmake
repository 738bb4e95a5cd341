# Run by CPack on the staged tree of the Debian package, before it is packed
# (CPACK_PRE_BUILD_SCRIPTS of RuvPosPackage.cmake). Adds what Debian's policy
# asks of every package beside its files, /usr/share/doc/<package>/copyright
# and changelog.gz, and lintian's overrides, and compresses the manual pages.
# gzip -n leaves the name and time out of each .gz, so the same page always
# gives the same bytes.

set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
set(overrides ${root}/share/lintian/overrides)

# Each file is rw-r--r--, whatever the mode of its source in this checkout.
foreach(copy IN ITEMS "${CPACK_RESOURCE_FILE_LICENSE};${doc}/copyright"
                      "${CPACK_RUVPOS_DEBIAN_DIR}/changelog;${doc}/changelog"
                      "${CPACK_RUVPOS_DEBIAN_DIR}/lintian-overrides;${overrides}/${CPACK_PACKAGE_NAME}")
  configure_file(${copy} COPYONLY NO_SOURCE_PERMISSIONS)
endforeach()

find_program(GZIP gzip REQUIRED)
file(GLOB pages ${root}/${CPACK_RUVPOS_MANDIR}/man*/*)
execute_process(COMMAND ${GZIP} -9nf ${pages} ${doc}/changelog COMMAND_ERROR_IS_FATAL ANY)
