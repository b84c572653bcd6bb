// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The work with a plugin runs in a child process, the tool re-run with a hidden option, so the
// parent, which holds no plugin code, can always say what happened: a hang is ended after the
// time limit, a child that dies without its own report is named with its status. In the child a
// top-level exception filter reports an exception nothing handled (a plugin's fault) on one line,
// naming the file and what the tool was doing with it, and ends the process with kExitBadInput:
// no crash dialog, no stack dump, no attempt to go on past a plugin's half-written state. The
// child keeps what it is doing in memory its parent reads.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace hosttool {

// The parent's side.

// "--child NAME": the run is the child; NAME is the memory it shares with its parent.
constexpr char kChildOption[] = "--child";

// The tool's own program file; empty when Windows does not say.
std::string OwnProgramFile();

// Runs the tool's own program with `command`, its output to `out` and `err` (nullptr: this
// process's), for at most `timeLimitSeconds`; `words` (the rest of its command) go whole through
// shared memory, as Windows and Wine limit a command line. `subject` names the file in messages.
// Returns the exit status for that file.
int RunPluginChild(const std::string& command, const std::vector<std::string>& words,
                   const std::string& subject, unsigned timeLimitSeconds, HANDLE out = nullptr,
                   HANDLE err = nullptr);

// The child's side.

// The words its parent passed, appended to `words`; false with `error` when there are none.
bool ReadChildWords(const std::string& contextName, std::vector<std::string>& words,
                    std::string& error);

// From here on the crash context is kept where the parent reads it (after ReadChildWords).
void UseSharedCrashContext();

// Installs the filter and turns off the system's error boxes for this process.
void InstallCrashReport();

// What is reported after "crashed", e.g. "inside REALPluginMain"; `subject` names the file.
void SetCrashContext(const std::string& subject, const std::string& activity);

// The loaded plugin's module: a crash is told as the plugin's or the tool's by its address.
void SetCrashModule(HMODULE plugin);

// LoadLibraryExA under a watch: the loader runs a DLL's start-up code under a handler of its
// own, so a fault there only fails the load; it is reported as the crash it was instead.
HMODULE LoadReportingStartupFaults(const std::string& path, DWORD flags);

// The child's work is done, with this exit status; what happens after is the process ending.
void MarkFinished(int status);

// Ends the process with `status` after one line on stderr (`length` as snprintf counted it into
// a buffer of `size`), marked as reported for the parent. Does not allocate.
void EndWithLine(const char* line, int length, size_t size, int status);

// The word where the child keeps the snippet's current line for its parent.
volatile LONG* SharedLine();

}  // namespace hosttool
