// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// CPUIDZRK: what the processor identification instruction reports. Construction decodes the
// vendor, signature and brand once; the CPUID method runs any leaf into EAX to EDX.
#if defined(_MSC_VER)
#include <intrin.h>
#elif defined(__GNUC__)
#include <cpuid.h>
#else
#error "no way known to this compiler to run the CPUID instruction"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cpuid_layout.h"
#include "zrk/owners.h"
#include "zrk/plugin.h"
#include "zrk/strings.h"

namespace {

struct CPUIDData {
  cpuid::LeafRecord registers;  // EAX to EDX of the last CPUID call
  int32_t family;
  int32_t stepping;
  int32_t model;
  int32_t brandIndex;  // no property row
  zrk::HostString processorVendor;
  zrk::HostString brandString;
};
static_assert(offsetof(CPUIDData, registers) == 0);
static_assert(offsetof(CPUIDData, family) == 16);
static_assert(offsetof(CPUIDData, stepping) == 20);
static_assert(offsetof(CPUIDData, model) == 24);
static_assert(offsetof(CPUIDData, brandIndex) == 28);
static_assert(offsetof(CPUIDData, processorVendor) == 32);
static_assert(offsetof(CPUIDData, brandString) == 36);
static_assert(sizeof(CPUIDData) == 40);

// Always sub-leaf 0, so leaves with sub-leaves report their first.
void QueryCPUIDLeaf(uint32_t leaf, cpuid::LeafRecord& record) {
#if defined(_MSC_VER)
  int registers[4] = {};
  __cpuidex(registers, static_cast<int>(leaf), 0);
  record = {static_cast<uint32_t>(registers[0]), static_cast<uint32_t>(registers[1]),
            static_cast<uint32_t>(registers[2]), static_cast<uint32_t>(registers[3])};
#else
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  __cpuid_count(leaf, 0, eax, ebx, ecx, edx);
  record = {eax, ebx, ecx, edx};
#endif
}

// A text laid out by the decoders, as the host's ASCII string.
template <size_t Capacity>
zrk::HostString AsciiString(const cpuid::LaidOutText<Capacity>& laidOut) {
  return zrk::MakeString(std::string_view(laidOut.bytes.data(), laidOut.length),
                         zrk::EncodingASCII);
}

extern zrk::ClassRecord<CPUIDData> gCPUIDClass;

// EAX to EDX stay zero: the queries of construction go into a record of their own.
void Construct(zrk::HostObject instance) {
  CPUIDData* data = gCPUIDClass.Data(instance);
  cpuid::LeafRecord leaf;

  QueryCPUIDLeaf(cpuid::kVendorLeaf, leaf);
  data->processorVendor = AsciiString(cpuid::VendorText(leaf));

  QueryCPUIDLeaf(cpuid::kSignatureLeaf, leaf);
  const cpuid::Signature signature = cpuid::DecodeSignature(leaf.eax);
  data->family = signature.family;
  data->stepping = signature.stepping;
  data->model = signature.model;
  data->brandIndex = cpuid::BrandIndex(leaf.ebx);

  QueryCPUIDLeaf(cpuid::kHighestExtendedLeaf, leaf);
  if (leaf.eax >= cpuid::kLastBrandLeaf) {
    std::array<cpuid::LeafRecord, cpuid::kBrandLeafCount> brandLeaves{};
    for (uint32_t i = 0; i < cpuid::kBrandLeafCount; ++i) {
      QueryCPUIDLeaf(cpuid::kFirstBrandLeaf + i, brandLeaves[i]);
    }
    data->brandString = AsciiString(cpuid::BrandText(brandLeaves));
  }
}

void Destruct(zrk::HostObject instance) {
  CPUIDData* data = gCPUIDClass.Data(instance);
  zrk::ReleaseField(data->processorVendor);
  zrk::ReleaseField(data->brandString);
}

// Any selector is run as it is, also one beyond the processor's highest leaf.
bool CPUID(zrk::HostObject instance, int32_t selector) {
  QueryCPUIDLeaf(static_cast<uint32_t>(selector), gCPUIDClass.Data(instance)->registers);
  return true;
}

// The Model row comes before Stepping's although the fields lie the other way.
constexpr zrk::FieldRow kProperties[] = {
    zrk::Field("EAX", "Integer", offsetof(CPUIDData, registers.eax)),
    zrk::Field("EBX", "Integer", offsetof(CPUIDData, registers.ebx)),
    zrk::Field("ECX", "Integer", offsetof(CPUIDData, registers.ecx)),
    zrk::Field("EDX", "Integer", offsetof(CPUIDData, registers.edx)),
    zrk::Field("Family", "Integer", offsetof(CPUIDData, family)),
    zrk::Field("Model", "Integer", offsetof(CPUIDData, model)),
    zrk::Field("Stepping", "Integer", offsetof(CPUIDData, stepping)),
    zrk::Field("ProcessorVendor", "String", offsetof(CPUIDData, processorVendor)),
    zrk::Field("BrandString", "String", offsetof(CPUIDData, brandString)),
};

constexpr auto kMethods = zrk::Rows(zrk::Method(CPUID, "CPUID(Selector as integer) as boolean"));

constinit zrk::ClassRecord<CPUIDData> gCPUIDClass{{.name = "CPUIDZRK",
                                                   .dataSize = sizeof(CPUIDData),
                                                   .constructor = Construct,
                                                   .destructor = Destruct,
                                                   .properties = kProperties,
                                                   .methods = kMethods}};

constexpr zrk::Registration kRegistrations[] = {zrk::Class(gCPUIDClass)};

}  // namespace

zrk::Registrations zrk::PluginRegistrations() { return kRegistrations; }
