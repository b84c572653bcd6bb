#include "zrk/plugin.h"
#include "zrk/strings.h"

namespace {
zrk::HostString Target() { return zrk::MakeString("Win32", 5, zrk::EncodingASCII); }
const zrk::MethodDefinition kModuleMethods[] = {zrk::Method(Target, "Target as string")};
zrk::ModuleDefinition gModule = {.name = "ZRK", .methods = kModuleMethods};
const zrk::Registration kRegistrations[] = {zrk::Module(gModule)};
}  // namespace

zrk::Table<const zrk::Registration> zrk::PluginRegistrations() { return kRegistrations; }
