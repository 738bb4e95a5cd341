# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
#   cmake --preset windows-x86      or
#   cmake -S . -B build-windows-x86 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
#
# The win32 thread model is chosen on purpose: the library starts no thread,
# and the posix model would make the DLL depend on libwinpthread-1.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(RUVPOS_MINGW_TRIPLE i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${RUVPOS_MINGW_TRIPLE}-gcc-win32 ${RUVPOS_MINGW_TRIPLE}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${RUVPOS_MINGW_TRIPLE}-g++-win32 ${RUVPOS_MINGW_TRIPLE}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${RUVPOS_MINGW_TRIPLE}-windres REQUIRED)

# Headers and libraries come from the MinGW tree only; the build machine's
# /usr/include would shadow the Windows C library's headers.
set(CMAKE_FIND_ROOT_PATH /usr/${RUVPOS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
