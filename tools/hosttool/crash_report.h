// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// A plugin that faults must not bring up Wine's crash dialog or a stack dump. The tool installs
// a top-level exception filter of its own: an exception that nothing handled is reported on one
// line, naming the file and what the tool was doing with it, and the process ends with
// kExitBadInput. The tool needs nothing of the plugin after a fault, so it does not try to go
// on; a longjmp out of the fault would leave the plugin's state half-written anyway.
//
// The work with a plugin runs in a child process; the parent reads what the child was doing
// from memory the two share, so that a child that hangs or dies without a word (a crash in the
// loader, an abort) is still reported with its activity.
#pragma once

#include <windows.h>

#include <string>

namespace hosttool {

// Where the crash context lives, for the parent to read.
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

// What is reported after "crashed", e.g. "inside REALPluginMain". `subject` names the file.
void SetCrashContext(const std::string& subject, const std::string& activity);

// The plugin's module once it is loaded: a crash inside it is the plugin's, one in the tool's
// own program file is the tool's.
void SetCrashModule(HMODULE plugin);

// LoadLibraryExA under a watch: Windows' loader runs a DLL's start-up code under a handler of
// its own, so a fault there fails the load ("no access to memory location") instead of reaching
// the filter. Such a fault, noted as it was raised, is reported as the crash it was and the
// process ends, as after any crash. Otherwise the thread's last error is the load's.
HMODULE LoadReportingStartupFaults(const std::string& path, DWORD flags);

// The child's side: keeps the context in the shared memory of that name (from the parent).
bool UseSharedCrashContext(const std::string& name);

// The child's work is done, with this exit status; what happens after is the process ending.
void MarkFinished(int status);

// Ends the process with `status` after one line on stderr (`length` as snprintf counts it into a
// buffer of `size`): a report of its own end, whose status a parent passes on as it is. Writes
// without allocating, for a crash or a failed allocation.
void EndWithLine(const char* line, int length, size_t size, int status);

// The word where the child keeps the snippet's current line for its parent.
volatile LONG* SharedLine();

// Exception code Wine raises when code calls a function Wine has only as a stub.
constexpr DWORD kWineStubException = 0x80000100;

}  // namespace hosttool
