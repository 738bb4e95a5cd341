# Fails unless the shared library was linked with full RELRO and immediate
# binding, as position-independent code. Run with -DLIBRARY=<path>
# -DREADELF=<readelf>.
execute_process(COMMAND ${READELF} -W -d -l ${LIBRARY}
  OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIBRARY}")
endif()
# GNU readelf prints the FLAGS_1 entry as "Flags: NOW", llvm-readelf (picked
# up with clang) as plain "NOW".
foreach(mark "GNU_RELRO" "BIND_NOW" "FLAGS_1\\)[^\n]*NOW")
  if(NOT headers MATCHES "${mark}")
    message(FATAL_ERROR "${LIBRARY} lacks ${mark}")
  endif()
endforeach()
if(headers MATCHES "TEXTREL")
  message(FATAL_ERROR "${LIBRARY} has text relocations: not position-independent")
endif()
message(STATUS "full RELRO, immediate binding, no text relocations")
