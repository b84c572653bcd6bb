// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Scenarios that raise real unhandled exceptions. Each runs in a child process of its own (the
// test program started again with the scenario's name) because it may end the process or leave
// the exception filters changed. A scenario writes what it saw to standard output as lines
// "key=value" and returns the child's exit status.
#pragma once

#include <cstdint>
#include <string>

#include "standin/host.h"

namespace zrk_test {

// The codes the child's own filters end the process with, so that the parent can tell them from
// an exit through the exception handler (the code's low byte) or a normal end (0).
constexpr uint32_t kExitSearchedOn = 0x5E;      // the plugin's filter returned "search on"
constexpr uint32_t kExitPreviousFilter = 0x42;  // the previous filter took a real fault
constexpr uint32_t kExitScenarioFailed = 0x77;  // the scenario could not be set up
constexpr uint32_t kExitReachedTheEnd = 0;

// The five exception properties of an instance, as the event's code reads them.
struct Reading {
  int32_t code = 0;
  bool nameIsNil = true;
  std::string name;
  uint32_t nameEncoding = 0;
  int32_t flags = 0;
  bool nonContinuable = false;
  int32_t address = 0;
};

Reading Read(standin::HostObject instance);

// Runs the scenario of that name ("flags:1", "result:-1", "two_threads", ...).
int RunScenario(const char* name);

}  // namespace zrk_test
