// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The plugin's registration list: each plugin defines PluginRegistrations(), the records it
// hands to the host, in order. The framework's REALPluginMain runs it.
#pragma once

#include "zrk/records.h"

namespace zrk {

struct Registration {
  enum class Kind { Class, Module, GlobalMethod };
  Kind kind;
  union {
    ClassDefinition* classRecord;    // Kind::Class: written at registration
    const ModuleDefinition* module;  // Kind::Module
    const void* globalMethodRow;     // Kind::GlobalMethod: the method's one row
  };
};

template <typename InstanceData>
constexpr Registration Class(ClassRecord<InstanceData>& record) {
  return {.kind = Registration::Kind::Class, .classRecord = &record.definition};
}
constexpr Registration Class(ClassDefinition& definition) {
  return {.kind = Registration::Kind::Class, .classRecord = &definition};
}
constexpr Registration Module(const ModuleDefinition& definition) {
  return {.kind = Registration::Kind::Module, .module = &definition};
}
template <typename Function>
constexpr Registration GlobalMethod(const MethodRow<Function>& row) {
  return {.kind = Registration::Kind::GlobalMethod, .globalMethodRow = &row};
}

// A table of registrations, in the order the host is to see them.
struct Registrations {
  const Registration* rows = nullptr;
  uint32_t count = 0;

  constexpr Registrations() = default;
  template <size_t N>
  constexpr Registrations(const Registration (&table)[N])  // NOLINT: implicit by design
      : rows(table), count(N) {}
};

// Defined by each plugin.
Registrations PluginRegistrations();

}  // namespace zrk

// The library's only export.
extern "C" __declspec(dllexport) void ZRK_HOSTCALL REALPluginMain(zrk::HostResolver resolver);
