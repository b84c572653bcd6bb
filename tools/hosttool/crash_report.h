// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The tool's top-level exception filter: an exception nothing handled (a plugin's fault) is one
// line naming the file and what the tool was doing with it, and the process ends with
// kExitBadInput: no crash dialog, no stack dump, and no attempt to go on past a plugin's
// half-written state. The child keeps that context in memory its parent reads, so that a child
// that hangs or dies without a word is still reported with its activity.
#pragma once

#include <windows.h>

#include <string>

namespace hosttool {

// What parent and child share.
struct SharedCrashContext {
  char subject[MAX_PATH + 1];
  char activity[256];
  // Set by the child: its work ended with `status` (a plugin can end the process early, with
  // any status, or with none at all), or a fault was reported on its own line.
  volatile LONG finished;
  volatile LONG status;
  volatile LONG reported;
  volatile LONG line;  // run: the snippet's line being run, 0 before it runs
};

// Installs the filter and turns off the system's error boxes for this process.
void InstallCrashReport();

// What is reported after "crashed", e.g. "inside REALPluginMain"; `subject` names the file.
void SetCrashContext(const std::string& subject, const std::string& activity);

// The loaded plugin's module: a crash is told as the plugin's or the tool's by its address.
void SetCrashModule(HMODULE plugin);

// LoadLibraryExA under a watch: the loader runs a DLL's start-up code under a handler of its
// own, so a fault there only fails the load; it is reported as the crash it was instead.
HMODULE LoadReportingStartupFaults(const std::string& path, DWORD flags);

// The child's side: keeps the context in the parent's shared memory of that name.
bool UseSharedCrashContext(const std::string& name);

// The child's work is done, with this exit status; what happens after is the process ending.
void MarkFinished(int status);

// Ends the process with `status` after one line on stderr (`length` as snprintf counted it into
// a buffer of `size`), marked as reported for the parent. Does not allocate.
void EndWithLine(const char* line, int length, size_t size, int status);

// The word where the child keeps the snippet's current line for its parent.
volatile LONG* SharedLine();

// Exception code Wine raises when code calls a function Wine has only as a stub.
constexpr DWORD kWineStubException = 0x80000100;

}  // namespace hosttool
