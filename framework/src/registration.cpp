// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "zrk/plugin.h"

namespace zrk {

void RegisterClass(ClassDefinition& definition) {
  // Rounds up to a multiple of 16: 4 and 8 become 16, and 16 stays 16. The result is written back
  // into the caller's record, which therefore must be writable.
  definition.dataSize = (definition.dataSize + 15u) & ~15u;
  PluginRegisterClass(&definition);
}

}  // namespace zrk

extern "C" void ZRK_HOSTCALL REALPluginMain(zrk::HostResolver resolver) {
  // Comes first, because ResolveHostFunction answers null for every name until the resolver is
  // stored.
  zrk::SetHostResolver(resolver);

  // Looked up once and not kept: it is needed only here.
  if (resolver != nullptr) {
    using AnnounceVersion = void(ZRK_HOSTCALL*)(int32_t);
    // A host without this function is not an error: the announcement is left out and registration
    // goes on.
    if (auto announce = reinterpret_cast<AnnounceVersion>(resolver("RegisterPluginVersion"))) {
      announce(zrk::kRecordVersion);
    }
  }

  const zrk::Registrations registrations = zrk::PluginRegistrations();
  for (uint32_t i = 0; i < registrations.count; ++i) {
    const zrk::Registration& entry = registrations.rows[i];
    switch (entry.kind) {
      case zrk::Registration::Kind::Class:
        zrk::RegisterClass(*entry.classRecord);
        break;
      case zrk::Registration::Kind::Module:
        zrk::PluginRegisterModule(entry.module);
        break;
      case zrk::Registration::Kind::GlobalMethod:
        zrk::PluginRegisterMethod(entry.globalMethodRow);
        break;
    }
  }
}
