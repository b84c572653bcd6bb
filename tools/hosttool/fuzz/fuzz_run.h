// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// What the two fuzz runs (damaged DLLs against `hosttool check`, snippets against `hosttool run`)
// share: one random source, SplitMix64, so that a seed gives the same files and snippets on every
// machine and with every compiler (a failure is replayed by its seed); and what is done with a
// run of the tool: put into a class, the classes counted in tables, the runs the tool does not
// handle as it promises ("FAIL: ...") kept, all printed in the form tools/hosttool-fuzz.sh sums
// over its jobs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "child_program.h"

namespace hosttool_fuzz {

struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [0, bound), 0 for an empty range.
  template <typename Number>
  Number Below(Number bound) {
    return bound <= 0 ? 0 : static_cast<Number>(Next() % static_cast<uint64_t>(bound));
  }
  bool OneIn(int n) { return Below(n) == 0; }
};

inline bool Has(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The class of a run that did not start or did not end; empty for one that did.
inline std::string UnfinishedRun(const zrk_test::ProgramRun& run) {
  if (!run.started) {
    return "FAIL: the tool did not start";
  }
  return run.timedOut ? "FAIL: the tool did not end" : "";
}

class Outcomes {
 public:
  // Counts the run's class in the table; true when it is a failure (the caller keeps it with
  // AddFailure).
  bool Count(const std::string& table, const std::string& outcome) {
    ++tables_[table][outcome];
    return outcome.rfind("FAIL", 0) == 0;
  }
  void AddFailure(std::string text) { failures_.push_back(std::move(text)); }

  // Each table ("outcome of TABLE" over its classes and counts, then a blank line), then each
  // failure; 0 when there was none, else 1.
  int Print(const char* unit) const {
    for (const auto& [table, counts] : tables_) {
      std::printf("outcome of %-49s %s\n", table.c_str(), unit);
      for (const auto& [outcome, count] : counts) {
        std::printf("%-60s %zu\n", outcome.c_str(), count);
      }
      std::printf("\n");
    }
    for (const std::string& failure : failures_) {
      std::printf("\n%s\n", failure.c_str());
    }
    return failures_.empty() ? 0 : 1;
  }

 private:
  std::map<std::string, std::map<std::string, size_t>> tables_;
  std::vector<std::string> failures_;
};

// `count` snippets from `seed` alone, against `tool` with the plugins given; prints the table of
// outcomes. 0 when every outcome was one the tool promises, else 1.
int FuzzSnippets(const std::string& tool, const std::vector<std::string>& plugins, size_t count,
                 uint64_t seed, bool verbose);

}  // namespace hosttool_fuzz
