# Settings of every program and DLL built for Windows.
#
# Hardening: stack protector, fortified C library calls where the optimiser
# allows them, address-space layout randomisation (with 64-bit addresses on
# x64), no-execute data. gcc reaches the stack protector's run-time through
# libssp's import library, which would make every binary need libssp-0.dll;
# naming the static archive first resolves those symbols inside the binary.
# 32-bit MinGW unwinds C++ exceptions with DWARF tables and registers no
# structured exception handlers, so the images say so (NO_SEH). Control Flow
# Guard and SafeSEH tables are beyond this toolchain.
#
# Reproducible bytes: no link time stamps and no build paths, so that the
# same commit gives the same DLL wherever and whenever it is built.
#
# Every program lands beside the DLLs in bin/, where Windows finds them
# without a search path.

add_compile_options(-fstack-protector-strong)
add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
foreach(lang C CXX)
  string(APPEND CMAKE_${lang}_STANDARD_LIBRARIES " -l:libssp.a")
endforeach()
add_link_options(-fstack-protector-strong LINKER:--dynamicbase LINKER:--nxcompat)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_link_options(LINKER:--high-entropy-va)
else()
  add_link_options(LINKER:--no-seh)
  # A Windows debugger walks a 32-bit crash dump's stack by frame pointers
  # (x64 images carry unwind tables instead). The frame pointer costs a
  # register; the DLL spends its time waiting on a 1200 baud line.
  add_compile_options(-fno-omit-frame-pointer)
endif()

add_link_options(LINKER:--no-insert-timestamp)

# Release binaries ship without a symbol table; the DLL's symbols go beside
# it (RuvPosWindows.cmake).
add_link_options($<$<CONFIG:Release,MinSizeRel>:-s>)
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
