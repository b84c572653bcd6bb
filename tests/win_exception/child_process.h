// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Runs this test program again as a child process for one scenario, and collects what the
// child wrote to its standard output and its exit status.
#pragma once

#include <windows.h>

#include <string>

namespace zrk_test {

struct ChildRun {
  bool finished = false;  // false: it did not end in time and was terminated
  DWORD exitCode = 0;
  std::string output;
};

// Starts "<this program> --scenario <name>" and waits up to `timeoutMs` for it to end.
ChildRun RunScenarioInChild(const std::string& name, DWORD timeoutMs = 20000);

// In the child: the scenario name when the program was started for one, else nullptr.
const char* ScenarioArgument(int argc, char** argv);

}  // namespace zrk_test
