# Fails unless the shared library's dynamic symbol table defines exactly the
# fifteen exported functions. Run with -DLIBRARY=<path> -DNM=<nm>.
set(expected
  deinitlibrary functionA functionB functionC functionEight functionFive functionFour
  functionNine functionOne functionSeven functionSix functionThree functionTwo
  initlibrary testConnection)

execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
  OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${table}")
set(defined)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ([A-Za-z]) ")
    list(APPEND defined ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT defined)
list(SORT expected)
if(NOT defined STREQUAL expected)
  message(FATAL_ERROR "exports differ\n expected: ${expected}\n found:    ${defined}")
endif()
message(STATUS "exactly the fifteen exports")
