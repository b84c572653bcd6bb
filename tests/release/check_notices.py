#!/usr/bin/python3
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
"""The third-party notices against what the links took, member by member.

Usage: check_notices.py <notices file> <library folders, ':'-separated> <link map...>

A link map is GNU ld's (it names each archive member as /path/libX.a(member)) or lld's (-Map:
the member's name alone, found again in the archives of the library folders). For every runtime
archive member and object file the links took:
- a notice section names it: "Files:" entries are file names (libgcc.a: each of its members;
  crt2.o), member patterns (libmingwex.a(*-gdtoa.o), which take precedence over the archive's
  name) or absolute paths;
- the quoted text (lines indented by four) of each section that names it is in the copyright file
  of the Debian package that owns the file;
- where that copyright file is machine-readable and the member names its source file (mingw-w64's
  do), the licence of the last paragraph whose Files patterns match that source (as the format
  says) is quoted, word for word, by a section that names the member.
Every file a section names is also looked up in the library folders: one copy at least must be
owned by a package whose copyright file holds the section's text.
"""
import fnmatch
import os
import re
import subprocess
import sys


def normalize(lines):
    """Whitespace runs as one space, trimmed; empty lines and Debian's '.' lines dropped."""
    out = []
    for line in lines:
        line = re.sub(r"\s+", " ", line).strip()
        if line and line != ".":
            out.append(line)
    return out


class Section:
    def __init__(self, name):
        self.name = name
        self.files = []
        self.quoted = []

    def text(self):
        return set(normalize(self.quoted))


def read_notices(path):
    sections = []
    in_files = False
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            heading = re.fullmatch(r"== (.*) ==", line)
            if heading:
                sections.append(Section(heading.group(1)))
                in_files = False
                continue
            if not sections:
                continue
            section = sections[-1]
            if line.startswith("Files:"):
                in_files = True
                section.files += line[len("Files:"):].split()
            elif in_files and re.match(r"  [^ ]", line):
                section.files += line.split()
            else:
                in_files = False
                if line.startswith("    "):
                    section.quoted.append(line)
    return sections


owners = {}


def find_owners(paths):
    """Looks the Debian packages that own the files up, in one dpkg call."""
    real = {path: os.path.realpath(path) for path in paths if path not in owners}
    if not real:
        return
    result = subprocess.run(["dpkg", "-S"] + sorted(set(real.values())), capture_output=True,
                            text=True)
    by_file = {}
    for line in result.stdout.splitlines():
        packages, _, file_name = line.partition(": ")
        by_file.setdefault(file_name, packages.split(",")[0].split(":")[0].strip())
    for path, file_name in real.items():
        owners[path] = by_file.get(file_name)


def owner(path):
    """The Debian package that owns the file, or None."""
    find_owners([path])
    return owners[path]


copyrights = {}


def copyright_lines(package):
    """The package's copyright file as a list of lines, or None."""
    if package not in copyrights:
        path = "/usr/share/doc/%s/copyright" % package
        copyrights[package] = None
        if os.path.isfile(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                copyrights[package] = f.read().splitlines()
    return copyrights[package]


def quotes_from(section, package):
    lines = copyright_lines(package)
    return lines is not None and section.text() <= set(normalize(lines))


def dep5_licence(package, source):
    """(licence name, its text lines) of the machine-readable copyright file's last paragraph
    whose Files patterns match the source path, or None."""
    lines = copyright_lines(package)
    if not lines or not lines[0].startswith("Format: "):
        return None
    paragraphs, current = [], []
    for line in lines + [""]:
        if line.strip():
            current.append(line)
        elif current:
            paragraphs.append(current)
            current = []
    fields = []
    for paragraph in paragraphs:
        field, values = {}, None
        for line in paragraph:
            match = re.match(r"([A-Za-z-]+):\s*(.*)", line)
            if match and not line[0].isspace():
                values = field.setdefault(match.group(1), [])
                values.append(match.group(2))
            elif values is not None:
                values.append(line)
        fields.append(field)
    licence = None
    for field in fields:
        patterns = " ".join(field.get("Files", [])).split()
        if any(fnmatch.fnmatchcase(source, pattern) for pattern in patterns):
            licence = field.get("License")
    if not licence:
        return None
    name, text = licence[0].strip(), licence[1:]
    if not normalize(text):  # the text stands in a paragraph of its own
        for field in fields:
            if "Files" not in field and field.get("License", [""])[0].strip() == name:
                text = field["License"][1:]
    return name, normalize(text)


archives = {}


def read_archive(path):
    """Member name -> the bytes of each member of that name (an archive may hold two), of a GNU
    ar archive (long names in its "//" table)."""
    if path not in archives:
        members, names = {}, b""
        with open(path, "rb") as f:
            data = f.read()
        at = 8 if data.startswith(b"!<arch>\n") else len(data)
        while at + 60 <= len(data):
            header = data[at:at + 60]
            name, size = header[:16].decode().rstrip(), int(header[48:58])
            body = data[at + 60:at + 60 + size]
            at += 60 + size + (size & 1)
            if name == "//":
                names = body
            elif name.startswith("/") and name[1:].isdigit():
                start = int(name[1:])
                members.setdefault(names[start:names.index(b"/\n", start)].decode(),
                                   []).append(body)
            elif name not in ("/", "/SYM64/"):
                members.setdefault(name.rstrip("/"), []).append(body)
        archives[path] = members
    return archives[path]


def member_sources(archive, member):
    """The source files that the members of this name name (mingw-w64's: ./mingw-w64-crt/...).
    The map does not tell two members of one name apart, so each one's source counts."""
    sources = []
    for data in read_archive(archive).get(member, []):
        match = re.search(rb"\./(mingw-w64-[a-z]+/[\x21-\x7e]+\.(?:c|S|s|cpp))\x00", data)
        if match:
            sources.append(match.group(1).decode())
    return sources


def archive_members(folders):
    """Member name -> the archive paths that hold it, over the library folders' archives."""
    index = {}
    for folder in folders:
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".a") or name.endswith(".dll.a"):
                continue
            path = os.path.join(folder, name)
            for member in read_archive(path):
                index.setdefault(member, []).append(path)
    return index


