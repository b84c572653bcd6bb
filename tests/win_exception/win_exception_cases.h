// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The cases of WinExceptionZRK: one a registered method row, with the declaration the row carries
// and the name a program calls it by. The behaviour tests and the robustness sweep (every case
// under every host fault) share it; nothing of GoogleTest here.
#pragma once

#include <cstdint>
#include <vector>

namespace win_exception_cases {

constexpr char kClass[] = "WinExceptionZRK";
constexpr uint32_t kDeclaredDataSize = 16;

struct MethodCase {
  const char* owner;
  const char* declaration;
  const char* method;
};

inline std::vector<MethodCase> MethodCases() {
  return {
      {kClass, "Close", "Close"},  // the destructor's function: uninstalls the filter early
  };
}

}  // namespace win_exception_cases
