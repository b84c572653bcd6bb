// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The floor: the framework and a class whose constructor, destructor and methods do nothing,
// built with the plugins' own flags. A call into it is what any plugin call costs before the
// plugin does anything; each method has the signature of a plugin method the benchmark times.
#include <cstdint>

#include "zrk/plugin.h"

namespace {

void Nothing(zrk::HostObject) {}
void WithWindow(zrk::HostObject, int32_t) {}
void WithProgress(zrk::HostObject, int32_t, uint64_t, uint64_t) {}
void WithWindowAndFlags(zrk::HostObject, int32_t, int32_t) {}
void WithWindowAndText(zrk::HostObject, int32_t, zrk::HostString) {}
int32_t IntLookup(zrk::HostObject, zrk::HostString, zrk::HostString, int32_t value) {
  return value;
}
zrk::HostString StringLookup(zrk::HostObject, zrk::HostString, zrk::HostString, zrk::HostString) {
  return nullptr;
}
zrk::HostString SectionLookup(zrk::HostObject, zrk::HostString) { return nullptr; }
zrk::HostObject ItemAt(zrk::HostObject, int32_t) { return nullptr; }
bool Selector(zrk::HostObject, int32_t) { return true; }
zrk::HostString NoArguments() { return nullptr; }

constexpr auto kMethods = zrk::Rows(
    zrk::Method(Nothing, "Nothing"), zrk::Method(WithWindow, "WithWindow(a as integer)"),
    zrk::Method(WithProgress, "WithProgress(a as integer, b as UInt64, c as UInt64)"),
    zrk::Method(WithWindowAndFlags, "WithWindowAndFlags(a as integer, b as integer)"),
    zrk::Method(WithWindowAndText, "WithWindowAndText(a as integer, b as string)"),
    zrk::Method(IntLookup, "IntLookup(a as string, b as string, c as integer) as integer"),
    zrk::Method(StringLookup, "StringLookup(a as string, b as string, c as string) as string"),
    zrk::Method(SectionLookup, "SectionLookup(a as string) as string"),
    zrk::Method(ItemAt, "ItemAt(a as integer) as FloorZRK"),
    zrk::Method(Selector, "Selector(a as integer) as boolean"));

constinit zrk::ClassRecord<uint32_t> gFloorClass{{.name = "FloorZRK",
                                                  .dataSize = 4,
                                                  .constructor = Nothing,
                                                  .destructor = Nothing,
                                                  .methods = kMethods}};

constexpr auto kGlobal = zrk::Method(NoArguments, "FloorNothing as string");

constexpr zrk::Registration kRegistrations[] = {zrk::Class(gFloorClass),
                                                zrk::GlobalMethod(kGlobal)};

}  // namespace

zrk::Registrations zrk::PluginRegistrations() { return kRegistrations; }
