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

#include "cpuid_layout.h"
#include "zrk/guards.h"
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

template <size_t Capacity>
zrk::HostString AsciiString(const cpuid::LaidOutText<Capacity>& laidOut) {
  return zrk::MakeString(laidOut.bytes.data(), laidOut.length, zrk::EncodingASCII);
}

void Construct(zrk::HostObject instance);
void Destruct(zrk::HostObject instance);
bool CPUID(zrk::HostObject instance, int32_t selector);

// The Model row comes before Stepping's although the fields lie the other way.
const zrk::PropertyDefinition kProperties[] = {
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

const zrk::MethodDefinition kMethods[] = {
    zrk::Method(CPUID, "CPUID(Selector as integer) as boolean"),
};

zrk::ClassDefinition gCPUIDClass = {.name = "CPUIDZRK",
                                    .dataSize = sizeof(CPUIDData),
                                    .constructor = zrk::Fn(Construct),
                                    .destructor = zrk::Fn(Destruct),
                                    .properties = kProperties,
                                    .methods = kMethods};

CPUIDData* Data(zrk::HostObject instance) {
  return zrk::ClassData<CPUIDData>(instance, gCPUIDClass);
}

// EAX to EDX stay zero: the queries of construction go into a record of their own.
void Construct(zrk::HostObject instance) {
  CPUIDData* data = Data(instance);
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
  CPUIDData* data = Data(instance);
  zrk::ReleaseField(data->processorVendor);
  zrk::ReleaseField(data->brandString);
}

// Any selector is run as it is, also one beyond the processor's highest leaf.
bool CPUID(zrk::HostObject instance, int32_t selector) {
  QueryCPUIDLeaf(static_cast<uint32_t>(selector), Data(instance)->registers);
  return true;
}

const zrk::Registration kRegistrations[] = {zrk::Class(gCPUIDClass)};

}  // namespace

zrk::Table<const zrk::Registration> zrk::PluginRegistrations() { return kRegistrations; }
