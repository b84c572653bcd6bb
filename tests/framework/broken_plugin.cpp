// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// A plugin whose records a careful host must refuse in part: malformed declarations, unknown
// types, a type named before its class is registered, a field outside ClassData, malformed
// constants and a record of the wrong version. Built only for the tests.
#include <cstdint>

#include "zrk/plugin.h"

namespace {

void Nothing(zrk::HostObject) {}

constexpr zrk::FieldRow kProperties[] = {
    zrk::Field("Fine", "integer", 0),
    zrk::Field("Ratio", "Double", 4),
    zrk::Field("Far", "Integer", 16),
};

constexpr auto kMethods = zrk::Rows(
    zrk::Method(Nothing, "Good(a as integer, b as STRING) as BOOLEAN"),
    zrk::Method(Nothing, "NoParentheses as UInt64"), zrk::Method(Nothing, "Bad(a integer)"),
    zrk::Method(Nothing, "Trailing as integer junk"),
    zrk::Method(Nothing, "Separator(a as integer,b as integer)"),
    zrk::Method(Nothing, "Unclosed(a as integer"), zrk::Method(Nothing, "Uses(x as LaterZRK)"),
    zrk::Method(Nothing, ""));

constexpr zrk::ConstantDefinition kConstants[] = {
    zrk::Constant("kFine = &h1F"), zrk::Constant("kDoubled==1"), zrk::Constant("kWord = abc"),
    zrk::Constant("kOpen = \"x"),  zrk::Constant("kBlanks= 1"),
};

constinit zrk::ClassDefinition gBroken = {.name = "BrokenZRK",
                                          .dataSize = 16,
                                          .properties = kProperties,
                                          .methods = kMethods,
                                          .constants = kConstants};

constinit zrk::ClassDefinition gLater = {.name = "LaterZRK", .dataSize = 16};
constinit zrk::ClassDefinition gOldVersion = {
    .version = 8, .name = "OldVersionZRK", .dataSize = 16};

constexpr zrk::Registration kRegistrations[] = {zrk::Class(gBroken), zrk::Class(gLater),
                                                zrk::Class(gOldVersion)};

}  // namespace

zrk::Registrations zrk::PluginRegistrations() { return kRegistrations; }
