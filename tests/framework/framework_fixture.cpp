// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// A plugin built only for the tests: classes of every data size the real plugins declare, the
// framework's string and memory-block operations as module methods, and members of every kind
// the host has to serve (fields, getters, overloads, UInt64, events, constants), plus a few
// deliberately hostile methods that let the tests check the host's own checks.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zrk/owners.h"
#include "zrk/plugin.h"
#include "zrk/strings.h"

namespace {

// --- Raw classes: Fill writes every declared byte and nothing else ---------------------------

template <uint32_t DeclaredSize>
struct Raw {
  static zrk::ClassDefinition record;

  static void Fill(zrk::HostObject instance, int32_t value) {
    std::memset(zrk::ClassData<uint8_t>(instance, record), value, DeclaredSize);
  }
  // Writes one byte at any offset from ClassData, inside it or not.
  static void Poke(zrk::HostObject instance, int32_t offset, int32_t value) {
    zrk::ClassData<uint8_t>(instance, record)[offset] = static_cast<uint8_t>(value);
  }
  static int32_t Sum(zrk::HostObject instance) {
    const uint8_t* data = zrk::ClassData<uint8_t>(instance, record);
    int32_t sum = 0;
    for (uint32_t i = 0; i < DeclaredSize; ++i) {
      sum += data[i];
    }
    return sum;
  }
  static constexpr auto kMethods =
      zrk::Rows(zrk::Method(Fill, "Fill(value as integer)"),
                zrk::Method(Poke, "Poke(offset as integer, value as integer)"),
                zrk::Method(Sum, "Sum as integer"));
};

template <uint32_t DeclaredSize>
constexpr zrk::ClassDefinition RawRecord(const char* name) {
  return {.name = name, .dataSize = DeclaredSize, .methods = Raw<DeclaredSize>::kMethods};
}

template <>
constinit zrk::ClassDefinition Raw<8>::record = RawRecord<8>("Raw8ZRK");
template <>
constinit zrk::ClassDefinition Raw<16>::record = RawRecord<16>("Raw16ZRK");
template <>
constinit zrk::ClassDefinition Raw<20>::record = RawRecord<20>("Raw20ZRK");
template <>
constinit zrk::ClassDefinition Raw<40>::record = RawRecord<40>("Raw40ZRK");
template <>
constinit zrk::ClassDefinition Raw<68>::record = RawRecord<68>("Raw68ZRK");

// --- FeatureZRK: fields of every type, getters, overloads, events, constants -----------------

struct FeatureData {
  int32_t count;
  zrk::HostString label;
  uint8_t enabled;
  uint8_t padding[3];
  zrk::HostObject partner;  // a Raw8ZRK
};
static_assert(offsetof(FeatureData, label) == 4);
static_assert(offsetof(FeatureData, enabled) == 8);
static_assert(offsetof(FeatureData, partner) == 12);
static_assert(sizeof(FeatureData) == 16);

extern zrk::ClassRecord<FeatureData> gFeature;

void ConstructFeature(zrk::HostObject instance) { gFeature.Data(instance)->count = 7; }

void DestroyFeature(zrk::HostObject instance) {
  FeatureData& data = *gFeature.Data(instance);
  zrk::ReleaseField(data.label);
  zrk::ReleaseField(data.partner);
}

int32_t Doubled(zrk::HostObject instance) { return gFeature.Data(instance)->count * 2; }

zrk::HostString Name(zrk::HostObject) {
  static const char kName[] = "feature";
  return zrk::MakeString(kName, sizeof kName - 1, zrk::EncodingASCII);
}

int32_t PickInteger(zrk::HostObject, int32_t) { return 1; }
int32_t PickString(zrk::HostObject, zrk::HostString) { return 2; }
int32_t PickTwo(zrk::HostObject, int32_t a, int32_t b) { return a - b; }
int32_t PickPartner(zrk::HostObject, zrk::HostObject) { return 4; }

// Both halves of a UInt64 come through, in order, and so does a UInt64 result.
uint64_t Echo(zrk::HostObject, uint64_t value, int32_t add) { return value + add; }

// The boolean's word as the plugin received it.
uint32_t FlagWord(zrk::HostObject, uint32_t value) { return value; }

bool IsPositive(zrk::HostObject, int32_t value) { return value > 0; }

zrk::HostObject NewPartner(zrk::HostObject) { return zrk::NewInstance("Raw8ZRK"); }

// Returns the field without the extra reference a kept handle needs: a fault for the host to see.
zrk::HostString LabelUnretained(zrk::HostObject instance) { return gFeature.Data(instance)->label; }

// Drops a reference the plugin does not own: a fault for the host to see.
void UnlockString(zrk::HostObject, zrk::HostString s) { zrk::REALUnlockString(s); }

zrk::EventDefinition gFeatureEvents[] = {zrk::Event("Poke() as integer"),
                                         zrk::Event("Other(value as integer)")};

// Raises Poke: -1 when the program has no handler.
int32_t RaisePoke(zrk::HostObject instance) {
  const zrk::EventHandler handler = zrk::HandlerFor(instance, gFeatureEvents[0]);
  return handler == nullptr ? -1 : handler(instance);
}

// Asks for a handler with a word of the test's choosing.
int32_t AskWithToken(zrk::HostObject instance, int32_t token) {
  return zrk::GetEventInstance(instance, static_cast<uintptr_t>(token)) == nullptr ? 0 : 1;
}

// The records take functions of the host's calling convention only: a method written with
// another one would pop the wrong arguments, so it must not compile into a row.
[[maybe_unused]] int32_t __stdcall StandardCallMethod(zrk::HostObject, int32_t value) {
  return value;
}
[[maybe_unused]] int32_t __fastcall FastCallMethod(zrk::HostObject, int32_t value) { return value; }
template <typename Function>
constexpr bool kTakenIntoRows = requires(Function* function) {
  zrk::Method(function, "Pick(value as integer) as integer");
};
template <typename Function>
constexpr bool kTakenAsGetter = requires(Function* function) {
  zrk::ReadOnly("Doubled", "Integer", function);
};
[[maybe_unused]] int32_t __stdcall StandardCallGetter(zrk::HostObject) { return 0; }
static_assert(kTakenIntoRows<decltype(PickInteger)> && kTakenAsGetter<decltype(Doubled)>);
static_assert(!kTakenIntoRows<decltype(StandardCallMethod)>);
static_assert(!kTakenIntoRows<decltype(FastCallMethod)>);
static_assert(!kTakenAsGetter<decltype(StandardCallGetter)>);

constexpr auto kFeatureProperties =
    zrk::Rows(zrk::Field("Count", "Integer", offsetof(FeatureData, count)),
              zrk::Field("Label", "String", offsetof(FeatureData, label)),
              zrk::Field("Enabled", "Boolean", offsetof(FeatureData, enabled)),
              zrk::Field("Partner", "Raw8ZRK", offsetof(FeatureData, partner)),
              zrk::ReadOnly("Doubled", "Integer", Doubled), zrk::ReadOnly("Name", "String", Name));

constexpr auto kFeatureMethods =
    zrk::Rows(zrk::Method(PickInteger, "Pick(a as integer) as integer"),
              zrk::Method(PickString, "Pick(a as string) as integer"),
              zrk::Method(PickTwo, "Pick(a as integer, b as integer) as integer"),
              zrk::Method(PickPartner, "Pick(a as Raw8ZRK) as integer"),
              zrk::Method(Echo, "Echo(value as UInt64, add as integer) as UInt64"),
              zrk::Method(FlagWord, "FlagWord(value as Boolean) as integer"),
              zrk::Method(IsPositive, "IsPositive(value as integer) as boolean"),
              zrk::Method(NewPartner, "NewPartner as Raw8ZRK"),
              zrk::Method(LabelUnretained, "LabelUnretained as string"),
              zrk::Method(UnlockString, "UnlockString(s as string)"),
              zrk::Method(RaisePoke, "RaisePoke as integer"),
              zrk::Method(AskWithToken, "AskWithToken(token as integer) as integer"));

constexpr zrk::ConstantDefinition kFeatureConstants[] = {
    zrk::Constant("kAnswer=42"),
    zrk::Constant("kNegative = -5"),
    zrk::Constant("kCode=&hC0000005"),
    zrk::Constant("kGreeting = \"hello\""),
};

// --- Module Fixture: the framework's operations ------------------------------------------------

// The bytes of `block`, or none; `length` bytes of it at most (the host says how many it has).
const void* BytesOf(zrk::HostMemoryBlock block, int32_t length) {
  if (block == nullptr || length < 0 || length > zrk::REALGetMemoryBlockSize(block)) {
    return nullptr;
  }
  return zrk::memoryBlockGetPtr(block);
}

zrk::HostString MakeStringOf(zrk::HostMemoryBlock block, int32_t length, int32_t encoding) {
  return zrk::MakeString(BytesOf(block, length), static_cast<uint32_t>(length),
                         static_cast<uint32_t>(encoding));
}

// `bytes` nil stands for no bytes at all; otherwise the block's own bytes, `length` of them.
zrk::HostMemoryBlock MakeMemoryBlockOf(zrk::HostMemoryBlock block, int32_t length) {
  if (block == nullptr) {
    return zrk::MakeMemoryBlock(nullptr, length);
  }
  const void* bytes = length <= 0 ? zrk::memoryBlockGetPtr(block) : BytesOf(block, length);
  return zrk::MakeMemoryBlock(bytes, length);
}

// Writes one byte at any offset of a block's bytes, inside it or not.
void PokeBlock(zrk::HostMemoryBlock block, int32_t offset, int32_t value) {
  static_cast<uint8_t*>(zrk::memoryBlockGetPtr(block))[offset] = static_cast<uint8_t>(value);
}

constexpr auto kModuleMethods = zrk::Rows(
    zrk::Method(MakeStringOf,
                "MakeString(bytes as memoryblock, length as integer, encoding as integer) as "
                "string"),
    zrk::Method(MakeMemoryBlockOf,
                "MakeMemoryBlock(bytes as memoryblock, length as integer) as memoryblock"),
    zrk::Method(PokeBlock, "PokeBlock(bytes as memoryblock, offset as integer, value as integer)"));

constexpr zrk::ConstantDefinition kModuleConstants[] = {zrk::Constant("kModuleConstant = 3")};

constexpr zrk::ModuleDefinition kModule = {
    .name = "Fixture", .methods = kModuleMethods, .constants = kModuleConstants};

int32_t FixtureAnswer() { return 42; }
constexpr auto kGlobalMethod = zrk::Method(FixtureAnswer, "FixtureAnswer as integer");

constinit zrk::ClassRecord<FeatureData> gFeature{{.name = "FeatureZRK",
                                                  .dataSize = sizeof(FeatureData),
                                                  .constructor = ConstructFeature,
                                                  .destructor = DestroyFeature,
                                                  .properties = kFeatureProperties,
                                                  .methods = kFeatureMethods,
                                                  .events = gFeatureEvents,
                                                  .constants = kFeatureConstants}};

constexpr zrk::Registration kRegistrations[] = {
    zrk::Class(Raw<8>::record),       zrk::Class(Raw<16>::record), zrk::Class(Raw<20>::record),
    zrk::Class(Raw<40>::record),      zrk::Class(Raw<68>::record), zrk::Class(gFeature),
    zrk::GlobalMethod(kGlobalMethod), zrk::Module(kModule),
};

}  // namespace

zrk::Registrations zrk::PluginRegistrations() { return kRegistrations; }
