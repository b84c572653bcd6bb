// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The description records the host reads: every word 32 bits, in the host's order. A plugin
// writes its tables as constant rows after the functions they name; they are built at compile
// time and lie in read-only data. Writable are only the class record (the host writes the data
// offset into it, and registration rounds its data size) and the event rows (the host may keep
// a word of its own in each).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "zrk/host_functions.h"

namespace zrk {

static_assert(sizeof(void*) == 4, "the host's records are made of 32-bit words");

// The getter/setter mark meaning "the host accesses the field at the data offset itself".
constexpr uintptr_t kStandardAccessor = 0xFFFFFFFF;
constexpr uint32_t kRecordVersion = 9;
constexpr uint32_t kClassFlags = 4;
constexpr uint32_t kMethodFlags = 4;
constexpr uint32_t kPropertyFlags = 6;

// --- Rows -------------------------------------------------------------------------------------
// A function word holds the function's own pointer type, so a row is a constant expression (no
// cast between function types is). A table therefore mixes row types; each row type names the
// kind of table it belongs to, whose rows all have the host's size.

struct PropertyKind {
  static constexpr size_t kRowSize = 40;
};
struct MethodKind {
  static constexpr size_t kRowSize = 16;
};
struct EventKind {
  static constexpr size_t kRowSize = 8;
};
struct ConstantKind {
  static constexpr size_t kRowSize = 12;
};

// A property row. `Getter` and `Setter` are function pointer types, or uintptr_t for the
// standard-accessor mark and for "no setter" (zero).
template <typename Getter, typename Setter>
struct PropertyRow {
  using Kind = PropertyKind;
  uint32_t firstWord = 0;
  const char* name = nullptr;
  const char* type = nullptr;
  uint32_t flags = kPropertyFlags;
  Getter getter;
  Setter setter;
  uint32_t dataOffset = 0;
  uint32_t reserved[3] = {};
};

template <typename Function>
struct MethodRow {
  using Kind = MethodKind;
  Function function;
  uint32_t secondWord = 0;
  const char* declaration = nullptr;
  uint32_t flags = kMethodFlags;
};

// Writable: the host may keep a value of its own in the second word. Read it with HandlerFor.
struct EventDefinition {
  using Kind = EventKind;
  const char* declaration = nullptr;
  uintptr_t hostWord = 0;
};

struct ConstantDefinition {
  using Kind = ConstantKind;
  const char* declaration = nullptr;
  uint32_t reserved[2] = {};
};

using FieldRow = PropertyRow<uintptr_t, uintptr_t>;
static_assert(sizeof(FieldRow) == PropertyKind::kRowSize);
static_assert(offsetof(FieldRow, getter) == 16);
static_assert(offsetof(FieldRow, dataOffset) == 24);
static_assert(sizeof(MethodRow<void (*)()>) == MethodKind::kRowSize);
static_assert(offsetof(MethodRow<void (*)()>, declaration) == 8);
static_assert(sizeof(EventDefinition) == EventKind::kRowSize);
static_assert(sizeof(ConstantDefinition) == ConstantKind::kRowSize);

// Rows of different types side by side, laid out as an array of them: `first`, then the rest.
template <typename... Row>
struct RowList;

template <typename Last>
struct RowList<Last> {
  Last first;
};

template <typename First, typename... Rest>
struct RowList<First, Rest...> {
  First first;
  RowList<Rest...> rest;
};

// A table's rows: `constexpr auto kMethods = zrk::Rows(zrk::Method(...), ...);`. A function
// rather than deduction from the variable's initialiser: GCC 12 leaves a constant whose class it
// instantiates while deducing it in writable data.
template <typename First, typename... Rest>
constexpr RowList<First, Rest...> Rows(First first, Rest... rest) {
  if constexpr (sizeof...(Rest) == 0) {
    return {first};
  } else {
    return {first, Rows(rest...)};
  }
}

template <typename Row, typename Kind>
concept RowOf = std::is_same_v<typename Row::Kind, Kind> &&
                sizeof(Row) == Kind::kRowSize&& std::is_standard_layout_v<Row>;

// A pointer word followed by a count word, as every table of the records is given, over rows of
// one kind. The pointer word is untyped because the rows' C++ types differ.
template <typename Kind>
struct Table {
  const void* rows = nullptr;
  uint32_t count = 0;

