#!/usr/bin/python3
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
"""What Windows' binary checkers and debuggers read from each plugin DLL, read with pefile.

Usage: check_release_pe.py <DLL folder> <symbols folder> <version> <version text> <pre|release>
                           [<DLL name>=<image base>...]

For every *.dll in the folder:
- its exception handling is stated: NO_SEH, or a SafeSEH table in its load configuration;
- ASLR (DYNAMIC_BASE) and DEP (NX_COMPAT) are on;
- its stack protector is linked (the symbols file <DLL>.debug holds ___stack_chk_fail);
- its image base is the one given for it, and no two DLLs' images overlap;
- its version resource: file and product version <version> (four numbers), the strings
  FileVersion and ProductVersion <version text>, and the pre-release flag for "pre" alone;
- where the symbols folder holds <name>.pdb, the DLL's debug directory names that file alone and
  the PDB's GUID and age are the ones the DLL's CodeView record gives.
"""
import glob
import os
import struct
import subprocess
import sys

import pefile

VS_FF_PRERELEASE = 0x2
NO_SEH = 0x0400
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100


PDB_VERSION_VC70 = 20000404


def pdb_signature(path):
    """(GUID bytes, age) from the PDB's information stream (stream 1 of its MSF container),
    whose version must be VC70's, the one whose GUID a CodeView RSDS record names."""
    with open(path, "rb") as f:
        data = f.read()
    magic = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\x00\x00\x00"
    if not data.startswith(magic):
        raise ValueError("not an MSF 7.00 file")
    block_size, _, _, directory_bytes, _, map_block = struct.unpack_from("<6I", data, 32)

    def block(index):
        return data[index * block_size:(index + 1) * block_size]

    directory_blocks = (directory_bytes + block_size - 1) // block_size
    indices = struct.unpack_from("<%dI" % directory_blocks, block(map_block))
    directory = b"".join(block(i) for i in indices)[:directory_bytes]
    streams = struct.unpack_from("<I", directory)[0]
    sizes = struct.unpack_from("<%dI" % streams, directory, 4)
    at = 4 + 4 * streams
    for stream, size in enumerate(sizes):
        count = 0 if size == 0xFFFFFFFF else (size + block_size - 1) // block_size
        blocks = struct.unpack_from("<%dI" % count, directory, at)
        at += 4 * count
        if stream == 1:
            info = b"".join(block(i) for i in blocks)[:size]
            version, _, age = struct.unpack_from("<3I", info)
            if version != PDB_VERSION_VC70:
                raise ValueError("information stream version %d, not %d" % (version,
                                                                             PDB_VERSION_VC70))
            return info[12:28], age
    raise ValueError("no information stream")


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode()] = value.decode()
    return strings


