// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// What both fuzz runs do with a run of the tool: put it into a class, count the classes in
// tables, keep the runs the tool does not handle as it promises ("FAIL: ..."), and print it all
// in the form tools/hosttool-fuzz.sh sums over its jobs.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "child_program.h"

namespace hosttool_fuzz {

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

}  // namespace hosttool_fuzz
