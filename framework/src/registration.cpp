#include "zrk/plugin.h"

namespace zrk {

void RegisterClass(ClassDefinition& definition) {
  definition.dataSize = (definition.dataSize + 15u) & ~15u;
  PluginRegisterClass(&definition);
}

void RegisterModule(ModuleDefinition& definition) { PluginRegisterModule(&definition); }

void RegisterGlobalMethod(MethodDefinition& definition) { PluginRegisterMethod(&definition); }

}  // namespace zrk

extern "C" void ZRK_HOSTCALL REALPluginMain(zrk::HostResolver resolver) {
  zrk::SetHostResolver(resolver);

  // Looked up once and not kept: it is needed only here.
  if (resolver != nullptr) {
    using AnnounceVersion = void(ZRK_HOSTCALL*)(int32_t);
    if (auto announce = reinterpret_cast<AnnounceVersion>(resolver("RegisterPluginVersion"))) {
      announce(zrk::kRecordVersion);
    }
  }

  const zrk::Table<const zrk::Registration> registrations = zrk::PluginRegistrations();
  for (uint32_t i = 0; i < registrations.count; ++i) {
    const zrk::Registration& entry = registrations.rows[i];
    switch (entry.kind) {
      case zrk::Registration::Kind::Class:
        zrk::RegisterClass(*static_cast<zrk::ClassDefinition*>(entry.record));
        break;
      case zrk::Registration::Kind::Module:
        zrk::RegisterModule(*static_cast<zrk::ModuleDefinition*>(entry.record));
        break;
      case zrk::Registration::Kind::GlobalMethod:
        zrk::RegisterGlobalMethod(*static_cast<zrk::MethodDefinition*>(entry.record));
        break;
    }
  }
}