def main(argv):
    if len(argv) < 6 or argv[5] not in ("pre", "release"):
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    folder, symbols, version, text, state = argv[1:6]
    bases = dict(item.split("=", 1) for item in argv[6:])
    numbers = [int(n) for n in version.split(".")] + [0] * 4
    ms, ls = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
    dlls = sorted(glob.glob(os.path.join(folder, "*.dll")))
    if not dlls:
        print("no DLL in %s" % folder, file=sys.stderr)
        return 1
    failures = []
    images = []
    for path in dlls:
        name = os.path.basename(path)

        def fail(message):
            failures.append("%s: %s" % (name, message))

        pe = pefile.PE(path)
        header = pe.OPTIONAL_HEADER
        flags = header.DllCharacteristics
        config = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
        safe_seh = config is not None and getattr(config.struct, "SEHandlerTable", 0) != 0
        if not flags & NO_SEH and not safe_seh:
            fail("states no exception handling: neither NO_SEH nor a SafeSEH table")
        for bit, what in ((DYNAMIC_BASE, "DYNAMIC_BASE (ASLR)"), (NX_COMPAT, "NX_COMPAT (DEP)")):
            if not flags & bit:
                fail("%s is off" % what)
        debug = os.path.join(symbols, name + ".debug")
        if not os.path.isfile(debug):
            fail("no symbols file %s" % debug)
        else:
            # GNU ld keeps a symbol table in the symbols file; lld none, but its PDB's public
            # symbols name the function.
            table = subprocess.run(["i686-w64-mingw32-objdump", "-t", debug], capture_output=True,
                                   text=True).stdout
            pdb = os.path.join(symbols, os.path.splitext(name)[0] + ".pdb")
            publics = b""
            if os.path.isfile(pdb):
                with open(pdb, "rb") as f:
                    publics = f.read()
            if "___stack_chk_fail" not in table and b"___stack_chk_fail\0" not in publics:
                fail("no stack protector: neither %s.debug nor a PDB names ___stack_chk_fail"
                     % name)
        base = header.ImageBase
        if name in bases and base != int(bases[name], 16):
            fail("image base 0x%08x, stated 0x%08x" % (base, int(bases[name], 16)))
        images.append((base, base + header.SizeOfImage, name))

        fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
        if fixed is None:
            fail("no version resource")
        else:
            for what, got_ms, got_ls in (("file", fixed.FileVersionMS, fixed.FileVersionLS),
                                         ("product", fixed.ProductVersionMS,
                                          fixed.ProductVersionLS)):
                if (got_ms, got_ls) != (ms, ls):
                    fail("%s version %d.%d.%d.%d, the package's %s" % (
                        what, got_ms >> 16, got_ms & 0xFFFF, got_ls >> 16, got_ls & 0xFFFF,
                        ".".join(str(n) for n in numbers[:4])))
            prerelease = bool(fixed.FileFlags & fixed.FileFlagsMask & VS_FF_PRERELEASE)
            if prerelease != (state == "pre"):
                fail("pre-release flag %s in a %s build" % ("set" if prerelease else "not set",
                                                            state))
            strings = version_strings(pe)
            for key in ("FileVersion", "ProductVersion"):
                if strings.get(key) != text:
                    fail("%s '%s', the package's '%s'" % (key, strings.get(key), text))

        pdb = os.path.join(symbols, os.path.splitext(name)[0] + ".pdb")
        if os.path.isfile(pdb):
            records = [d for d in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []) if d.struct.Type == 2]
            if not records:
                fail("no CodeView record, though %s exists" % os.path.basename(pdb))
                continue
            # The CodeView record as the file holds it: "RSDS", GUID, age, PDB name.
            entry = [d for d in pe.DIRECTORY_ENTRY_DEBUG if d.struct.Type == 2][0]
            raw = pe.__data__[entry.struct.PointerToRawData:][:entry.struct.SizeOfData]
            guid, age = raw[4:20], struct.unpack_from("<I", raw, 20)[0]
            named = raw[24:].split(b"\0")[0].decode(errors="replace")
            if raw[:4] != b"RSDS":
                fail("its CodeView record is not an RSDS one")
                continue
            if named != os.path.basename(pdb):
                fail("its debug directory names the PDB '%s', not %s" % (
                    named, os.path.basename(pdb)))
            try:
                pdb_guid, pdb_age = pdb_signature(pdb)
            except (ValueError, struct.error) as error:
                fail("%s: %s" % (os.path.basename(pdb), error))
                continue
            if (pdb_guid, pdb_age) != (guid, age):
                fail("GUID %s age %d, but %s has GUID %s age %d" % (
                    guid.hex(), age, os.path.basename(pdb), pdb_guid.hex(), pdb_age))
            else:
                print("%s: %s matches (GUID %s, age %d)" % (name, os.path.basename(pdb),
                                                            guid.hex(), age))
    images.sort()
    for (_, end, first), (start, _, second) in zip(images, images[1:]):
        if start < end:
            failures.append("%s and %s overlap (0x%08x < 0x%08x)" % (first, second, start, end))
    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        print("%d DLLs: NO_SEH or SafeSEH, ASLR, DEP, stack protector, image bases, version %s "
              "(%s)" % (len(dlls), text, state))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
