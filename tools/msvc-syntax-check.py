#!/usr/bin/env python3
"""Every source of the build compiled by Clang in MSVC mode (--target=i686-pc-windows-msvc,
-fsyntax-only), with the include folders and definitions the build gives it, against the Windows
headers there are here (mingw-w64's) and the C++ library of the mingw-w64 posix compiler. Any
diagnostic fails: the MSVC branches of the code are compiled by nothing else on this machine.

    msvc-syntax-check.py <compile_commands.json> <source folder> [jobs]

mingw-w64's headers expect either GCC or MSVC's own compiler: Clang in MSVC mode is told it is a
GCC too (-fgnuc-version, so that the headers take their attribute forms), with GCC's __declspec
macro, and _X86_ (which GCC and MSVC's own headers define for x86). __uuidof, which MSVC answers
from a GUID attribute that mingw-w64's interface declarations do not carry, answers one GUID for
every type (the system headers' inline helpers use it; a syntax check needs its type alone).
tools/msvc-mode/ holds headers found before the others, each including the one it stands for:
what MSVC's own headers do and these do not (intrin.h: __cpuidex; minwindef.h: the min and max
macros for C++ too, unless NOMINMAX), and what MSVC's library does not do and this one does
(bits/os_defines.h: no NOMINMAX of the library's own; mm3dnow.h: no deprecation warning).
_MSC_VER stays defined, so the code's own MSVC branches are the ones compiled.
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

MSVC_MODE = [
    "--target=i686-pc-windows-msvc", "-fsyntax-only", "-std=c++20", "-Wall", "-Wextra",
    "-fgnuc-version=12", "-D__declspec(x)=__attribute__((x))", "-D_X86_",
    "-D__uuidof(type)=IID_IUnknown", "-nostdinc++", "-nostdlibinc"
]


def cxx_library_folders():
    libgcc = subprocess.run(["i686-w64-mingw32-g++-posix", "-print-libgcc-file-name"],
                            check=True, capture_output=True, text=True).stdout.strip()
    cxx = os.path.join(os.path.dirname(libgcc), "include", "c++")
    here = os.path.join(os.path.dirname(os.path.realpath(__file__)), "msvc-mode")
    return [here, cxx, os.path.join(cxx, "i686-w64-mingw32"), os.path.join(cxx, "backward"),
            "/usr/i686-w64-mingw32/include"]


def build_arguments(entry):
    """The include folders and definitions of one compile command (response files read)."""
    words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
    expanded = []
    for word in words:
        if word.startswith("@"):
            with open(os.path.join(entry["directory"], word[1:])) as response:
                expanded += shlex.split(response.read())
        else:
            expanded.append(word)
    kept = []
    i = 0
    while i < len(expanded):
        word = expanded[i]
        if word in ("-I", "-isystem", "-D", "-U", "-include") and i + 1 < len(expanded):
            kept += [word, expanded[i + 1]]
            i += 2
            continue
        if word.startswith(("-I", "-D", "-U")):
            kept.append(word)
        i += 1
    # The C++ library's folders come from here, not from the build's own compiler flags.
    result = []
    i = 0
    while i < len(kept):
        if kept[i] == "-isystem" and "/include/c++" in kept[i + 1]:
            i += 2
            continue
        result.append(kept[i])
        i += 1
    return result


def check(entry, system):
    command = ["clang++"] + MSVC_MODE + [a for f in system for a in ("-isystem", f)]
    command += build_arguments(entry) + [entry["file"]]
    run = subprocess.run(command, cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], run.returncode, run.stdout + run.stderr


def main():
    commands, source = sys.argv[1], os.path.realpath(sys.argv[2])
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    with open(commands) as f:
        entries = json.load(f)
    # The project's own sources, each once (a source compiled into several programs has the same
    # flags where it matters here).
    seen = {}
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if path.startswith(source + os.sep) and path.endswith(".cpp") and path not in seen:
            seen[path] = entry
    if not seen:
        print(f"msvc-syntax-check: no source of {source} in {commands}")
        return 1
    system = cxx_library_folders()
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for path, status, output in pool.map(lambda e: check(e, system), seen.values()):
            if status != 0 or output.strip():
                failed += 1
                print(f"--- {os.path.relpath(path, source)}\n{output}", end="")
    print(f"msvc-syntax-check: {len(seen) - failed} of {len(seen)} sources without a diagnostic "
          "in MSVC mode")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
