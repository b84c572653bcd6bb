// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The cases of libZRKEthernet: one a registered method row, in the order of the classes and their
// rows, with its class, the declaration the row carries, the name a program calls it by and the
// arguments of a call that works (index 0: the first entry). The behaviour tests and the robustness
// sweep (every case under every host fault) share it; it needs the host stand-in and nothing of
// GoogleTest.
#pragma once

#include <cstdint>
#include <vector>

#include "standin/host.h"

namespace ethernet_cases {

constexpr char kAddress[] = "WindowsIPAddressZRK";
constexpr char kAdapter[] = "WindowsEthernetAdapterZRK";
constexpr char kList[] = "WindowsEthernetZRK";
// Each class with its declared (un-rounded) data size.
struct DeclaredSize {
  const char* className;
  uint32_t size;
};
constexpr DeclaredSize kDeclaredSizes[] = {{kAddress, 8}, {kAdapter, 68}, {kList, 8}};

struct MethodCase {
  const char* owner;
  const char* declaration;
  const char* method;
  std::vector<standin::Arg> sound;  // a call that works
};

inline std::vector<MethodCase> MethodCases() {
  using standin::Arg;
  return {
      {kAdapter, "Gateway(index as integer) as WindowsIPAddressZRK", "Gateway", {Arg::Int(0)}},
      {kAdapter, "IP(index as integer) as WindowsIPAddressZRK", "IP", {Arg::Int(0)}},
      {kList, "Item(index as integer) as WindowsEthernetAdapterZRK", "Item", {Arg::Int(0)}},
      {kList, "Update", "Update", {}},
  };
}

}  // namespace ethernet_cases
