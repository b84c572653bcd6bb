// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The cases of libZRKPluginVersion: one a registered method row (the global methods first, then
// the module's), with its owner ("" for a global method), the declaration the row carries and the
// name a program calls it by. Each gives its text, or nil when the host built no string. The
// behaviour tests and the robustness sweep (every case under every host fault) share it; nothing
// of GoogleTest here.
#pragma once

#include <vector>

namespace plugin_version_cases {

constexpr char kModule[] = "ZRK";

struct MethodCase {
  const char* owner;
  const char* declaration;
  const char* method;
};

inline std::vector<MethodCase> MethodCases() {
  return {
      {"", "ZRKPluginVersion as string", "ZRKPluginVersion"},
      {"", "ZRKPluginCompileDate as string", "ZRKPluginCompileDate"},
      {"", "ZRKPluginCompileTime as string", "ZRKPluginCompileTime"},
      {kModule, "Target as string", "Target"},
  };
}

}  // namespace plugin_version_cases
