// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "host_report.h"

namespace hosttool {

// Gathers three kinds of complaint into one list, in a fixed order: unoffered names, the host's
// violations, then one line for everything still alive. CheckGuards runs first so that its
// findings can be among the violations read. With 3 live objects and keptObjects 2, the line
// counts 1; a difference of zero or less adds nothing.
std::vector<std::string> HostProblems(standin::Host& host, const std::string& after,
                                      int keptObjects, const std::string& note) {
  std::vector<std::string> problems;
  for (const std::string& name : host.UnofferedNamesAsked()) {
    problems.push_back("asks the host for \"" + name + "\", a function the host does not offer");
  }
  host.CheckGuards();
  for (const std::string& violation : host.Violations()) {
    problems.push_back("host: " + violation);
  }
  std::string left;
  const auto add = [&](int count, const char* what) {
    if (count > 0) {
      left += (left.empty() ? "" : ", ") + std::to_string(count) + " " + what;
    }
  };
  add(host.LiveStrings(), "strings");
  add(host.LiveObjects() - keptObjects, "objects");
  add(host.LiveMemoryBlocks(), "memory blocks");
  if (!left.empty()) {
    problems.push_back(after + ", " + left + " are still alive" + (note.empty() ? "" : " " + note));
  }
  return problems;
}

}  // namespace hosttool
