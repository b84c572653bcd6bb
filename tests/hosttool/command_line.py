#!/usr/bin/env python3
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
"""The host tool as a command: --version, each command's --help, and the --json documents.

The JSON is judged by Python's own parser (`python3 -m json.tool` and json.loads), its fields
against the schema in the README, and its content against the human form of the same run: the
same registrations, the same problems, the same lines. A plugin that crashes while it loads
must still leave one valid document.
"""

import argparse
import json
import os
import subprocess
import sys

FAILURES = []


def expect(condition, what):
    if not condition:
        FAILURES.append(what)
    return condition


class Tool:
    def __init__(self, wine_run, hosttool):
        self.command = wine_run + [hosttool]

    def run(self, *words):
        done = subprocess.run(self.command + list(words), capture_output=True, timeout=240)
        return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8", "replace")


def document(tool, *words):
    """The run's stdout, checked to be one JSON document by json.tool and then parsed."""
    status, out, err = tool.run(*words)
    tool_check = subprocess.run([sys.executable, "-m", "json.tool"], input=out.encode("utf-8"),
                                capture_output=True)
    if not expect(tool_check.returncode == 0,
                  f"{words}: json.tool refuses the output: {tool_check.stderr!r} {out!r}"):
        return status, None, err
    return status, json.loads(out), err


FILE_FIELDS = {"file", "status", "integrity", "errors", "result"}


def check_envelope(words, status, doc, version, command):
    """The fields every document has, and the run's status as the worst of its files'."""
    expect(set(doc) == {"hosttool", "command", "status", "files"}, f"{words}: fields {set(doc)}")
    expect(doc["hosttool"] == version, f"{words}: version {doc['hosttool']!r}")
    expect(doc["command"] == command, f"{words}: command {doc['command']!r}")
    expect(doc["status"] == status, f"{words}: status {doc['status']} but exit {status}")
    expect(status == max(entry["status"] for entry in doc["files"]),
           f"{words}: exit {status} is not the worst of the files'")
    for entry in doc["files"]:
        expect(set(entry) == FILE_FIELDS, f"{words}: file fields {set(entry)}")
        result = entry["result"]
        if result is not None:
            expect(result["status"] == entry["status"], f"{words}: result status of {entry}")
            expect(isinstance(result["output"], list) and isinstance(result["errors"], list),
                   f"{words}: output and errors of {entry}")


def resource_version(path):
    """The ProductVersion of the program's version resource, None without one."""
    import pefile  # Debian's python3-pefile (tools/setup.sh)

    image = pefile.PE(path)
    for info in getattr(image, "FileInfo", None) or []:
        for block in info:
            for table in getattr(block, "StringTable", []):
                if b"ProductVersion" in table.entries:
                    return table.entries[b"ProductVersion"].decode("utf-8")
    return None


def test_version_and_help(tool, version, hosttool):
    status, out, err = tool.run("--version")
    expect((status, out, err) == (0, f"hosttool {version}\n", ""),
           f"--version: {status} {out!r} {err!r}")
    # The version resource, where the build gives the tool one, states the same version.
    stated = resource_version(hosttool)
    if stated is None:
        print("command_line: hosttool.exe has no version resource; --version not compared with one")
    else:
        expect(stated == version, f"version resource {stated!r}, --version {version!r}")
    for command in ("describe", "check", "demo", "call", "run"):
        for word in ("--help", "-h"):
            status, out, err = tool.run(command, word)
            expect(status == 0 and err == "" and out.startswith(f"usage: hosttool {command} "),
                   f"{command} {word}: {status} {out[:80]!r} {err!r}")
            expect(out.count("usage:") == 1, f"{command} {word}: more than its own usage")
    status, out, _ = tool.run("--help")
    expect(status == 0 and all(f"hosttool {command} " in out
                               for command in ("describe", "check", "demo", "call", "run")),
           "--help does not list every command")
    # --json is no option of demo and does not go with --markdown: usage errors, no document.
    for words in (("demo", "--json", "x.dll"), ("describe", "--json", "--markdown", "x.dll")):
        status, out, err = tool.run(*words)
        expect(status == 2 and out == "" and err.startswith("hosttool: "),
               f"{words}: {status} {out!r} {err!r}")


