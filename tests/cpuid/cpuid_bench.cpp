// CPUIDZRK against its limit: a construction (the identification queries and the two strings)
// and one CPUID query into ClassData.
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

#include <cstring>

#include "bench.h"

namespace {

using bench::Consume;
using bench::DataAt;
using bench::gFloor;
using bench::gHost;
using bench::Handle;
using bench::Made;
using bench::Measure;
using bench::Method;

struct Leaf {
  uint32_t eax, ebx, ecx, edx;
};

// The leaf read through a volatile, so that no compiler merges two identical queries (the
// instruction is written as plain inline assembly, which a compiler may treat as pure).
Leaf Query(uint32_t leafNumber) {
  const volatile uint32_t leaf = leafNumber;
  Leaf r{};
#if defined(_MSC_VER)
  int regs[4];
  __cpuidex(regs, static_cast<int>(leaf), 0);
  r = {static_cast<uint32_t>(regs[0]), static_cast<uint32_t>(regs[1]),
       static_cast<uint32_t>(regs[2]), static_cast<uint32_t>(regs[3])};
#else
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

// The constructor's six queries; `make` gets the vendor's 12 bytes and the brand's 48.
template <typename Make>
void Identify(Make make) {
  const Leaf vendor = Query(0);
  char text[48];
  std::memcpy(text, &vendor.ebx, 4);
  std::memcpy(text + 4, &vendor.edx, 4);
  std::memcpy(text + 8, &vendor.ecx, 4);
  make(text, 12u);
  Consume(Query(1).eax);
  if (Query(0x80000000).eax >= 0x80000004) {
    for (uint32_t i = 0; i < 3; ++i) {
      const Leaf brand = Query(0x80000002 + i);
      std::memcpy(text + 16 * i, &brand, 16);
    }
    make(text, static_cast<uint32_t>(strnlen(text, sizeof text)));
  }
}

void CpuidRows() {
  constexpr char kClass[] = "CPUIDZRK";
  using Selector = bool(__cdecl*)(Handle, int32_t);
  const auto cpuid = Method<Selector>(kClass, "CPUID(Selector as integer) as boolean");
  Measure({"CPUIDZRK construction and release",
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               gHost.unlockObject(gHost.newInstance(kClass));
             }
           },
           [](int calls) {
             for (int i = 0; i < calls; ++i) {
               const Handle o = gHost.newInstance(bench::kFloorClass);
               Handle strings[2] = {};
               int made = 0;
               Identify([&](const char* text, uint32_t length) {
                 strings[made++] = Made(text, length, lean::kASCII);
               });
               for (const Handle s : strings) {
                 gHost.unlockString(s);
               }
               gHost.unlockObject(o);
             }
           },
           [](int calls) {
             for (int i = 0; i < calls; ++i) {
               Identify([](const char* text, uint32_t length) { Consume(text[0] + length); });
             }
           }});
  const Handle instance = gHost.newInstance(kClass);
  Measure({"CPUIDZRK.CPUID(1)",
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               Consume(cpuid(instance, 1));
             }
           },
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               gFloor.selector(instance, 1);
               *reinterpret_cast<Leaf*>(DataAt(instance)) = Query(1);
             }
           },
           [](int calls) {
             for (int i = 0; i < calls; ++i) {
               Consume(Query(1).eax);
             }
           }});
  gHost.unlockObject(instance);
}

}  // namespace

ZRK_BENCH_PART(CpuidRows,
               "`CPUIDZRK`, the instance, the six identification queries and the two strings.",
               {"CPUIDZRK",
                "CPUID(Selector as integer) as boolean",
                "CPUID(1)",
                {1},
                bench::Gives::Nothing,
                "The instruction traps to the hypervisor at every call (about 1 us); the first "
                "call adds only the first touch of the plugin's code."});
