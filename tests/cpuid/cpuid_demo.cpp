// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// libZRKCPUID: the decoded identification of this machine's processor and two raw queries.
#include <array>
#include <cstring>

#include "demo.h"

namespace hosttool {

void DemoCpuid(Demo& demo) {
  standin::Object cpu = demo.New("CPUIDZRK");
  if (!cpu) {
    return;
  }
  const std::string vendor = demo.Get(cpu, "ProcessorVendor").string.Bytes();
  demo.Say("ProcessorVendor " + Quoted(vendor));
  demo.Say("BrandString     " + Quoted(demo.Get(cpu, "BrandString").string.Bytes()));
  demo.Say("Family " + std::to_string(demo.Get(cpu, "Family").integer) + ", Model " +
           std::to_string(demo.Get(cpu, "Model").integer) + ", Stepping " +
           std::to_string(demo.Get(cpu, "Stepping").integer));

  const auto registers = [&] {
    std::array<uint32_t, 4> words{};
    const char* names[4] = {"EAX", "EBX", "ECX", "EDX"};
    for (int i = 0; i < 4; ++i) {
      words[i] = static_cast<uint32_t>(demo.Get(cpu, names[i]).integer);
    }
    return words;
  };

  standin::Value leaf0 = demo.Call(cpu, "CPUID", {standin::Arg::Int(0)});
  const auto r0 = registers();
  char vendorBytes[12];
  std::memcpy(vendorBytes, &r0[1], 4);  // EBX, EDX, ECX: the vendor's reading order
  std::memcpy(vendorBytes + 4, &r0[3], 4);
  std::memcpy(vendorBytes + 8, &r0[2], 4);
  const std::string fromRegisters(vendorBytes, strnlen(vendorBytes, sizeof vendorBytes));
  demo.Say("CPUID(0) -> " + std::string(leaf0.boolean ? "true" : "false") + ": EAX " + Hex(r0[0]) +
           " (highest standard leaf), EBX EDX ECX spell " + Quoted(fromRegisters));
  if (fromRegisters != vendor) {
    demo.Fail("the registers of CPUID(0) do not spell ProcessorVendor");
  }

  demo.Call(cpu, "CPUID", {standin::Arg::Int(1)});
  const auto r1 = registers();
  demo.Say("CPUID(1): EAX " + Hex(r1[0]) +
           " (the signature Family, Model and Stepping come "
           "from), EDX " +
           Hex(r1[3]) + " (feature flags)");
}

extern const DemoScenario kDemo_cpuid = {"CPUIDZRK", "this machine's processor", &DemoCpuid};

}  // namespace hosttool