def test_describe(tool, version, plugins):
    words = ["describe", "--json"] + plugins
    status, doc, _ = document(tool, *words)
    if doc is None:
        return
    check_envelope(words, status, doc, version, "describe")
    expect(status == 0, f"{words}: exit {status}")
    for plugin, entry in zip(plugins, doc["files"]):
        description = entry["result"]["description"]
        expect(set(description) == {"interface_versions", "version_resource", "registrations"},
               f"{plugin}: description fields {set(description)}")
        # The same registrations, members and version resource as the text form shows.
        _, text, _ = tool.run("describe", plugin)
        lines = text.splitlines()
        expect(f"version resource: {description['version_resource']}" in lines,
               f"{plugin}: version resource {description['version_resource']!r}")
        shown = []
        for registration in description["registrations"]:
            kind = registration["kind"]
            expect(kind in ("class", "module", "global methods"), f"{plugin}: kind {kind!r}")
            shown.append(kind if kind == "global methods" else f"{kind} {registration['name']}")
            for method in registration.get("methods", []):
                expect(any(line.strip() == method for line in lines),
                       f"{plugin}: method {method!r} not in the text form")
            for prop in registration.get("properties", []):
                expect(set(prop) == {"name", "type", "assignable"}, f"{plugin}: {prop}")
                note = "" if prop["assignable"] else " (read-only)"
                expect(f"    {prop['name']} as {prop['type']}{note}" in lines,
                       f"{plugin}: property {prop} not in the text form")
            for constant in registration.get("constants", []):
                expect(f"    {constant['name']} = {constant['value']}" in lines,
                       f"{plugin}: constant {constant} not in the text form")
        sections = [line for line in lines if line and not line.startswith(" ") and ":" not in line]
        expect(shown == sections, f"{plugin}: registrations {shown} against {sections}")


def test_check(tool, version, clean, faulty, crashing):
    missing = "no-such-plugin.dll"
    words = ["check", "--json", clean, faulty, crashing, missing]
    status, doc, err = document(tool, *words)
    if doc is None:
        return
    check_envelope(words, status, doc, version, "check")
    statuses = [entry["status"] for entry in doc["files"]]
    expect(statuses == [0, 1, 2, 2], f"{words}: statuses {statuses}")
    expect(doc["files"][0]["result"]["problems"] == [], f"{clean}: problems in a clean plugin")
    # The faulty fixture's problems are the lines the human form prints for it.
    problems = doc["files"][1]["result"]["problems"]
    _, text, _ = tool.run("check", faulty)
    name = os.path.basename(faulty.replace("\\", "/"))
    expect(problems and [f"{name}: {problem}" for problem in problems] == text.splitlines()[:-1],
           f"{faulty}: problems {problems} against {text!r}")
    # A child that crashed and a file that is not there: no result, what went wrong said (and
    # still on stderr, as without --json).
    for entry, reason in zip(doc["files"][2:], ("crashed inside REALPluginMain", "no such file")):
        expect(entry["result"] is None and any(reason in error for error in entry["errors"]),
               f"{entry['file']}: {entry}")
    expect(missing in err, f"stderr without the missing file: {err!r}")


def test_call(tool, version, plugin):
    words = ["call", "--json", plugin, "CPUIDZRK.CPUID", "0"]
    status, doc, _ = document(tool, *words)
    if doc is None:
        return
    check_envelope(words, status, doc, version, "call")
    _, text, _ = tool.run(*[word for word in words if word != "--json"])
    expect(status == 0 and doc["files"][0]["result"]["output"] == text.splitlines(),
           f"{words}: {doc} against {text!r}")
    words = ["call", "--json", plugin, "CPUIDZRK.NoSuchMethod"]
    status, doc, _ = document(tool, *words)
    if doc is not None:
        check_envelope(words, status, doc, version, "call")
        result = doc["files"][0]["result"]
        expect(status == 2 and "NoSuchMethod" in " ".join(result["errors"]), f"{words}: {doc}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hosttool", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--fixtures", required=True, help="the fixture DLLs' folder")
    parser.add_argument("--dll", required=True, action="append", dest="dlls")
    parser.add_argument("wine_run", nargs="*", help="the command that runs a Windows program")
    args = parser.parse_args()
    tool = Tool(args.wine_run, args.hosttool)
    fixture = lambda name: os.path.join(args.fixtures, f"fixture_{name}.dll")
    cpuid = next(dll for dll in args.dlls if "CPUID" in os.path.basename(dll))

    test_version_and_help(tool, args.version, args.hosttool)
    test_describe(tool, args.version, args.dlls + [fixture("clean")])
    test_check(tool, args.version, fixture("clean"), fixture("unrounded"),
               fixture("crash_in_entry"))
    test_call(tool, args.version, cpuid)

    for failure in FAILURES:
        print("FAILED:", failure)
    print("command_line:", "ok" if not FAILURES else f"{len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
