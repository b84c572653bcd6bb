// The description records the host reads: every word 32 bits, in the host's order. A plugin
// writes its classes as constant tables of rows plus one writable ClassDefinition each (the
// host writes the data offset into it, and registration rounds its data size).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zrk/host.h"

namespace zrk {

static_assert(sizeof(void*) == 4, "the host's records are made of 32-bit words");

// Function words hold plain addresses of functions the host calls with the C calling
// convention; this turns such a plugin function into one. A function of another convention
// does not match, so it cannot reach a record.
template <typename Result, typename... Args>
uintptr_t Fn(Result(ZRK_HOSTCALL* function)(Args...)) {
  return reinterpret_cast<uintptr_t>(function);
}

// A pointer word followed by a count word, as every table of the records is given.
template <typename Row>
struct Table {
  Row* rows = nullptr;
  uint32_t count = 0;

  constexpr Table() = default;
  template <size_t N>
  constexpr Table(Row (&table)[N]) : rows(table), count(N) {}  // NOLINT: implicit by design
};

// The getter/setter mark meaning "the host accesses the field at the data offset itself".
constexpr uintptr_t kStandardAccessor = 0xFFFFFFFF;
constexpr uint32_t kRecordVersion = 9;
constexpr uint32_t kClassFlags = 4;
constexpr uint32_t kMethodFlags = 4;
constexpr uint32_t kPropertyFlags = 6;

struct PropertyDefinition {
  uint32_t firstWord = 0;
  const char* name = nullptr;
  const char* type = nullptr;
  uint32_t flags = kPropertyFlags;
  uintptr_t getter = kStandardAccessor;
  uintptr_t setter = kStandardAccessor;
  uint32_t dataOffset = 0;
  uint32_t reserved[3] = {};
};

struct MethodDefinition {
  uintptr_t function = 0;
  uint32_t secondWord = 0;
  const char* declaration = nullptr;
  uint32_t flags = kMethodFlags;
};

// Writable: the host may keep a value of its own in the second word.
struct EventDefinition {
  const char* declaration = nullptr;
  uintptr_t hostWord = 0;
};

struct ConstantDefinition {
  const char* declaration = nullptr;
  uint32_t reserved[2] = {};
};

struct ClassDefinition {
  uint32_t version = kRecordVersion;
  const char* name = nullptr;
  uint32_t thirdWord = 0;
  uint32_t dataSize = 0;
  uint32_t dataOffset = 0;  // written by the host at registration
  uintptr_t constructor = 0;
  uintptr_t destructor = 0;
  Table<const PropertyDefinition> properties;
  Table<const MethodDefinition> methods;
  Table<EventDefinition> events;
  uint32_t reserved1[5] = {};
  Table<const ConstantDefinition> constants;
  uint32_t flags = kClassFlags;
  uint32_t reserved2[4] = {};
};

struct ModuleDefinition {
  uint32_t version = kRecordVersion;
  const char* name = nullptr;
  Table<const MethodDefinition> methods;
  Table<const ConstantDefinition> constants;
  uint32_t reserved[8] = {};
};

static_assert(sizeof(PropertyDefinition) == 40);
static_assert(offsetof(PropertyDefinition, getter) == 16);
static_assert(offsetof(PropertyDefinition, dataOffset) == 24);
static_assert(sizeof(MethodDefinition) == 16);
static_assert(offsetof(MethodDefinition, declaration) == 8);
static_assert(sizeof(EventDefinition) == 8);
static_assert(sizeof(ConstantDefinition) == 12);
static_assert(sizeof(ClassDefinition) == 100);
static_assert(offsetof(ClassDefinition, dataSize) == 12);
static_assert(offsetof(ClassDefinition, dataOffset) == 16);
static_assert(offsetof(ClassDefinition, properties) == 28);
static_assert(offsetof(ClassDefinition, methods) == 36);
static_assert(offsetof(ClassDefinition, events) == 44);
static_assert(offsetof(ClassDefinition, constants) == 72);
static_assert(offsetof(ClassDefinition, flags) == 80);
static_assert(sizeof(ModuleDefinition) == 56);
static_assert(offsetof(ModuleDefinition, methods) == 8);
static_assert(offsetof(ModuleDefinition, constants) == 16);

// Row builders, so that a table reads like the rows it holds.

// A property whose field the host reads and writes itself at `dataOffset` of ClassData.
constexpr PropertyDefinition Field(const char* name, const char* type, uint32_t dataOffset) {
  PropertyDefinition row;
  row.name = name;
  row.type = type;
  row.dataOffset = dataOffset;
  return row;
}

// A read-only property served by a getter called with the instance alone.
template <typename Result>
PropertyDefinition ReadOnly(const char* name, const char* type,
                            Result(ZRK_HOSTCALL* getter)(HostObject)) {
  PropertyDefinition row;
  row.name = name;
  row.type = type;
  row.getter = Fn(getter);
  row.setter = 0;
  return row;
}

template <typename Result, typename... Args>
MethodDefinition Method(Result(ZRK_HOSTCALL* function)(Args...), const char* declaration) {
  MethodDefinition row;
  row.function = Fn(function);
  row.declaration = declaration;
  return row;
}

constexpr EventDefinition Event(const char* declaration) {
  EventDefinition row;
  row.declaration = declaration;
  return row;
}

constexpr ConstantDefinition Constant(const char* declaration) {
  ConstantDefinition row;
  row.declaration = declaration;
  return row;
}

// The instance's ClassData, at the data offset the host wrote into the class's own record.
// The offset is read afresh at every call.
template <typename Data>
Data* ClassData(HostObject instance, const ClassDefinition& definition) {
  const uint32_t offset = *static_cast<const volatile uint32_t*>(&definition.dataOffset);
  return reinterpret_cast<Data*>(reinterpret_cast<char*>(instance) + offset);
}

// Rounds the data size up to a multiple of 16 (the record itself changes) and hands the
// record to the host. A host without PluginRegisterClass gets nothing.
void RegisterClass(ClassDefinition& definition);
void RegisterModule(ModuleDefinition& definition);
void RegisterGlobalMethod(MethodDefinition& definition);

}  // namespace zrk
