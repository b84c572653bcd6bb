// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The cases of libHelloZRK, one a registered method row: its owner, the declaration the row
// carries, the arguments a call passes and the text it answers (Name unset). The behaviour
// tests and the fault sweep share it.
#pragma once

#include <vector>

#include "standin/host.h"

namespace hello_cases {

constexpr char kClass[] = "HelloZRK";
constexpr char kModule[] = "Hello";

struct MethodCase {
  const char* owner;
  const char* declaration;
  std::vector<standin::Arg> args;
  const char* answer;
};

inline std::vector<MethodCase> MethodCases() {
  return {
      {kClass, "Greet() as string", {}, "Hello, world!"},
      {kClass, "Greet(greeting as string) as string", {standin::Arg::Text("Hi")}, "Hi, world!"},
  };
}

}  // namespace hello_cases
