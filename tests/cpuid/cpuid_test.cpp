// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// CPUIDZRK in the host stand-in on this machine's processor: its records, and what construction
// and the CPUID method leave in ClassData compared with the test's own queries.
#include <cpuid.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "cpuid_cases.h"
#include "cpuid_layout.h"
#include "standin/gtest.h"
#include "standin/host.h"

namespace {

cpuid::LeafRecord Query(uint32_t leaf, uint32_t subLeaf = 0) {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid_count(leaf, subLeaf, eax, ebx, ecx, edx);
  return {eax, ebx, ecx, edx};
}

constexpr uint32_t kDeclaredDataSize = cpuid_cases::kDeclaredDataSize;
constexpr uint32_t kBrandIndexOffset = 28;
constexpr uint32_t kVendorOffset = 32;
constexpr uint32_t kBrandOffset = 36;

class CPUIDTest : public standin::PluginTest {
 protected:
  CPUIDTest() : PluginTest("libZRKCPUID") {}

  void SetUp() override {
    // One processor for the whole test, so that the plugin's queries and the test's own see the
    // same one.
    DWORD_PTR processMask = 0, systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    ASSERT_NE(SetThreadAffinityMask(GetCurrentThread(), processMask & (~processMask + 1)), 0u);
    PluginTest::SetUp();
    host.ExpectDataSize("CPUIDZRK", kDeclaredDataSize);
  }

  uint32_t Register(const standin::Object& cpu, const char* name) {
    const standin::Value value = host.GetProperty(cpu, name);
    EXPECT_TRUE(value.ok) << name << ": " << value.error;
    return static_cast<uint32_t>(value.integer);
  }

  cpuid::LeafRecord Registers(const standin::Object& cpu) {
    return {Register(cpu, "EAX"), Register(cpu, "EBX"), Register(cpu, "ECX"), Register(cpu, "EDX")};
  }

