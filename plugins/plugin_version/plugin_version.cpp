// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The version plugin: module ZRK with the release's constants and the target platform, and three
// global methods that report the release to a host program.
#include <cstdint>

#include "release.h"
#include "zrk/plugin.h"
#include "zrk/strings.h"

namespace {

#define ZRK_TEXT_OF(value) #value
#define ZRK_NUMBER_TEXT(value) ZRK_TEXT_OF(value)

// A literal's length without its zero byte.
template <uint32_t N>
constexpr uint32_t LengthOf(const char (&)[N]) {
  return N - 1;
}

static_assert(LengthOf(ZRK_RELEASE_COMPILE_DATE) == 11, "compile date is \"Mmm dd yyyy\"");
static_assert(LengthOf(ZRK_RELEASE_COMPILE_TIME) == 8, "compile time is \"hh:mm:ss\"");

zrk::HostString ZRKPluginVersion() {
  return zrk::MakeString(ZRK_RELEASE_VERSION_TEXT, zrk::EncodingASCII);
}
zrk::HostString ZRKPluginCompileDate() {
  return zrk::MakeString(ZRK_RELEASE_COMPILE_DATE, zrk::EncodingASCII);
}
zrk::HostString ZRKPluginCompileTime() {
  return zrk::MakeString(ZRK_RELEASE_COMPILE_TIME, zrk::EncodingASCII);
}
zrk::HostString Target() { return zrk::MakeString(ZRK_RELEASE_TARGET, zrk::EncodingASCII); }

constexpr auto kVersionMethod = zrk::Method(ZRKPluginVersion, "ZRKPluginVersion as string");
constexpr auto kCompileDateMethod =
    zrk::Method(ZRKPluginCompileDate, "ZRKPluginCompileDate as string");
constexpr auto kCompileTimeMethod =
    zrk::Method(ZRKPluginCompileTime, "ZRKPluginCompileTime as string");

constexpr auto kModuleMethods = zrk::Rows(zrk::Method(Target, "Target as string"));

constexpr zrk::ConstantDefinition kModuleConstants[] = {
    zrk::Constant("Version = \"" ZRK_RELEASE_VERSION_TEXT "\""),
    zrk::Constant("VersionString = \"" ZRK_RELEASE_VERSION_NUMBER "\""),
    zrk::Constant("BuildNumber = " ZRK_NUMBER_TEXT(ZRK_RELEASE_BUILD_NUMBER)),
    zrk::Constant("CompileDate = \"" ZRK_RELEASE_COMPILE_DATE "\""),
    zrk::Constant("CompileTime = \"" ZRK_RELEASE_COMPILE_TIME "\""),
    zrk::Constant("Year = " ZRK_NUMBER_TEXT(ZRK_RELEASE_YEAR)),
    zrk::Constant("Website = \"" ZRK_RELEASE_WEBSITE "\""),
    zrk::Constant("Copyright = \"" ZRK_RELEASE_COPYRIGHT "\""),
};

constexpr zrk::ModuleDefinition kModule = {
    .name = "ZRK", .methods = kModuleMethods, .constants = kModuleConstants};

constexpr zrk::Registration kRegistrations[] = {
    zrk::GlobalMethod(kVersionMethod),
    zrk::GlobalMethod(kCompileDateMethod),
    zrk::GlobalMethod(kCompileTimeMethod),
    zrk::Module(kModule),
};

}  // namespace

zrk::Registrations zrk::PluginRegistrations() { return kRegistrations; }
