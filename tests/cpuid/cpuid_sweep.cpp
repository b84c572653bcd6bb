// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// CPUIDZRK under every host fault, with hostile values in its writable properties and hostile
// selectors.
#include <cpuid.h>

#include <array>
#include <string>
#include <vector>

#include "cpuid_cases.h"
#include "standin/sweep.h"

namespace {

using standin::Arg;

using cpuid_cases::kClass;

const char* const kRegisterProperties[] = {"EAX", "EBX", "ECX", "EDX"};
const char* const kIntegerProperties[] = {"EAX",    "EBX",   "ECX",     "EDX",
                                          "Family", "Model", "Stepping"};
const char* const kStringProperties[] = {"ProcessorVendor", "BrandString"};

class CPUIDSweep : public standin::sweep::SweepTest {
 protected:
  CPUIDSweep() : SweepTest("libZRKCPUID", {{kClass, cpuid_cases::kDeclaredDataSize}}) {}
};

TEST_F(CPUIDSweep, EveryHostFault) {
  Sweep([](standin::sweep::FaultRun& run) {
    standin::Host& host = run.host();
    const standin::Object cpu = run.New(kClass);
    if (!cpu) {
      return;
    }
    for (const char* property : kIntegerProperties) {
      run.Step(property, [&] { return standin::sweep::Of(host.GetProperty(cpu, property)); });
    }
    // A string the host did not make stays nil.
    for (const char* property : kStringProperties) {
      run.Step(property, [&] { return standin::sweep::Of(host.GetProperty(cpu, property)); },
               {standin::sweep::Nil()});
    }
    for (const cpuid_cases::MethodCase& c : cpuid_cases::MethodCases()) {
      run.Step(c.declaration,
               [&] { return standin::sweep::Of(host.Call(cpu, c.method, c.sound)); });
      for (const char* property : kRegisterProperties) {
        run.Step(std::string("after ") + c.declaration + ": " + property,
                 [&] { return standin::sweep::Of(host.GetProperty(cpu, property)); });
      }
    }
  });
}

TEST_F(CPUIDSweep, EveryMethodRowHasACase) {
  standin::sweep::ExpectACasePerMethodRow(host, cpuid_cases::MethodCases());
}

// The registers the instruction gives for a leaf, as the class keeps them.
std::array<int32_t, 4> Leaf(uint32_t leaf) {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  __cpuid_count(leaf, 0, eax, ebx, ecx, edx);
  return {static_cast<int32_t>(eax), static_cast<int32_t>(ebx), static_cast<int32_t>(ecx),
          static_cast<int32_t>(edx)};
}

// Whatever the program writes into the fields, CPUID still overwrites exactly EAX to EDX, the
// other fields keep what was written, and the destructor releases only what the fields own.
TEST_F(CPUIDSweep, HostileValuesInEveryProperty) {
  for (const int32_t value : standin::sweep::HostileIntegers()) {
    for (const standin::sweep::HostileString& text : standin::sweep::HostileStrings()) {
      SCOPED_TRACE(std::to_string(value) + ", " + text.name);
      const standin::Object cpu = host.New(kClass);
      ASSERT_TRUE(cpu);
      for (const char* property : kIntegerProperties) {
        ASSERT_TRUE(host.SetProperty(cpu, property, Arg::Int(value))) << host.LastError();
      }
      for (const char* property : kStringProperties) {
        ASSERT_TRUE(host.SetProperty(cpu, property, standin::sweep::ArgOf(text)))
            << host.LastError();
      }
      // Leaf 0 reads the same on every processor of the machine.
      const standin::Value result = host.Call(cpu, "CPUID", {Arg::Int(0)});
      ASSERT_TRUE(result.ok) << result.error;
      EXPECT_TRUE(result.boolean);
      const std::array<int32_t, 4> registers = Leaf(0);
      for (size_t i = 0; i < registers.size(); ++i) {
        EXPECT_EQ(host.GetProperty(cpu, kRegisterProperties[i]).integer, registers[i])
            << kRegisterProperties[i];
      }
      for (const char* property : {"Family", "Model", "Stepping"}) {
        EXPECT_EQ(host.GetProperty(cpu, property).integer, value) << property;
      }
      for (const char* property : kStringProperties) {
        EXPECT_EQ(host.GetProperty(cpu, property).string.Bytes(), text.bytes.value_or(""))
            << property;
      }
    }
  }
}

TEST_F(CPUIDSweep, HostileSelectors) {
  const standin::Object cpu = host.New(kClass);
  ASSERT_TRUE(cpu);
  std::vector<int32_t> selectors = standin::sweep::HostileIntegers();
  for (const uint32_t extended : {0x80000000u, 0x80000004u, 0x8FFFFFFFu, 0x40000000u}) {
    selectors.push_back(static_cast<int32_t>(extended));
  }
  for (const int32_t selector : selectors) {
    SCOPED_TRACE(selector);
    const standin::Value result = host.Call(cpu, "CPUID", {Arg::Int(selector)});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.boolean);
  }
  // The decoded properties stay as construction left them.
  const standin::Object fresh = host.New(kClass);
  for (const char* property : {"Family", "Model", "Stepping", "ProcessorVendor", "BrandString"}) {
    EXPECT_EQ(standin::sweep::Of(host.GetProperty(cpu, property)),
              standin::sweep::Of(host.GetProperty(fresh, property)))
        << property;
  }
}

}  // namespace