  bool CallCPUID(const standin::Object& cpu, int32_t selector) {
    const standin::Value result = host.Call(cpu, "CPUID", {standin::Arg::Int(selector)});
    EXPECT_TRUE(result.ok) << result.error;
    return result.boolean;
  }
};

void ExpectSameRegisters(const cpuid::LeafRecord& actual, const cpuid::LeafRecord& expected,
                         const std::string& what) {
  EXPECT_EQ(actual.eax, expected.eax) << what;
  EXPECT_EQ(actual.ebx, expected.ebx) << what;
  EXPECT_EQ(actual.ecx, expected.ecx) << what;
  EXPECT_EQ(actual.edx, expected.edx) << what;
}

// Model's row comes before Stepping's; their fields lie the other way.
const standin::ExpectedClass kExpectedClass = {
    cpuid_cases::kClass,
    48,  // 40 rounded up to a multiple of 16
    true,
    {
        {"EAX", "Integer", 0},
        {"EBX", "Integer", 4},
        {"ECX", "Integer", 8},
        {"EDX", "Integer", 12},
        {"Family", "Integer", 16},
        {"Model", "Integer", 24},
        {"Stepping", "Integer", 20},
        {"ProcessorVendor", "String", 32},
        {"BrandString", "String", 36},
    },
    {},
    standin::DeclarationsOf(cpuid_cases::MethodCases(), cpuid_cases::kClass),
    {},
    {},
};

TEST_F(CPUIDTest, RegistersTheClassRecord) {
  ASSERT_EQ(host.Registrations().size(), 1u);
  standin::ExpectClassRecord(host, kExpectedClass);
}

TEST_F(CPUIDTest, ConstructionDecodesTheProcessorAndLeavesTheRegistersZero) {
  standin::Object cpu = host.New("CPUIDZRK");
  ASSERT_TRUE(cpu);
  ExpectSameRegisters(Registers(cpu), {}, "a new instance");

  const cpuid::LeafRecord leaf0 = Query(0);
  const std::string vendor = std::string(cpuid::VendorText(leaf0).Text());
  ASSERT_EQ(vendor.size(), 12u) << "every known vendor text is 12 bytes";
  const standin::Value vendorValue = host.GetProperty(cpu, "ProcessorVendor");
  ASSERT_TRUE(vendorValue.ok) << vendorValue.error;
  EXPECT_EQ(vendorValue.string.Bytes(), vendor);
  EXPECT_EQ(vendorValue.string.Encoding(), standin::EncodingASCII);

  const cpuid::LeafRecord leaf1 = Query(1);
  const cpuid::Signature signature = cpuid::DecodeSignature(leaf1.eax);
  EXPECT_EQ(host.GetProperty(cpu, "Family").integer, signature.family);
  EXPECT_EQ(host.GetProperty(cpu, "Model").integer, signature.model);
  EXPECT_EQ(host.GetProperty(cpu, "Stepping").integer, signature.stepping);
  EXPECT_EQ(cpu.Read<int32_t>(kBrandIndexOffset), cpuid::BrandIndex(leaf1.ebx));

  const standin::Value brandValue = host.GetProperty(cpu, "BrandString");
  ASSERT_TRUE(brandValue.ok) << brandValue.error;
  if (Query(cpuid::kHighestExtendedLeaf).eax >= cpuid::kLastBrandLeaf) {
    const std::array<cpuid::LeafRecord, 3> brandLeaves = {Query(0x80000002), Query(0x80000003),
                                                          Query(0x80000004)};
    const std::string brand = std::string(cpuid::BrandText(brandLeaves).Text());
    EXPECT_EQ(brandValue.string.Bytes(), brand);
    if (!brand.empty()) {
      EXPECT_EQ(brandValue.string.Encoding(), standin::EncodingASCII);
    }
  } else {
    EXPECT_TRUE(brandValue.string.IsNil()) << "no brand-string leaves";
  }
}

TEST_F(CPUIDTest, CPUIDZeroLeavesTheVendorRegistersAndChangesNothingElse) {
  standin::Object cpu = host.New("CPUIDZRK");
  ASSERT_TRUE(cpu);
  const std::vector<uint8_t> decodedBefore(cpu.Data() + 16, cpu.Data() + kDeclaredDataSize);

  EXPECT_TRUE(CallCPUID(cpu, 0));

  const cpuid::LeafRecord registers = Registers(cpu);
  ExpectSameRegisters(registers, Query(0), "leaf 0");
  // EBX, EDX, ECX in that order are the same 12 bytes as ProcessorVendor.
  EXPECT_EQ(std::string(cpuid::VendorText(registers).Text()),
            host.GetProperty(cpu, "ProcessorVendor").string.Bytes());
  const std::vector<uint8_t> decodedAfter(cpu.Data() + 16, cpu.Data() + kDeclaredDataSize);
  EXPECT_EQ(decodedAfter, decodedBefore) << "only EAX to EDX change";
}

// A leaf with sub-leaves reports sub-leaf 0 whatever ECX held before.
TEST_F(CPUIDTest, CPUIDAsksForSubLeafZero) {
  constexpr uint32_t kExtendedStateLeaf = 0xD;
  if (Query(0).eax < kExtendedStateLeaf) {
    GTEST_SKIP() << "the processor has no leaf 0xD";
  }
  standin::Object cpu = host.New("CPUIDZRK");
  ASSERT_TRUE(cpu);
  EXPECT_TRUE(CallCPUID(cpu, kExtendedStateLeaf));
  ExpectSameRegisters(Registers(cpu), Query(kExtendedStateLeaf, 0), "leaf 0xD sub-leaf 0");
}

TEST_F(CPUIDTest, CPUIDReturnsTrueForEveryLeaf) {
  standin::Object cpu = host.New("CPUIDZRK");
  ASSERT_TRUE(cpu);
  const uint32_t highestStandard = Query(0).eax;
  const uint32_t highestExtended = Query(cpuid::kHighestExtendedLeaf).eax;
  for (const uint32_t leaf : {1u, highestStandard, highestStandard + 1, 0x7FFFFFFFu,
                              highestExtended, highestExtended + 1, 0xFFFFFFFFu}) {
    EXPECT_TRUE(CallCPUID(cpu, static_cast<int32_t>(leaf))) << "leaf " << leaf;
  }
}

TEST_F(CPUIDTest, RegisterWithBit31SetReadsNegative) {
  const uint32_t highestExtended = Query(cpuid::kHighestExtendedLeaf).eax;
  if ((highestExtended & 0x80000000u) == 0) {
    GTEST_SKIP() << "EAX of leaf 0x80000000 has bit 31 clear on this processor";
  }
  standin::Object cpu = host.New("CPUIDZRK");
  ASSERT_TRUE(cpu);
  EXPECT_TRUE(CallCPUID(cpu, static_cast<int32_t>(cpuid::kHighestExtendedLeaf)));
  const standin::Value eax = host.GetProperty(cpu, "EAX");
  ASSERT_TRUE(eax.ok) << eax.error;
  EXPECT_LT(eax.integer, 0);
  EXPECT_EQ(eax.integer, static_cast<int32_t>(highestExtended));
}

TEST_F(CPUIDTest, DestructionReleasesBothStrings) {
  standin::Object cpu = host.New("CPUIDZRK");
  ASSERT_TRUE(cpu);
  const int kept = Query(cpuid::kHighestExtendedLeaf).eax >= cpuid::kLastBrandLeaf ? 2 : 1;
  EXPECT_EQ(host.LiveStrings(), kept);
  for (const uint32_t offset : {kVendorOffset, kBrandOffset}) {
    if (void* field = cpu.Read<void*>(offset)) {
      EXPECT_EQ(host.RefCount(field), 1) << "ClassData owns one reference, offset " << offset;
    }
  }

  cpu.Reset();
  EXPECT_EQ(host.LiveObjects(), 0);
  EXPECT_EQ(host.LiveStrings(), 0);
}

// A vendor string the host cannot make stays nil; the rest of construction goes on.
TEST_F(CPUIDTest, VendorStaysNilWhenTheHostMakesNoString) {
  host.FailCall("REALBuildString", 1);
  standin::Object cpu = host.New("CPUIDZRK");
  ASSERT_TRUE(cpu);
  EXPECT_TRUE(host.GetProperty(cpu, "ProcessorVendor").string.IsNil());
  EXPECT_EQ(host.GetProperty(cpu, "Family").integer, cpuid::DecodeSignature(Query(1).eax).family);
}

}  // namespace
