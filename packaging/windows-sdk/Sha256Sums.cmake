# Run by CPack once the archive's files are staged: writes SHA256SUMS beside
# them, one "hash  path" line per file in sha256sum's format and in a fixed
# order, so that `sha256sum -c SHA256SUMS` checks an unpacked archive.
set(top ${CPACK_TEMPORARY_DIRECTORY})
file(REMOVE ${top}/SHA256SUMS)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${top} ${top}/*)
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 ${top}/${file} hash)
  string(APPEND sums "${hash}  ${file}\n")
endforeach()
file(WRITE ${top}/SHA256SUMS "${sums}")
