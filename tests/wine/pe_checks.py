"""What a Windows DLL must show from outside: the DLLs it needs, the names
it exports, the hardening flags in its header, the symbol file it names and
that file's identity, and the stack protector linked in from the static
libssp. Read with objdump and from the bytes; nothing here runs the DLL."""

import os
import re
import shutil
import struct
import subprocess

# DLLs that every Windows installation has. Anything else (libstdc++-6.dll,
# libgcc_s_dw2-1.dll, libwinpthread-1.dll, libssp-0.dll) would have to ship
# with the DLL.
SYSTEM_DLLS = {
    "kernel32.dll", "msvcrt.dll", "ws2_32.dll", "mswsock.dll", "advapi32.dll",
    "user32.dll", "ntdll.dll",
}

HIGH_ENTROPY_VA = 0x0020
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
NO_SEH = 0x0400

FLAG_NAMES = {HIGH_ENTROPY_VA: "HIGH_ENTROPY_VA", DYNAMIC_BASE: "DYNAMIC_BASE",
              NX_COMPAT: "NX_COMPAT", NO_SEH: "NO_SEH"}

# What each architecture's images carry. 32-bit images say they register no
# structured exception handler; 64-bit ones use the whole address space for
# layout randomisation.
REQUIRED_FLAGS = {
    "x86": DYNAMIC_BASE | NX_COMPAT | NO_SEH,
    "x64": DYNAMIC_BASE | NX_COMPAT | HIGH_ENTROPY_VA,
}

PDB_MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"


def flag_names(flags):
    return "|".join(name for bit, name in sorted(FLAG_NAMES.items()) if flags & bit) or "none"


def read_pe(objdump, binary):
    """Imports, exports and DllCharacteristics of a PE file."""
    text = subprocess.run([objdump, "-p", binary], check=True, capture_output=True,
                          text=True).stdout
    imports = re.findall(r"^\s*DLL Name: (\S+)", text, re.MULTILINE)
    exports = []
    table = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:\s*\[\s*\d+\] \S+\n)*)", text)
    if table:
        exports = re.findall(r"\] (\S+)", table.group(1))
    characteristics = re.search(r"^DllCharacteristics\s+([0-9a-fA-F]+)", text, re.MULTILINE)
    return imports, exports, int(characteristics.group(1), 16) if characteristics else 0


def imported_functions(objdump, binary, dll):
    """The names that a PE file imports from one DLL, by name."""
    text = subprocess.run([objdump, "-p", binary], check=True, capture_output=True,
                          text=True).stdout
    names = []
    inside = False
    for line in text.splitlines():
        name = re.match(r"^\s*DLL Name: (\S+)", line)
        if name:
            inside = name.group(1).lower() == dll.lower()
        elif inside:
            entry = re.match(r"^\s*[0-9a-fA-F]+\s+\d+\s+(\S+)$", line)
            if entry:
                names.append(entry.group(1))
            elif not line.strip():
                inside = False
    return names


def codeview_entry(binary):
    """The GUID, age and file name of the PDB that the image names in its
    CodeView (RSDS) debug entry, or None."""
    with open(binary, "rb") as image:
        data = image.read()
    at = data.find(b"RSDS")
    if at < 0:
        return None
    guid = data[at + 4:at + 20]
    age, = struct.unpack_from("<I", data, at + 20)
    name = data[at + 24:data.index(b"\0", at + 24)].decode("ascii", "replace")
    return guid, age, name


def pdb_identity(path):
    """The GUID and age in a PDB's info stream (stream 1 of its MSF file)."""
    with open(path, "rb") as pdb:
        data = pdb.read()
    if not data.startswith(PDB_MAGIC):
        return None
    block_size, _, _, directory_bytes, _, block_map = struct.unpack_from("<6I", data, 32)

    def blocks(numbers, size):
        return b"".join(data[n * block_size:(n + 1) * block_size] for n in numbers)[:size]

    directory_blocks = -(-directory_bytes // block_size)
    directory = blocks(struct.unpack_from(f"<{directory_blocks}I", data, block_map * block_size),
                       directory_bytes)
    count, = struct.unpack_from("<I", directory)
    sizes = [0 if s == 0xFFFFFFFF else s for s in struct.unpack_from(f"<{count}I", directory, 4)]
    offset = 4 + 4 * count
    streams = []
    for size in sizes:
        n = -(-size // block_size)
        streams.append(blocks(struct.unpack_from(f"<{n}I", directory, offset), size))
        offset += 4 * n
    _, _, age = struct.unpack_from("<3I", streams[1])
    return streams[1][12:28], age


def stack_protector_from(map_path):
    """The objects of the project that pulled libssp's stack protector in,
    as the linker's map shows it, and whether that came from the static
    archive (libssp.a) rather than the import library of libssp-0.dll."""
    with open(map_path, encoding="utf-8", errors="replace") as text:
        lines = text.read().splitlines()
    users = []
    for number, line in enumerate(lines[:-1]):
        if re.search(r"libssp\.a\(ssp\.o\)$", line.strip()):
            users += re.findall(r"\((\S+\.obj)\) \(__stack_chk_\w+\)", lines[number + 1])
    return users


def check_hardening(suite, objdump, binary, architecture, system_dlls=SYSTEM_DLLS):
    name = os.path.basename(binary)
    imports, _, flags = read_pe(objdump, binary)
    required = REQUIRED_FLAGS[architecture]
    suite.check(flags & required == required,
                f"{name} is built with {flag_names(required)}",
                f"DllCharacteristics 0x{flags:04x} ({flag_names(flags)})")
    foreign = [dll for dll in imports if dll.lower() not in system_dlls]
    suite.check(not foreign, f"{name} imports only Windows system DLLs", "also " + ", ".join(foreign))
    return imports, flags


def check_symbols(suite, dll, exports):
    entry = codeview_entry(dll)
    if not suite.check(entry is not None and entry[2] == os.path.splitext(os.path.basename(dll))[0]
                       + ".pdb", "the DLL names its PDB, by file name only, in a CodeView entry",
                       f"entry {entry}"):
        return
    guid, age, name = entry
    pdb = os.path.join(os.path.dirname(dll), name)
    identity = pdb_identity(pdb) if os.path.isfile(pdb) else None
    suite.check(identity == (guid, age), f"{name} beside the DLL is the one it names",
                f"DLL {guid.hex()} age {age}, PDB {identity}")
    if identity is None:
        return
    # gcc writes DWARF, so the linker's PDB has no line numbers or types;
    # what a Windows debugger gets from it is the functions' names.
    pdbutil = next((p for p in ("llvm-pdbutil", "llvm-pdbutil-14") if shutil.which(p)), None)
    if not suite.check(pdbutil is not None, "llvm-pdbutil is there to read the PDB",
                       "install llvm"):
        return
    publics = subprocess.run([pdbutil, "dump", "-publics", pdb], capture_output=True,
                             text=True).stdout
    # 32-bit C names carry a leading underscore in the symbol table.
    names = set(re.findall(r"S_PUB32 \[[^]]*\] `_?([^`]+)`", publics))
    missing = sorted(exports - names)
    suite.check(not missing, f"{name} names every exported function", f"missing {missing}")


def check_stack_protector(suite, map_path):
    users = stack_protector_from(map_path)
    suite.check(bool(users), "the stack protector comes from the static libssp, used by "
                + (", ".join(sorted(set(users))[:3]) if users else "no object"),
                f"no libssp.a(ssp.o) in {map_path}")
