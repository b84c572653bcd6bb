// The plugin's registration list: each plugin defines PluginRegistrations(), the records it
// hands to the host, in order. The framework's REALPluginMain runs it.
#pragma once

#include "zrk/records.h"

namespace zrk {

struct Registration {
  enum class Kind { Class, Module, GlobalMethod };
  Kind kind;
  ClassDefinition* classRecord;  // Kind::Class: written at registration
  const void* record;            // the others: a ModuleDefinition, or a global method's row
};

template <typename InstanceData>
constexpr Registration Class(ClassRecord<InstanceData>& record) {
  return {Registration::Kind::Class, &record.definition, nullptr};
}
constexpr Registration Class(ClassDefinition& definition) {
  return {Registration::Kind::Class, &definition, nullptr};
}
constexpr Registration Module(const ModuleDefinition& definition) {
  return {Registration::Kind::Module, nullptr, &definition};
}
template <typename Function>
constexpr Registration GlobalMethod(const MethodRow<Function>& row) {
  return {Registration::Kind::GlobalMethod, nullptr, &row};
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
