// The plugin's registration list: each plugin defines PluginRegistrations(), the records it
// hands to the host, in order. The framework's REALPluginMain runs it.
#pragma once

#include "zrk/records.h"

namespace zrk {

struct Registration {
  enum class Kind { Class, Module, GlobalMethod };
  Kind kind;
  void* record;
};

inline Registration Class(ClassDefinition& definition) {
  return {Registration::Kind::Class, &definition};
}
inline Registration Module(ModuleDefinition& definition) {
  return {Registration::Kind::Module, &definition};
}
inline Registration GlobalMethod(MethodDefinition& definition) {
  return {Registration::Kind::GlobalMethod, &definition};
}

// Defined by each plugin.
Table<const Registration> PluginRegistrations();

}  // namespace zrk

// The library's only export.
extern "C" __declspec(dllexport) void ZRK_HOSTCALL REALPluginMain(zrk::HostResolver resolver);
