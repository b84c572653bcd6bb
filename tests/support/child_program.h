// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Another Windows program run as the tests and the host tool's fuzz run start it: its standard
// output and error captured, with a time limit.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace zrk_test {

struct ProgramRun {
  bool started = false;
  bool timedOut = false;  // still running at the limit, and ended
  DWORD status = 0;
  std::string out;
  std::string err;
};

// The command line that CommandLineToArgvW reads back as `program` and `args`: each word quoted,
// its quotes and the backslashes before them escaped.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);

// Runs the command line. Output is read through pipes while the program runs, and the program's
// end, not the pipes' closing, ends the wait: a Wine service it started may hold the pipes open.
// `input`, when given, is its standard input (through a file); else it inherits ours.
ProgramRun RunProgram(const std::string& commandLine, DWORD timeoutMs,
                      const std::string* input = nullptr);

// The SHA-256 of the bytes in lower-case hex, from Windows' older crypto provider, so that a
// check of the host tool's own SHA-256 (the newer provider) does not check it against itself.
std::string ReferenceSha256(const std::string& bytes);

}  // namespace zrk_test
