# The library as the 32-bit Windows DLL that cash registers load:
#   RuvPosInterface.dll with the plain export names of src/api/RuvPosInterface.def,
#   a version resource, no run-time DLLs beyond Windows' own, and the import
#   library and header installed beside it for hosts that link instead of
#   calling LoadLibrary.

enable_language(RC)

set(RUVPOS_WINDOWS_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(ruvpos_windows_dll target)
  # The DLL's name is the one hosts load, without MinGW's "lib" prefix; the
  # import library gets the name Windows toolchains look for.
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    IMPORT_PREFIX ""
    IMPORT_SUFFIX ".lib")
  get_target_property(dll_name ${target} OUTPUT_NAME)
  if(NOT dll_name)
    set(dll_name ${target})
  endif()

  set(ruvpos_dll_name ${dll_name})
  # FILEVERSION has four numbers; parts the project's version leaves out are 0.
  set(version_parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH}
                    ${PROJECT_VERSION_TWEAK} 0 0 0)
  list(SUBLIST version_parts 0 4 version_parts)
  list(JOIN version_parts "," ruvpos_version_comma)
  set(version_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${RUVPOS_WINDOWS_CMAKE_DIR}/RuvPosVersion.rc.in ${version_rc} @ONLY)

  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/api/RuvPosInterface.def ${version_rc})

  # The C and C++ run-times are linked in, so that a cash register needs
  # nothing but the DLL itself; release builds ship without a symbol table.
  # Asio's serial port and its I/O context need Winsock.
  target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++
                      $<$<CONFIG:Release,MinSizeRel>:-s>)
  target_link_libraries(${target} PRIVATE ws2_32 mswsock)

  install(TARGETS ${target}
    RUNTIME DESTINATION .
    ARCHIVE DESTINATION .
    PUBLIC_HEADER DESTINATION .)
endfunction()
