// CPUIDZRK against the processor's identification instruction run directly.
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

#include <cstdint>
#include <cstring>

#include "pairs.h"

namespace bench {
namespace {

constexpr char kClass[] = "CPUIDZRK";

using CPUIDMethod = bool(__cdecl*)(void*, int32_t);
using Lifecycle = void(__cdecl*)(void*);

struct Leaf {
  unsigned eax, ebx, ecx, edx;
};

Leaf Query(unsigned leaf) {
  Leaf r{};
#if defined(_MSC_VER)
  int regs[4];
  __cpuidex(regs, static_cast<int>(leaf), 0);
  r = {static_cast<unsigned>(regs[0]), static_cast<unsigned>(regs[1]),
       static_cast<unsigned>(regs[2]), static_cast<unsigned>(regs[3])};
#else
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

// What construction finds out, kept in plain memory: the same queries and the same decoding.
struct Identification {
  char vendor[13];
  char brand[49];
  int32_t family, model, stepping, brandIndex;
};

void Identify(Identification& out) {
  const Leaf vendor = Query(0);
  std::memcpy(out.vendor, &vendor.ebx, 4);
  std::memcpy(out.vendor + 4, &vendor.edx, 4);
  std::memcpy(out.vendor + 8, &vendor.ecx, 4);
  out.vendor[12] = 0;
  const Leaf signature = Query(1);
  const uint32_t s = signature.eax;
  const uint32_t baseFamily = (s >> 8) & 0xF;
  out.stepping = static_cast<int32_t>(s & 0xF);
  out.family =
      static_cast<int32_t>(baseFamily == 15 ? baseFamily + ((s >> 20) & 0xFF) : baseFamily);
  out.model = static_cast<int32_t>(((s >> 4) & 0xF) + 16 * ((s >> 16) & 0xF));
  out.brandIndex = static_cast<int32_t>(signature.ebx & 0xFF);
  if (Query(0x80000000).eax >= 0x80000004) {
    for (unsigned i = 0; i < 3; ++i) {
      const Leaf part = Query(0x80000002 + i);
      std::memcpy(out.brand + 16 * i, &part, 16);
    }
  }
  out.brand[48] = 0;
}

}  // namespace

PhaseReport BenchCPUID(const Settings& settings) {
  Phase phase("libZRKCPUID: CPUIDZRK");
  if (!phase.Load("libZRKCPUID")) {
    return phase.Skip("libZRKCPUID.dll not loaded");
  }
  standin::Host host;
  const auto cpuidMethod =
      MethodFunction<CPUIDMethod>(kClass, "CPUID(Selector as integer) as boolean");

  // The direct side of both construction pairs: the same queries and decoding, no strings.
  const auto identifyDirectly = [](int calls) {
    Identification identification;
    for (int i = 0; i < calls; ++i) {
      Identify(identification);
      Consume(static_cast<uint32_t>(identification.family));
    }
  };

  // The host side makes an instance of a class without constructor and the vendor and brand
  // strings, and releases them.
  Pair construction{"CPUIDZRK construction and release",
                    [&](int calls) {
                      for (int i = 0; i < calls; ++i) {
                        BatchSink().KeepObject(host.New(kClass));
                      }
                    },
                    identifyDirectly};
  construction.replayHost = true;
  construction.replay.text = "AuthenticAMD";
  construction.replay.encoding = standin::EncodingASCII;
  construction.hostExtra = [&](int calls) {
    for (int i = 0; i < calls; ++i) {
      BatchSink().KeepObject(host.New("TrivialZRK"));
    }
  };
  construction.construction = true;
  phase.Run(construction, settings);

  standin::Object cpu = host.New(kClass);
  void* instance = cpu.Get();

  // The plugin's own share of construction: its constructor and destructor run on one instance
  // (the host's making and freeing of an instance left out), against the same queries.
  const standin::ClassInfo* info = host.FindClass(kClass);
  const auto construct = reinterpret_cast<Lifecycle>(static_cast<uintptr_t>(info->constructor));
  const auto destruct = reinterpret_cast<Lifecycle>(static_cast<uintptr_t>(info->destructor));
  destruct(instance);
  Pair lifecycle{"CPUIDZRK constructor + destructor only",
                 [&](int calls) {
                   for (int i = 0; i < calls; ++i) {
                     construct(instance);
                     destruct(instance);
                   }
                 },
                 identifyDirectly};
  lifecycle.replayHost = true;
  lifecycle.replay.text = "AuthenticAMD";
  phase.Run(lifecycle, settings);
  construct(instance);
  phase.Run({"CPUIDZRK.CPUID(1)",
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 Consume(cpuidMethod(instance, 1));
               }
             },
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 const Leaf leaf = Query(1);
                 Consume(leaf.eax ^ leaf.ebx ^ leaf.ecx ^ leaf.edx);
               }
             }},
            settings);

  // Construction binds and calls the string functions; CPUID calls none.
  phase.TopUp([&](int calls) {
    for (int i = 0; i < calls; ++i) {
      Consume(cpuidMethod(instance, 1));
    }
  });
  cpu.Reset();
  return phase.Finish();
}

}  // namespace bench