  constexpr Table() = default;
  template <RowOf<Kind>... Row>
  constexpr Table(const RowList<Row...>& table)  // NOLINT: implicit by design
      : rows(&table), count(sizeof...(Row)) {
    static_assert(sizeof(table) == sizeof...(Row) * Kind::kRowSize);
  }
  template <RowOf<Kind> Row, size_t N>
  constexpr Table(Row (&table)[N]) : rows(table), count(N) {}  // NOLINT: implicit by design
};

// --- Records ----------------------------------------------------------------------------------

// Constructors and destructors are called with the instance alone.
using InstanceFunction = void(ZRK_HOSTCALL*)(HostObject instance);

// Writable: the host writes the data offset, and registration rounds the data size.
struct ClassDefinition {
  uint32_t version = kRecordVersion;
  const char* name = nullptr;
  uint32_t thirdWord = 0;
  uint32_t dataSize = 0;
  uint32_t dataOffset = 0;  // written by the host at registration
  InstanceFunction constructor = nullptr;
  InstanceFunction destructor = nullptr;
  Table<PropertyKind> properties = {};
  Table<MethodKind> methods = {};
  Table<EventKind> events = {};
  uint32_t reserved1[5] = {};
  Table<ConstantKind> constants = {};
  uint32_t flags = kClassFlags;
  uint32_t reserved2[4] = {};
};

struct ModuleDefinition {
  uint32_t version = kRecordVersion;
  const char* name = nullptr;
  Table<MethodKind> methods = {};
  Table<ConstantKind> constants = {};
  uint32_t reserved[8] = {};
};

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

// --- Row builders, so that a table reads like the rows it holds ---------------------------------
// They take only functions of the host's calling convention.

// A property whose field the host reads and writes itself at `dataOffset` of ClassData.
constexpr FieldRow Field(const char* name, const char* type, uint32_t dataOffset) {
  return {.name = name,
          .type = type,
          .getter = kStandardAccessor,
          .setter = kStandardAccessor,
          .dataOffset = dataOffset};
}

// A read-only property served by a getter called with the instance alone.
template <typename Result>
constexpr PropertyRow<Result(ZRK_HOSTCALL*)(HostObject), uintptr_t> ReadOnly(
    const char* name, const char* type, Result(ZRK_HOSTCALL* getter)(HostObject)) {
  return {.name = name, .type = type, .getter = getter, .setter = 0};
}

template <typename Result, typename... Args>
constexpr MethodRow<Result(ZRK_HOSTCALL*)(Args...)> Method(Result(ZRK_HOSTCALL* function)(Args...),
                                                           const char* declaration) {
  return {.function = function, .declaration = declaration};
}

constexpr EventDefinition Event(const char* declaration) { return {.declaration = declaration}; }

constexpr ConstantDefinition Constant(const char* declaration) {
  return {.declaration = declaration};
}

// --- Instances --------------------------------------------------------------------------------

// The instance's ClassData, at the data offset the host wrote into the class's own record.
// The offset is read afresh at every call.
template <typename Data>
Data* ClassData(HostObject instance, const ClassDefinition& definition) {
  const uint32_t offset = *static_cast<const volatile uint32_t*>(&definition.dataOffset);
  return reinterpret_cast<Data*>(reinterpret_cast<char*>(instance) + offset);
}

// A class record with the type of its instances' ClassData. A plugin declares it (extern)
// before its functions, which reach their data through it, and defines it after its tables.
template <typename InstanceData>
struct ClassRecord {
  ClassDefinition definition;

  InstanceData* Data(HostObject instance) const {
    return ClassData<InstanceData>(instance, definition);
  }
};

// The event handler the program gave the instance for `event`, or none. The row's host word is
// read afresh at every call: the host may change it.
inline EventHandler HandlerFor(HostObject instance, const EventDefinition& event) {
  const uintptr_t hostWord = *static_cast<const volatile uintptr_t*>(&event.hostWord);
  return reinterpret_cast<EventHandler>(GetEventInstance(instance, hostWord));
}

// Rounds the data size up to a multiple of 16 (the record itself changes) and hands the
// record to the host. A host without PluginRegisterClass gets nothing.
void RegisterClass(ClassDefinition& definition);

}  // namespace zrk
