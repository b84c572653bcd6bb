#!/usr/bin/env python3
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
"""Writes a linked PE file's link time stamp and checksum, in place; run after linking.

The time stamp is taken from the file's own content (the first 4 bytes of a SHA-256 of the file
with both fields zeroed, as MSVC's /Brepro does): two builds of one commit give the same bytes,
and two different files almost surely differ in it. GNU ld leaves 0 there when told not to
insert the time, and lld writes no checksum at all, so a damaged copy could not be told.

The checksum goes last, since it covers the time stamp. Plain Python on purpose: this runs on
the build machine with whatever python3 it has.

Usage: pe-stamp.py <file>...
"""
import hashlib
import struct
import sys

PE_SIGNATURE = b"PE\0\0"
# Offsets from the PE signature: the COFF header's TimeDateStamp, and the optional header's
# CheckSum (the same place for PE32 and PE32+).
TIME_DATE_STAMP = 4 + 4
CHECKSUM = 4 + 20 + 64


def field_offsets(image):
    if len(image) < 0x40 or image[:2] != b"MZ":
        raise ValueError("not a PE file (no MZ header)")
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if pe + CHECKSUM + 4 > len(image) or image[pe:pe + 4] != PE_SIGNATURE:
        raise ValueError("not a PE file (no PE header where the MZ header points)")
    return pe + TIME_DATE_STAMP, pe + CHECKSUM


def pe_checksum(image):
    """The sum Windows checks, over a file whose checksum field is zero: its 16-bit words
    added with the carry folded back in, plus the file's length."""
    data = image + b"\0" * (len(image) % 2)
    total = sum(struct.unpack("<%dH" % (len(data) // 2), data))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def stamp(path):
    with open(path, "rb") as f:
        image = bytearray(f.read())
    stamp_offset, checksum_offset = field_offsets(image)
    struct.pack_into("<I", image, stamp_offset, 0)
    struct.pack_into("<I", image, checksum_offset, 0)
    digest = hashlib.sha256(image).digest()
    image[stamp_offset:stamp_offset + 4] = digest[:4]
    struct.pack_into("<I", image, checksum_offset, pe_checksum(bytes(image)))
    with open(path, "wb") as f:
        f.write(image)


def main(paths):
    if not paths:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    for path in paths:
        try:
            stamp(path)
        except (OSError, ValueError) as error:
            print("pe-stamp.py: %s: %s" % (path, error), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
