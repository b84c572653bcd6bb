// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// One plugin's part of the run: its DLL loaded into the host stand-in, its pairs measured, and
// the resolver questions it asked counted, after at least a million calls into it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace bench {

constexpr int64_t kMillion = 1000000;

struct NameCount {
  std::string name;
  int lookups = 0;  // resolver questions during the phase
  int calls = 0;    // calls of the host function during the phase
};

struct PhaseReport {
  std::string name;
  bool ran = false;
  std::string skipped;  // why the phase did not run
  int64_t pluginCalls = 0;
  std::vector<NameCount> names;  // those asked for or called
};

class Phase {
 public:
  // Counts from here on belong to the phase.
  explicit Phase(std::string name);

  // Loads a plugin DLL (a bare name, looked up in the folder ZRK_DIST names); false with the
  // report marked skipped when it cannot be loaded.
  bool Load(std::string_view dllName);

  // Measures the pair and prints its row.
  void Run(const Pair& pair, const Settings& settings);

  // Calls `side` until the phase has made a million plugin calls.
  void TopUp(const Side& side);

  PhaseReport Finish();
  PhaseReport Skip(std::string why);

 private:
  std::string name_;
  int64_t pluginCallsAtStart_;
  std::map<std::string, int> askedAtStart_;
  std::map<std::string, int> callsAtStart_;
};

// The folder of the running program, with a trailing separator.
std::string OwnFolder();
// Loads the trivial plugin beside the program, whose class without constructor the host sides
// use to have the host make an instance; false when it is not there.
bool LoadTrivialPlugin();

// The function a plugin registered for a class's method, found by its declaration. The
// benchmark calls it as the host's compiled code does: directly, with the instance first.
uintptr_t MethodAddress(std::string_view className, std::string_view declaration);

template <typename Function>
Function MethodFunction(std::string_view className, std::string_view declaration) {
  return reinterpret_cast<Function>(MethodAddress(className, declaration));
}

// Prints the look-up table of every phase; false when a found name was asked for more than once.
bool PrintLookups(const std::vector<PhaseReport>& reports);

}  // namespace bench
