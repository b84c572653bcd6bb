#!/usr/bin/env python3
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
"""After GNU ld wrote a DLL's PDB and objcopy stripped the DLL: makes the PDB's bytes depend on
the sources alone, and lets Windows' debuggers take the PDB for the DLL. Both files in place.

GNU ld (2.40) puts into its PDB the time of the link (the information stream's signature), the
real paths of the build's objects (each module's object and archive names: Ninja names the
objects, Makefiles link an archive of them) and the link's working folder and PDB path (the
environment block of the "* Linker *" module). Here the signature becomes the GUID's first four
bytes, a module whose object or archive lies in the build folder is named by the object's file
name alone (both names), and the working folder becomes "." and the PDB path its file name. The
GUID and age, which the DLL's CodeView record carries, stay as they are; so do the toolchain's
own objects and archives, named by their paths on the build machine as the linker gave them.
The container (MSF) is written anew, the streams in their order and without gaps.

objcopy marks a stripped DLL IMAGE_FILE_DEBUG_STRIPPED, which says that the debug information
went into a .DBG file; dbghelp then looks for that file and not for the PDB the CodeView record
names (Wine's does). The flag is cleared: the DLL's symbols are in its PDB.

Run before the step that writes the DLL's checksum. Plain Python on purpose: this runs on the
build machine with whatever python3 it has.

Usage: pdb-finish.py <DLL> [<PDB of GNU ld> <build folder>]
(the DLL alone: only its flag, for a PDB that needs no rewriting or cannot have it, as lld's)
"""
import os
import struct
import sys

MSF_MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"
NIL_STREAM = 0xFFFFFFFF
INFO_STREAM, DBI_STREAM = 1, 3
DBI_HEADER = 64
MODULE_INFO = 64  # the fixed part of a module's record, before its two names
S_ENVBLOCK = 0x113D
LINKER_MODULE = b"* Linker *"
CHARACTERISTICS = 4 + 18  # the COFF header's Characteristics, from the PE signature
IMAGE_FILE_DEBUG_STRIPPED = 0x0200


def read_msf(data):
    """(block size, [stream bytes or None for a nil stream]) of an MSF 7.00 file."""
    if not data.startswith(MSF_MAGIC):
        raise ValueError("not an MSF 7.00 file")
    block_size, _, block_count, directory_bytes, _, map_block = struct.unpack_from(
        "<6I", data, len(MSF_MAGIC))
    if block_size not in (512, 1024, 2048, 4096) or len(data) < block_count * block_size:
        raise ValueError("block size %d, %d blocks: not what the file holds" % (
            block_size, block_count))

    def blocks(indices, size):
        if any(i >= block_count for i in indices):
            raise ValueError("a block index past the file's %d blocks" % block_count)
        return b"".join(data[i * block_size:(i + 1) * block_size] for i in indices)[:size]

    def count(size):
        return (size + block_size - 1) // block_size

    map_entries = struct.unpack_from("<%dI" % count(directory_bytes), data, map_block * block_size)
    directory = blocks(map_entries, directory_bytes)
    (stream_count,) = struct.unpack_from("<I", directory)
    sizes = struct.unpack_from("<%dI" % stream_count, directory, 4)
    at = 4 + 4 * stream_count
    streams = []
    for size in sizes:
        n = 0 if size == NIL_STREAM else count(size)
        indices = struct.unpack_from("<%dI" % n, directory, at)
        at += 4 * n
        streams.append(None if size == NIL_STREAM else blocks(indices, size))
    return block_size, streams


