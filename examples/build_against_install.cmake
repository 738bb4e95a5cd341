# Installs the build tree into a scratch prefix, builds the C example from
# its own CMakeLists.txt against that copy, once through the CMake package and
# once through pkg-config, and runs a payment with it against the simulated
# terminal.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DEXAMPLE_DIR=... -DC_COMPILER=...
#         -DCONFIG=... -DPYTHON=... -DSIMLINE=... -DSIM=... -DSHIM=...
#         -P build_against_install.cmake

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  message(STATUS "${what}: ok")
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

set(config_option)
if(CONFIG)
  set(config_option --config ${CONFIG})
endif()
run("install into ${prefix}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
    ${config_option})

# Warnings of the example are errors here: users build it as it is.
run("configure the example" ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_C_FLAGS=-Wall -Wextra -Wpedantic -Werror")
run("build the example" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# The package must have led to the installed copy, not to the build tree.
file(STRINGS ${WORK_DIR}/build/CMakeCache.txt package_dir REGEX "^RuvPosInterface_DIR:")
string(FIND "${package_dir}" "${prefix}/" at)
if(NOT at GREATER -1)
  message(FATAL_ERROR "find_package took ${package_dir}, not the copy in ${prefix}")
endif()

find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} "")
file(GLOB_RECURSE pc_file ${prefix}/ruvposinterface.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no ruvposinterface.pc installed under ${prefix}")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run("pkg-config" ${PKG_CONFIG} --cflags --libs ruvposinterface)
separate_arguments(pc_flags UNIX_COMMAND "${output}")
# The flags name the prefix's directories as they are, with no detour
# through the .pc file's own directory.
foreach(flag IN LISTS pc_flags)
  if(flag MATCHES "^-[IL](.*)")
    set(path "${CMAKE_MATCH_1}")
    cmake_path(NORMAL_PATH path OUTPUT_VARIABLE plain)
    string(FIND "${path}" "${prefix}/" at)
    if(NOT path STREQUAL plain OR NOT at EQUAL 0)
      message(FATAL_ERROR "pkg-config gives ${flag}, not a plain directory of ${prefix}")
    endif()
  endif()
endforeach()
run("build the example with pkg-config's flags" ${C_COMPILER} ${EXAMPLE_DIR}/main.c
    -o ${WORK_DIR}/ruvpos-c-host-pc ${pc_flags})

run("a payment with the installed library" ${PYTHON} ${SIMLINE} --sim ${SIM} --shim ${SHIM}
    -- ${WORK_DIR}/build/ruvpos-c-host @PORT@ 1500)
message(STATUS "${output}")

# The library's Bulgarian texts reach the terminal as UTF-8, not as raw
# windows-1251: here the terminal's "stopped by the user" in place of its
# reply.
execute_process(COMMAND ${PYTHON} ${SIMLINE} --sim ${SIM} --shim ${SHIM}
                        --sim-arg=--fault --sim-arg=reply:abort:17
                        -- ${WORK_DIR}/build/ruvpos-c-host @PORT@ 1500
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
string(FIND "${errors}" "payment failed: Транзакцията е спряна от потребителя!" at)
if(NOT result EQUAL 1 OR at EQUAL -1)
  message(FATAL_ERROR "an aborted payment should exit with 1 and show the terminal's text "
                      "in UTF-8; it exited with ${result}:\n${errors}")
endif()

# A tree moved after its install: pkg-config --define-prefix takes the prefix
# from the .pc file's place.
set(moved ${WORK_DIR}/moved)
file(RENAME ${prefix} ${moved})
string(REPLACE "${prefix}/" "${moved}/" moved_pc_dir "${pc_dir}/")
set(ENV{PKG_CONFIG_PATH} ${moved_pc_dir})
run("pkg-config --define-prefix of the moved tree" ${PKG_CONFIG} --define-prefix --cflags
    ruvposinterface)
string(STRIP "${output}" moved_flags)
if(NOT moved_flags STREQUAL "-I${moved}/include")
  message(FATAL_ERROR "pkg-config --define-prefix of the tree moved to ${moved} gives "
                      "'${moved_flags}'")
endif()
file(RENAME ${moved} ${prefix})

# The bindings are installed beside the library.
get_filename_component(bindings ${EXAMPLE_DIR}/../../bindings ABSOLUTE)
file(GLOB java_binding RELATIVE ${bindings} ${bindings}/java/ruvpos/*.java)
foreach(binding csharp/RuvPosInterface.cs pascal/RuvPosInterface.pas ${java_binding})
  if(NOT EXISTS ${prefix}/share/RuvPosInterface/bindings/${binding})
    message(FATAL_ERROR "${binding} is not installed under ${prefix}")
  endif()
endforeach()