def linked_files(maps, folders, named):
    """(path, member or None) of every runtime file the links took."""
    linked = set()
    lld_members = set()
    for path in maps:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if re.match(r"\s*Address\s+Size\s+Align\s+Out\s+In\s+Symbol", text):
            # lld: "<address> <size> <align>         <object>:(<section>)", an archive's
            # member by its name alone.
            for name in re.findall(r"^[0-9a-f]+\s+[0-9a-f]+\s+\d+\s+(\S+?\.o(?:bj)?):\(", text,
                                   re.M):
                if name.startswith("/"):
                    linked.add((name, None))
                elif "/" not in name:
                    lld_members.add(name)
            continue
        for line in text.splitlines():
            if line.startswith("LOAD "):
                continue
            for archive, member in re.findall(r"(?:^|\s)(/[^\s()]+\.a)\(([^)]*)\)", line):
                linked.add((archive, member))
            for obj in re.findall(r"(?:^|\s)(/[^\s()]+\.(?:o|obj))(?=\s|$)", line):
                linked.add((obj, None))
    if lld_members:
        index = archive_members(folders)
        for name in sorted(lld_members):
            # A member that several archives hold (libmsvcrt.a and its copies): the one a
            # notice names, else the first.
            if name in index:
                paths = index[name]
                preferred = [p for p in paths if os.path.basename(p) in named]
                linked.add(((preferred or paths)[0], name))
            # Else one of the link's own objects.
    return linked


def main(argv):
    if len(argv) < 4:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    notices, folders, maps = argv[1], [f for f in argv[2].split(":") if f], argv[3:]
    sections = read_notices(notices)
    if not sections:
        print("%s: no section (\"== name ==\")" % notices, file=sys.stderr)
        return 1
    for section in sections:
        if not section.files or not section.quoted:
            print("%s: section '%s' names no files or quotes no text" % (notices, section.name),
                  file=sys.stderr)
            return 1
    named = {entry.split("(")[0] for section in sections for entry in section.files}
    linked = linked_files(maps, folders, named)
    if not linked:
        print("no runtime file in the link maps (%s)" % " ".join(maps), file=sys.stderr)
        return 1
    find_owners([path for path, _ in linked])
    failures = 0

    def fail(message):
        nonlocal failures
        print(message, file=sys.stderr)
        failures += 1

    for path, member in sorted(linked, key=lambda item: (item[0], item[1] or "")):
        name = os.path.basename(path)
        label = "%s(%s)" % (name, member) if member else name
        package = owner(path)
        if not package:
            fail("%s (%s): linked, but no Debian package owns it, so its licence is unknown"
                 % (label, path))
            continue
        by_pattern = [s for s in sections if member and any(
            "(" in entry and fnmatch.fnmatchcase(label, entry) for entry in s.files)]
        covering = by_pattern or [s for s in sections if name in s.files or path in s.files]
        if not covering:
            fail("%s (%s): linked, but no notice names it" % (label, package))
            continue
        # A file that two runtimes ship (crtbegin.o: GCC and mingw-w64) is named by the
        # section of each; the owner's copy is covered by the one that quotes its owner.
        wrong = [s.name for s in covering if not quotes_from(s, package)]
        if not by_pattern and len(wrong) < len(covering):
            covering = [s for s in covering if s.name not in wrong]
            wrong = []
        if wrong:
            fail("%s (%s): linked; notice '%s' names it, but its text is not in %s's copyright "
                 "file" % (label, package, "', '".join(wrong), package))
            continue
        quoted = set().union(*(s.text() for s in covering))
        licences, unquoted = [], False
        for source in member_sources(path, member) if member else []:
            licence = dep5_licence(package, source)
            if not licence:
                continue
            licences.append("%s: %s" % (source, licence[0]))
            if not set(licence[1]) <= quoted:
                fail("%s (%s, source %s): %s's copyright file gives it the licence '%s', which "
                     "no notice that names it quotes" % (label, package, source, package,
                                                         licence[0]))
                unquoted = True
        if not unquoted:
            print("%s (%s): linked; notice '%s'%s" % (
                label, package, "', '".join(s.name for s in covering),
                " (%s)" % ", ".join(licences) if licences else ""))

    for section in sections:
        for entry in section.files:
            file_name = entry.split("(")[0]
            candidates = [file_name] if file_name.startswith("/") else [
                os.path.join(folder, file_name) for folder in folders]
            found = [c for c in candidates if os.path.isfile(c)]
            if found and not any(owner(c) and quotes_from(section, owner(c)) for c in found):
                fail("%s: notice '%s' names it, but its text is not in the copyright file of any "
                     "package that owns a copy" % (file_name, section.name))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
