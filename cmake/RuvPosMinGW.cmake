# Shared part of the MinGW-w64 cross toolchains. The toolchain file of an
# architecture sets RUVPOS_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR, then
# includes this file.
#
# The win32 thread model is chosen on purpose: the library starts no thread,
# and the posix model would make the DLL depend on libwinpthread-1.dll.
# ruvposd runs threads of C++'s own (std::thread, std::mutex), which this
# toolchain's win32 model lacks, so it is built in a build of its own with
# -DRUVPOS_MINGW_THREADS=posix, and links winpthread in statically.
set(CMAKE_SYSTEM_NAME Windows)
set(RUVPOS_MINGW_THREADS win32 CACHE STRING "Thread model of the MinGW-w64 compilers: win32 or posix")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RUVPOS_MINGW_THREADS)

find_program(CMAKE_C_COMPILER
             NAMES ${RUVPOS_MINGW_TRIPLE}-gcc-${RUVPOS_MINGW_THREADS} ${RUVPOS_MINGW_TRIPLE}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER
             NAMES ${RUVPOS_MINGW_TRIPLE}-g++-${RUVPOS_MINGW_THREADS} ${RUVPOS_MINGW_TRIPLE}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${RUVPOS_MINGW_TRIPLE}-windres REQUIRED)

# Headers and libraries come from the MinGW tree only; the build machine's
# /usr/include would shadow the Windows C library's headers.
set(CMAKE_FIND_ROOT_PATH /usr/${RUVPOS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
