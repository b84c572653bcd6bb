// The version module against its limit: each text made a tagged string.
#include <cstring>
#include <string>

#include "bench.h"

namespace {

using bench::gFloor;
using bench::gHost;
using bench::Handle;
using bench::Made;
using bench::Measure;

void VersionRows() {
  using Global = Handle(__cdecl*)();
  for (const char* declaration : {"ZRKPluginVersion as string", "ZRKPluginCompileDate as string",
                                  "ZRKPluginCompileTime as string"}) {
    const auto function = bench::Global<Global>(declaration);
    const Handle sample = function();
    const std::string text(lean::TextOf(sample), lean::LengthOf(sample));
    gHost.unlockString(sample);
    const std::string name(declaration, std::strcspn(declaration, " "));
    Measure({name,
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 gHost.unlockString(function());
               }
             },
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 gFloor.global();
                 gHost.unlockString(
                     Made(text.data(), static_cast<uint32_t>(text.size()), lean::kASCII));
               }
             },
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 gHost.unlockString(
                     Made(text.data(), static_cast<uint32_t>(text.size()), lean::kASCII));
               }
             }});
  }
}

}  // namespace

ZRK_BENCH_PART(VersionRows, "the version texts, the string made and tagged.",
               {nullptr,
                "ZRKPluginVersion as string",
                "ZRKPluginVersion",
                {},
                bench::Gives::String,
                "The first `MakeString` binds `REALBuildString` and `REALSetStringEncoding` "
                "through the resolver; later calls make the string only."});
