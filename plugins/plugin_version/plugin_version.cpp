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

template <uint32_t N>
zrk::HostString AsciiString(const char (&text)[N]) {
  return zrk::MakeString(text, LengthOf(text), zrk::EncodingASCII);
}

zrk::HostString ZRKPluginVersion() { return AsciiString(ZRK_RELEASE_VERSION_TEXT); }
zrk::HostString ZRKPluginCompileDate() { return AsciiString(ZRK_RELEASE_COMPILE_DATE); }
zrk::HostString ZRKPluginCompileTime() { return AsciiString(ZRK_RELEASE_COMPILE_TIME); }
zrk::HostString Target() { return AsciiString(ZRK_RELEASE_TARGET); }

zrk::MethodDefinition gVersionMethod = zrk::Method(ZRKPluginVersion, "ZRKPluginVersion as string");
zrk::MethodDefinition gCompileDateMethod =
    zrk::Method(ZRKPluginCompileDate, "ZRKPluginCompileDate as string");
zrk::MethodDefinition gCompileTimeMethod =
    zrk::Method(ZRKPluginCompileTime, "ZRKPluginCompileTime as string");

const zrk::MethodDefinition kModuleMethods[] = {zrk::Method(Target, "Target as string")};

const zrk::ConstantDefinition kModuleConstants[] = {
    zrk::Constant("Version = \"" ZRK_RELEASE_VERSION_TEXT "\""),
    zrk::Constant("VersionString = \"" ZRK_RELEASE_VERSION_NUMBER "\""),
    zrk::Constant("BuildNumber = " ZRK_NUMBER_TEXT(ZRK_RELEASE_BUILD_NUMBER)),
    zrk::Constant("CompileDate = \"" ZRK_RELEASE_COMPILE_DATE "\""),
    zrk::Constant("CompileTime = \"" ZRK_RELEASE_COMPILE_TIME "\""),
    zrk::Constant("Year = " ZRK_NUMBER_TEXT(ZRK_RELEASE_YEAR)),
    zrk::Constant("Website = \"" ZRK_RELEASE_WEBSITE "\""),
    zrk::Constant("Copyright = \"" ZRK_RELEASE_COPYRIGHT "\""),
};

zrk::ModuleDefinition gModule = {
    .name = "ZRK", .methods = kModuleMethods, .constants = kModuleConstants};

const zrk::Registration kRegistrations[] = {
    zrk::GlobalMethod(gVersionMethod),
    zrk::GlobalMethod(gCompileDateMethod),
    zrk::GlobalMethod(gCompileTimeMethod),
    zrk::Module(gModule),
};

}  // namespace

zrk::Table<const zrk::Registration> zrk::PluginRegistrations() { return kRegistrations; }
