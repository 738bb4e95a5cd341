# The library as the Windows DLL that cash registers load, 32-bit or 64-bit:
#   RuvPosInterface.dll with the plain export names of src/api/RuvPosInterface.def,
#   a version resource, no run-time DLLs beyond Windows' own, its symbols
#   beside it, and the import libraries (RuvPosInterface.lib for Microsoft's
#   linker, libRuvPosInterface.dll.a for MinGW's), the .def and the header
#   installed with it for hosts that link instead of calling LoadLibrary.

enable_language(RC)

set(RUVPOS_COMPANY_NAME "RuvPosInterface developers"
    CACHE STRING "CompanyName in the version resource of the Windows binaries")
set(RUVPOS_LEGAL_COPYRIGHT "Copyright (c) 2026 RuvPosInterface developers. MIT License."
    CACHE STRING "LegalCopyright in the version resource of the Windows binaries")
set(RUVPOS_BUILD_NUMBER "" CACHE STRING
    "Fourth part of the file version; empty: the number of commits up to HEAD")

# A version resource for `target`, rewritten on every build from the commit
# checked out then (cmake/RuvPosBuildIdentity.cmake). `file_type` is VFT_DLL
# or VFT_APP. A DLL's PE header gets the project's major.minor as its image
# version (through VERSION, which on an executable would rename the file).
function(ruvpos_windows_version target file_type description)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(file_type STREQUAL "VFT_DLL")
    set(file_name ${name}.dll)
  else()
    set(file_name ${name}.exe)
  endif()
  set(version_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  add_custom_command(OUTPUT ${version_rc}-always ${version_rc}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DTEMPLATE=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/RuvPosVersion.rc.in -DOUTPUT=${version_rc}
            -DPROJECT_NAME=${PROJECT_NAME} -DPROJECT_VERSION=${PROJECT_VERSION}
            -DRUVPOS_BUILD_NUMBER=${RUVPOS_BUILD_NUMBER}
            "-DRUVPOS_COMPANY_NAME=${RUVPOS_COMPANY_NAME}"
            "-DRUVPOS_LEGAL_COPYRIGHT=${RUVPOS_LEGAL_COPYRIGHT}"
            -Druvpos_name=${name} -Druvpos_file_name=${file_name}
            -Druvpos_file_type=${file_type} "-Druvpos_description=${description}"
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/RuvPosBuildIdentity.cmake
    DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/RuvPosVersion.rc.in
            ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/RuvPosBuildIdentity.cmake
    COMMENT "Version resource of ${file_name}"
    VERBATIM)
  # The first output is never written, so the command runs on every build.
  set_source_files_properties(${version_rc}-always PROPERTIES SYMBOLIC ON)
  target_sources(${target} PRIVATE ${version_rc} ${version_rc}-always)
  if(file_type STREQUAL "VFT_DLL")
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  endif()
endfunction()

# RuvPosInterface.lib, the import library for Microsoft's linker (Visual
# Studio, lld-link), in the short-import format that Microsoft's own tools
# write. Each member names one export, and the linker makes the thunk
# itself. MinGW's import library is made of ordinary objects instead, which
# carry no safe-SEH marker, so a 32-bit image linked with /SAFESEH, Visual
# Studio's default, refuses them. llvm-dlltool writes it from the .def: on
# x86 it gives each cdecl import symbol its underscore (_initlibrary, which
# a cdecl caller's object names) while the name looked up in the DLL stays
# the plain export name.
function(ruvpos_msvc_import_library target def)
  find_program(RUVPOS_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14
               DOC "llvm-dlltool, which writes the import library for Microsoft's linker")
  if(NOT RUVPOS_LLVM_DLLTOOL)
    message(FATAL_ERROR "llvm-dlltool not found; it writes RuvPosInterface.lib for Visual "
                        "Studio hosts (Debian: apt-get install llvm)")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(machine i386:x86-64)
  else()
    set(machine i386)
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(lib ${CMAKE_CURRENT_BINARY_DIR}/${name}.lib)
  add_custom_command(OUTPUT ${lib}
    COMMAND ${RUVPOS_LLVM_DLLTOOL} -m ${machine} -d ${def} -l ${lib}
    DEPENDS ${def} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Import library ${name}.lib for Microsoft's linker"
    VERBATIM)
  add_custom_target(${target}-msvc-import-library ALL DEPENDS ${lib})
  install(FILES ${lib} DESTINATION . COMPONENT binaries)
endfunction()

function(ruvpos_windows_dll target)
  # The DLL's name is the one hosts load, without MinGW's "lib" prefix. The
  # import library that MinGW's linker writes keeps the name MinGW looks for
  # (-lRuvPosInterface finds libRuvPosInterface.dll.a).
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    IMPORT_PREFIX "lib"
    IMPORT_SUFFIX ".dll.a")
  set(def ${PROJECT_SOURCE_DIR}/src/api/RuvPosInterface.def)
  target_sources(${target} PRIVATE ${def})
  ruvpos_msvc_import_library(${target} ${def})
  ruvpos_windows_version(${target} VFT_DLL
                         "Card-payment POS terminal interface for cash registers")

  # The C and C++ run-times are linked in, so that a cash register needs
  # nothing but the DLL itself. Asio's code names WSAStartup and WSACleanup,
  # so the DLL imports those two from ws2_32 (and nothing from mswsock);
  # NoWinsockStartup.cpp sees to it that neither is ever called.
  target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++)
  target_link_libraries(${target} PRIVATE ws2_32)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/api/NoWinsockStartup.cpp)

  # The symbols go beside the stripped DLL: a PDB that the DLL names in its
  # CodeView debug entry (only the file name, so no build path), and the
  # linker's map.
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(pdb $<TARGET_FILE_DIR:${target}>/${name}.pdb)
  set(map $<TARGET_FILE_DIR:${target}>/${name}.map)
  target_link_options(${target} PRIVATE LINKER:--pdb=${pdb} LINKER:-Map=${map})

  install(TARGETS ${target}
    RUNTIME DESTINATION . COMPONENT binaries
    ARCHIVE DESTINATION . COMPONENT binaries
    PUBLIC_HEADER DESTINATION . COMPONENT header)
  install(FILES ${def} ${pdb} ${map} DESTINATION . COMPONENT binaries)
endfunction()
