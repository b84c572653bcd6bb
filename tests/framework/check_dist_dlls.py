# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
"""Checks every plugin DLL in the dist folder as a user gets it, read with pefile.

- It exports REALPluginMain and nothing else, and imports only Windows system DLLs: a user
  copies the file alone into the host, with no runtime DLLs beside it.
- Its PE header states, as OS and as subsystem version, the oldest Windows it runs on: the one
  given for it as <file name>=<major>.<minor>; a DLL with none given fails.
- Every function it imports is in the table of functions with the Windows version that first
  exports each, and none is newer than the DLL's minimum.
- It carries a PE checksum that matches, and a link time stamp derived from its own bytes (the
  build's post-link step), so that a damaged copy shows and two builds of one commit agree.

Run with Debian's /usr/bin/python3, which has python3-pefile.
Usage: check_dist_dlls.py <dist folder> <system DLL list> <function table>
                          [<file>=<major>.<minor> ...]
"""
import glob
import hashlib
import os
import struct
import sys

import pefile


def read_names(path):
    """The first word of each line that is neither blank nor a comment, lower case."""
    with open(path) as f:
        return [line.split() for line in f if line.strip() and not line.startswith("#")]


def parse_version(text):
    major, minor = text.split(".")
    return int(major), int(minor)


def show(version):
    return "%d.%d" % version


def content_stamp(pe):
    """The time stamp the post-link step writes: the first 4 bytes of a SHA-256 of the file
    with the time stamp and the checksum zeroed."""
    image = bytearray(pe.__data__)
    for offset in (pe.FILE_HEADER.get_field_absolute_offset("TimeDateStamp"),
                   pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")):
        image[offset:offset + 4] = b"\0\0\0\0"
    return struct.unpack("<I", hashlib.sha256(image).digest()[:4])[0]


def check(path, system_dlls, functions, minimum):
    """The problems of one DLL, each a line of text."""
    problems = []
    pe = pefile.PE(path)

    exports = []
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        exports = [(s.name or b"#%d" % s.ordinal).decode() for s in pe.DIRECTORY_ENTRY_EXPORT.symbols]
    if exports != ["REALPluginMain"]:
        problems.append("exports [%s], expected only REALPluginMain" % " ".join(exports))

    header = pe.OPTIONAL_HEADER
    os_version = (header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion)
    subsystem = (header.MajorSubsystemVersion, header.MinorSubsystemVersion)
    if minimum is None:
        problems.append("no minimum Windows version is given for it (header says OS %s)"
                        % show(os_version))
    elif os_version != minimum or subsystem != minimum:
        problems.append("header states OS %s and subsystem %s, expected %s for both"
                        % (show(os_version), show(subsystem), show(minimum)))

    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode()
        if dll.lower() not in system_dlls:
            problems.append("imports %s, which is not a Windows system DLL" % dll)
            continue
        for imported in entry.imports:
            if imported.name is None:
                problems.append("imports %s by ordinal %d, which says nothing of its version"
                                % (dll, imported.ordinal))
                continue
            name = imported.name.decode()
            needs = functions.get((dll.lower(), name))
            if needs is None:
                problems.append("imports %s!%s, which the function table does not list"
                                % (dll, name))
            elif minimum is not None and needs > minimum:
                problems.append("imports %s!%s, which needs Windows %s; the DLL states %s"
                                % (dll, name, show(needs), show(minimum)))

    if header.CheckSum == 0:
        problems.append("carries no PE checksum")
    elif header.CheckSum != pe.generate_checksum():
        problems.append("its PE checksum 0x%08X does not match its bytes (0x%08X)"
                        % (header.CheckSum, pe.generate_checksum()))
    expected_stamp = content_stamp(pe)
    if pe.FILE_HEADER.TimeDateStamp != expected_stamp:
        problems.append("its link time stamp 0x%08X is not the one of its bytes (0x%08X)"
                        % (pe.FILE_HEADER.TimeDateStamp, expected_stamp))

    sections = " ".join(s.Name.rstrip(b"\0").decode(errors="replace") for s in pe.sections)
    imports = " ".join(e.dll.decode() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    return problems, "Windows %s; imports %s; sections %s; checksum 0x%08X" % (
        show(os_version), imports, sections, header.CheckSum)


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[-2].strip(), file=sys.stderr)
        return 2
    dist, dll_list, table = argv[:3]
    minimums = {}
    for pair in argv[3:]:
        name, _, version = pair.partition("=")
        minimums[name] = parse_version(version)

    system_dlls = {row[0].lower() for row in read_names(dll_list)}
    if not system_dlls:
        print("no system DLL listed in %s" % dll_list, file=sys.stderr)
        return 1
    functions = {}
    for row in read_names(table):
        if len(row) != 3:
            print("%s: not <dll> <function> <version>: %s" % (table, " ".join(row)),
                  file=sys.stderr)
            return 1
        functions[(row[0].lower(), row[1])] = parse_version(row[2])

    dlls = sorted(glob.glob(os.path.join(dist, "*.dll")))
    if not dlls:
        print("no plugin DLL in %s" % dist, file=sys.stderr)
        return 1
    failures = 0
    for path in dlls:
        name = os.path.basename(path)
        try:
            problems, summary = check(path, system_dlls, functions, minimums.get(name))
        except pefile.PEFormatError as error:
            problems, summary = ["not a PE file: %s" % error], ""
        for problem in problems:
            print("%s: %s" % (name, problem), file=sys.stderr)
        failures += len(problems)
        if not problems:
            print("%s: checked (%s)" % (name, summary))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