def write_msf(block_size, streams):
    """The MSF 7.00 file of these streams: the superblock, the free block map in blocks 1 and 2
    of every interval, the streams' blocks in order, the directory, then its block map."""
    blocks = {}
    next_block = 3

    def allocate(content):
        nonlocal next_block
        indices = []
        for at in range(0, len(content), block_size):
            while next_block % block_size in (1, 2):
                next_block += 1
            blocks[next_block] = content[at:at + block_size]
            indices.append(next_block)
            next_block += 1
        return indices

    stream_blocks = [allocate(s) if s else [] for s in streams]
    directory = struct.pack("<I", len(streams))
    directory += b"".join(struct.pack("<I", NIL_STREAM if s is None else len(s)) for s in streams)
    directory += b"".join(struct.pack("<%dI" % len(b), *b) for b in stream_blocks)
    directory_blocks = allocate(directory)
    block_map = struct.pack("<%dI" % len(directory_blocks), *directory_blocks)
    if len(block_map) > block_size:
        raise ValueError("the stream directory needs more than one block of block indices")
    (map_block,) = allocate(block_map)
    count = next_block
    if count > block_size and count % block_size in (1, 2):
        count += 3 - count % block_size  # the last interval's free block maps are in the file
    # Free block map: a set bit is a free block; the bits of the whole file, a block's worth in
    # each interval's block 1, the same in its block 2.
    intervals = (count + block_size - 1) // block_size
    used = set(blocks) | {0} | {b for b in range(count) if b % block_size in (1, 2)}
    bits = bytearray(b"\xff" * (intervals * block_size))
    for b in used:
        bits[b // 8] &= ~(1 << (b % 8)) & 0xFF
    for k in range(intervals):
        chunk = bytes(bits[k * block_size:(k + 1) * block_size])
        blocks[k * block_size + 1] = blocks[k * block_size + 2] = chunk
    header = MSF_MAGIC + struct.pack("<6I", block_size, 1, count, len(directory), 0, map_block)
    blocks[0] = header
    return b"".join(blocks.get(b, b"").ljust(block_size, b"\0") for b in range(count))


def in_folder(name, folders):
    return any(name.startswith(folder + b"/") for folder in folders)


def linker_symbols(records, pdb_name):
    """The "* Linker *" module's symbol records with its environment block's working folder as
    "." and its PDB path as the file's name."""
    out = b""
    at = 0
    while at + 4 <= len(records):
        length, kind = struct.unpack_from("<HH", records, at)
        record = records[at:at + 2 + length]
        at += 2 + length
        if kind == S_ENVBLOCK:
            texts = record[5:].split(b"\0")
            pairs = dict(zip(texts[0:-1:2], texts[1::2]))
            if b"cwd" in pairs:
                pairs[b"cwd"] = b"."
            if b"pdb" in pairs:
                pairs[b"pdb"] = pdb_name
            body = record[4:5] + b"".join(k + b"\0" + v + b"\0" for k, v in pairs.items() if k)
            body += b"\0"
            body += b"\0" * (-(len(body) + 4) % 4)
            record = struct.pack("<HH", len(body) + 2, kind) + body
        out += record
    return out


def reproducible(data, build_folder, pdb_name):
    block_size, streams = read_msf(data)
    if len(streams) <= DBI_STREAM or not streams[INFO_STREAM] or not streams[DBI_STREAM]:
        raise ValueError("no information or DBI stream")
    info = bytearray(streams[INFO_STREAM])
    info[4:8] = info[12:16]  # the signature: the GUID's first four bytes
    streams[INFO_STREAM] = bytes(info)

    folders = {os.fsencode(build_folder.rstrip("/")),
               os.fsencode(os.path.realpath(build_folder))}
    dbi = streams[DBI_STREAM]
    (modules_size,) = struct.unpack_from("<i", dbi, 24)
    modules = b""
    at = DBI_HEADER
    while at < DBI_HEADER + modules_size:
        fixed = bytearray(dbi[at:at + MODULE_INFO])
        module, obj = dbi[at + MODULE_INFO:].split(b"\0", 2)[:2]
        at += (MODULE_INFO + len(module) + len(obj) + 2 + 3) & ~3
        if in_folder(module, folders) or in_folder(obj, folders):
            module = obj = module.rsplit(b"/", 1)[-1]
        elif module == LINKER_MODULE and struct.unpack_from("<H", fixed, 34)[0] < len(streams):
            (stream, symbols_size) = struct.unpack_from("<HI", fixed, 34)
            old = streams[stream]
            records = linker_symbols(old[4:symbols_size], pdb_name)
            streams[stream] = old[:4] + records + old[symbols_size:]
            struct.pack_into("<I", fixed, 36, 4 + len(records))
        record = bytes(fixed) + module + b"\0" + obj + b"\0"
        modules += record + b"\0" * (-len(record) % 4)
    dbi = bytearray(dbi[:DBI_HEADER] + modules + dbi[DBI_HEADER + modules_size:])
    struct.pack_into("<i", dbi, 24, len(modules))
    streams[DBI_STREAM] = bytes(dbi)
    return write_msf(block_size, streams)


def without_debug_stripped(image):
    if len(image) < 0x40 or image[:2] != b"MZ":
        raise ValueError("not a PE file (no MZ header)")
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if pe + 24 > len(image) or image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file (no PE header where the MZ header points)")
    (characteristics,) = struct.unpack_from("<H", image, pe + CHARACTERISTICS)
    out = bytearray(image)
    struct.pack_into("<H", out, pe + CHARACTERISTICS, characteristics & ~IMAGE_FILE_DEBUG_STRIPPED)
    return bytes(out)


def main(argv):
    if len(argv) not in (2, 4):
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    dll = argv[1]
    steps = [(dll, without_debug_stripped)]
    if len(argv) == 4:
        pdb, build_folder = argv[2:]
        name = os.fsencode(os.path.basename(pdb))
        steps.insert(0, (pdb, lambda data: reproducible(data, build_folder, name)))
    outputs = []
    for path, rewrite in steps:
        try:
            with open(path, "rb") as f:
                outputs.append((path, rewrite(f.read())))
        except (OSError, ValueError, struct.error) as error:
            print("pdb-finish.py: %s: %s" % (path, error), file=sys.stderr)
            return 1
    for path, data in outputs:
        with open(path, "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
