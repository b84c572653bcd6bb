// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The cases of CPUIDZRK: one a registered method row, with the declaration the row carries, the
// name a program calls it by and the arguments of a call that works. The behaviour tests and the
// robustness sweep (every case under every host fault) share it; it needs the host stand-in and
// nothing of GoogleTest.
#pragma once

#include <cstdint>
#include <vector>

#include "standin/host.h"

namespace cpuid_cases {

constexpr char kClass[] = "CPUIDZRK";
constexpr uint32_t kDeclaredDataSize = 40;

struct MethodCase {
  const char* owner;
  const char* declaration;
  const char* method;
  std::vector<standin::Arg> sound;  // a call that works on every processor
};

inline std::vector<MethodCase> MethodCases() {
  return {
      {kClass, "CPUID(Selector as integer) as boolean", "CPUID", {standin::Arg::Int(0)}},
  };
}

}  // namespace cpuid_cases
