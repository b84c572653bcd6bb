// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// What the two fuzz runs share: the random source (SplitMix64, so that a seed gives the same
// copies and snippets everywhere and a failure is replayed by its seed), and the tables of
// outcomes with the failures kept, printed in the form tools/hosttool-fuzz.sh sums over its jobs.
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

// The lines of the text that end in a newline, without it.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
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
  // Counts the outcome in the table; a failure ("FAIL...") is kept as "WHAT: OUTCOME" and what
  // shows it. True for a failure.
  bool Add(const std::string& table, const std::string& outcome, const std::string& what,
           const std::string& shown) {
    ++tables_[table][outcome];
    if (outcome.rfind("FAIL", 0) != 0) {
      return false;
    }
    failures_.push_back(what + ": " + outcome + "\n" + shown);
    return true;
  }

  // Each table ("outcome of TABLE", its classes and counts, a blank line), then each failure; 0
  // when there was none, else 1.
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

// `count` snippets from `seed` alone against `tool` with the plugins loaded; prints the tables. 0
// when every outcome was one the tool promises, else 1.
int FuzzSnippets(const std::string& tool, const std::vector<std::string>& plugins, size_t count,
                 uint64_t seed, bool verbose);

}  // namespace hosttool_fuzz
