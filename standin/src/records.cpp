// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Registration: the plugin's description records read word by word, their declarations parsed,
// and the host's own words (data offsets, event tokens) written back.
#include <cstring>

#include "internal.h"

namespace standin::detail {
namespace {

// More rows than any class of these plugins could mean; a larger count is a broken record.
constexpr uint32_t kMaxRows = 4096;
// Bounds the search for a terminator. The longest text accepted is 4095 characters, because the
// loop in ReadText ends as soon as 4096 have been collected.
constexpr size_t kMaxText = 4096;

// Event tokens run on over the whole process, so a token from an earlier load is unknown.
uint32_t g_nextEventToken = 0x7E570001;

// Asks Windows about the page without touching it. Guard pages are refused even if their
// protection also says readable, because an access would raise an exception and use up the guard.
bool PageAllows(const void* address, DWORD rights) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(address, &info, sizeof info) == 0 || info.State != MEM_COMMIT ||
      (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) {
    return false;
  }
  return (info.Protect & rights) != 0;
}

// A page passes if its protection is any one of these. Execute-only pages are left out, as their
// contents are not promised to be readable.
constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
// Copy-on-write pages count as writable: the first write gives the process its own copy of the
// page.
constexpr DWORD kWritable =
    PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// The address of row `index` of a table whose rows are `rowWords` words long.
uint32_t RowAddress(uint32_t table, uint32_t index, uint32_t rowWords) {
  // With four-byte words, row 2 of a table at 0x1000 with three-word rows lies at 0x1000 + 2 * 3 *
  // 4 = 0x1018. Callers run TableFits first, which bounds the index and so the product.
  return table + index * rowWords * kWordBytes;
}

// Rounds the first and the last byte down to their 4096-byte pages and asks about each page once.
// Four bytes at 0x1FFE end at 0x2001, so pages 0x1000 and 0x2000 are both checked. The length must
// be at least 1, since the last byte is found by subtracting one.
bool RangeAllows(uint32_t address, size_t bytes, DWORD rights) {
  if (address == 0) {
    return false;
  }
  const uintptr_t first = address & ~uintptr_t{0xFFF};
  const uintptr_t last = (address + bytes - 1) & ~uintptr_t{0xFFF};
  // With 32-bit addresses a range can run past the top: 0xFFFFFFFE plus four bytes ends at 1, on a
  // page below the first. Such a range is refused.
  if (last < first) {
    return false;
  }
  for (uintptr_t page = first; page <= last; page += 0x1000) {
    if (!PageAllows(reinterpret_cast<const void*>(page), rights)) {
      return false;
    }
  }
  return true;
}

// Copies `count` words of a record, or records why it cannot.
bool ReadWords(uint32_t address, uint32_t* words, uint32_t count, const std::string& what) {
  if (!RangeAllows(address, count * kWordBytes, kReadable)) {
    GetState().registrationErrors.push_back(what + " at " + Hex(address) + " cannot be read");
    return false;
  }
  std::memcpy(words, reinterpret_cast<const void*>(address), count * kWordBytes);
  return true;
}

// Reads up to the terminating zero. Nothing is returned when a page cannot be read or the limit is
// reached, while an empty text is a valid result.
std::optional<std::string> ReadText(uint32_t address) {
  std::string text;
  for (uint32_t at = address; text.size() < kMaxText; ++at) {
    // Readability can change only from page to page, so the query runs at the first character and
    // at each page start. A text that ends on the last byte of a readable page never causes the
    // next page to be queried.
    if ((at == address || (at & 0xFFF) == 0) && !RangeAllows(at, 1, kReadable)) {
      return std::nullopt;
    }
    const char c = *reinterpret_cast<const char*>(at);
    if (c == 0) {
      return text;
    }
    text.push_back(c);
  }
  return std::nullopt;
}

// Only notes the problem. The caller decides whether to go on, so one registration can report
// several errors.
void Error(std::string text) { GetState().registrationErrors.push_back(std::move(text)); }

// A text word of a record; an error naming `what` when it cannot be read.
std::string TextWord(uint32_t address, const std::string& what) {
  // ReadText would refuse address zero as well; the separate test gives a clearer message. Either
  // failure returns an empty text, which only the error list tells apart from a text that really
  // is empty.
  if (address == 0) {
    Error(what + ": no text (zero word)");
    return {};
  }
  std::optional<std::string> text = ReadText(address);
  if (!text) {
    Error(what + ": text at " + Hex(address) + " cannot be read");
    return {};
  }
  return *text;
}

// Classes registered so far (and the one being registered), by name without case.
ClassLookup KnownClasses(std::string selfName) {
  // The name is captured by value because the lookup outlives this call. It answers with the
  // registered spelling, not the one asked for. The class being registered is not in the list yet,
  // so its own name is tried last, which lets its declarations refer to it.
  return [selfName](std::string_view name) -> std::optional<std::string> {
    for (const ClassInfo& info : GetState().classes) {
      if (EqualsNoCase(info.name, name)) {
        return info.name;
      }
    }
    if (!selfName.empty() && EqualsNoCase(selfName, name)) {
      return selfName;
    }
    return std::nullopt;
  };
}

// An empty table fits at any address, even zero. The count is limited before the byte size is
// worked out, which keeps the product small.
bool TableFits(uint32_t address, uint32_t count, uint32_t rowWords, const std::string& what) {
  if (count == 0) {
    return true;
  }
  if (count > kMaxRows) {
    Error(what + ": row count " + std::to_string(count) + " is not plausible");
    return false;
  }
  if (!RangeAllows(address, size_t{count} * rowWords * kWordBytes, kReadable)) {
    Error(what + ": " + std::to_string(count) + " rows at " + Hex(address) + " cannot be read");
    return false;
  }
  return true;
}

// Keeps a row whose text is missing or does not parse, with parsed left false, so positions in the
// result match those in the plugin's table. Only a table that cannot be read gives an empty
// result.
std::vector<MethodInfo> ReadMethods(uint32_t address, uint32_t count, const ClassLookup& classes,
                                    const std::string& owner) {
  std::vector<MethodInfo> methods;
  if (!TableFits(address, count, MethodWords::kCount, owner + " methods")) {
    return methods;
  }
  for (uint32_t i = 0; i < count; ++i) {
    MethodInfo method;
    std::memcpy(method.words,
                reinterpret_cast<const void*>(RowAddress(address, i, MethodWords::kCount)),
                sizeof method.words);
    const std::string what = owner + " method row " + std::to_string(i);
    method.function = method.words[MethodWords::kFunction];
    method.flags = method.words[MethodWords::kFlags];
    method.declarationText = TextWord(method.words[MethodWords::kDeclaration], what);
    std::string error;
    method.parsed = ParseDeclaration(method.declarationText, classes, method.declaration, error);
    if (!method.parsed) {
      Error(what + " \"" + method.declarationText + "\": " + error);
    }
    if (method.function == 0) {
      Error(what + " \"" + method.declarationText + "\": no function");
    }
    methods.push_back(std::move(method));
  }
  return methods;
}

// Works like ReadMethods, keeping failed rows with parsed false, but needs no class lookup, as a
// constant's declaration is parsed without one.
std::vector<ConstantInfo> ReadConstants(uint32_t address, uint32_t count,
                                        const std::string& owner) {
  std::vector<ConstantInfo> constants;
  if (!TableFits(address, count, ConstantWords::kCount, owner + " constants")) {
    return constants;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ConstantInfo constant;
    std::memcpy(constant.words,
                reinterpret_cast<const void*>(RowAddress(address, i, ConstantWords::kCount)),
                sizeof constant.words);
    const std::string what = owner + " constant row " + std::to_string(i);
    constant.declarationText = TextWord(constant.words[ConstantWords::kDeclaration], what);
    std::string error;
    constant.parsed = ParseConstant(constant.declarationText, constant.name, constant.value, error);
    if (!constant.parsed) {
      Error(what + " \"" + constant.declarationText + "\": " + error);
    }
    constants.push_back(std::move(constant));
  }
  return constants;
}

uint32_t WidthOf(TypeKind kind) { return kind == TypeKind::Boolean ? 1 : 4; }

}  // namespace

// Reads one class record and adds the class to the state. An unreadable record, a missing name, a
// name already taken or an implausible data size ends the registration before anything is stored;
// other problems are noted and the class is still added. From the event rows on there must be no
// early return, because tokens already refer to the position this class is about to take.
void RegisterClassRecord(const void* record) {
  State& state = GetState();
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
  ClassInfo info;
  info.record = record;
  if (!ReadWords(address, info.words, ClassWords::kCount, "class record")) {
    return;
  }
  info.version = info.words[ClassWords::kVersion];
  info.name = TextWord(info.words[ClassWords::kName], "class record " + Hex(address) + " name");
  const std::string owner = "class " + info.name;
  if (info.name.empty()) {
    return;
  }
  // Another version is reported, but the record is still read with the same layout.
  if (info.version != kRecordVersion) {
    Error(owner + ": record version " + std::to_string(info.version));
  }
  // Names are compared without case, as in Host::New, so two classes there could not be told
  // apart. The first one stays.
  for (const ClassInfo& other : state.classes) {
    if (EqualsNoCase(other.name, info.name)) {
      Error(owner + ": registered twice; the second record is ignored");
      return;
    }
  }
  info.dataSize = info.words[ClassWords::kDataSize];
  if (info.dataSize > kMaxDataSize) {
    Error(owner + ": data size " + std::to_string(info.dataSize) + " is not plausible");
    return;
  }
  info.constructor = info.words[ClassWords::kConstructor];
  info.destructor = info.words[ClassWords::kDestructor];
  info.flags = info.words[ClassWords::kFlags];
  // Knows this class and those registered before it. A declaration naming a class that registers
  // later is therefore reported as an error, which makes the order of registration matter.
  const ClassLookup classes = KnownClasses(info.name);

  const uint32_t propertyTable = info.words[ClassWords::kPropertyTable];
  const uint32_t propertyCount = info.words[ClassWords::kPropertyCount];
  if (TableFits(propertyTable, propertyCount, PropertyWords::kCount, owner + " properties")) {
    for (uint32_t i = 0; i < propertyCount; ++i) {
      PropertyInfo property;
      std::memcpy(
          property.words,
          reinterpret_cast<const void*>(RowAddress(propertyTable, i, PropertyWords::kCount)),
          sizeof property.words);
      const std::string what = owner + " property row " + std::to_string(i);
      property.name = TextWord(property.words[PropertyWords::kName], what + " name");
      property.typeName = TextWord(property.words[PropertyWords::kType], what + " type");
      property.flags = property.words[PropertyWords::kFlags];
      property.getter = property.words[PropertyWords::kGetter];
      property.setter = property.words[PropertyWords::kSetter];
      property.dataOffset = property.words[PropertyWords::kDataOffset];
      // On failure the row is still kept with its type unset, and GetProperty later refuses to
      // read it.
      if (std::optional<Type> type = ParseType(property.typeName, classes)) {
        property.type = *type;
      } else {
        Error(what + " \"" + property.name + "\": unknown type \"" + property.typeName + "\"");
      }
      // Only the standard accessor uses the data offset, so the offset of a row with two functions
      // of its own is not checked.
      const bool standard =
          property.getter == kStandardAccessor || property.setter == kStandardAccessor;
      if (standard && property.type.kind != TypeKind::None &&
          (property.dataOffset > info.dataSize ||
           WidthOf(property.type.kind) > info.dataSize - property.dataOffset)) {
        Error(what + " \"" + property.name + "\": field at " + std::to_string(property.dataOffset) +
              " lies outside the " + std::to_string(info.dataSize) + " bytes of ClassData");
      }
      // A zero setter is no error, since SetProperty takes it to mean read-only.
      if (property.getter == 0) {
        Error(what + " \"" + property.name + "\": no getter");
      }
      info.properties.push_back(std::move(property));
    }
  }

  info.methods = ReadMethods(info.words[ClassWords::kMethodTable],
                             info.words[ClassWords::kMethodCount], classes, owner);

  const uint32_t eventTable = info.words[ClassWords::kEventTable];
  const uint32_t eventCount = info.words[ClassWords::kEventCount];
  if (TableFits(eventTable, eventCount, EventWords::kCount, owner + " events")) {
    // Event rows must be writable as well, because the token goes into the plugin's own row. The
    // count is tested first, since an empty table may have address zero. If the rows are not
    // writable, none of the events are kept.
    if (eventCount > 0 &&
        !RangeAllows(eventTable, eventCount * EventWords::kCount * kWordBytes, kWritable)) {
      Error(owner + ": event rows at " + Hex(eventTable) + " are not writable");
    } else {
      for (uint32_t i = 0; i < eventCount; ++i) {
        EventInfo event;
        // Points at the row in the plugin's memory, not at a copy, so the token written below is
        // the one the plugin sees. The pointer saved in the event is valid only while the plugin
        // stays loaded.
        auto* row = reinterpret_cast<uint32_t*>(RowAddress(eventTable, i, EventWords::kCount));
        event.row = row;
        const std::string what = owner + " event row " + std::to_string(i);
        event.declarationText = TextWord(row[EventWords::kDeclaration], what);
        std::string error;
        event.parsed = ParseDeclaration(event.declarationText, classes, event.declaration, error);
        if (!event.parsed) {
          Error(what + " \"" + event.declarationText + "\": " + error);
        }
        // A word that is already set is reported and then overwritten like the others.
        if (row[EventWords::kToken] != 0) {
          Error(what + ": second word " + Hex(row[EventWords::kToken]) +
                " is not zero as supplied");
        }
        event.token = g_nextEventToken++;
        row[EventWords::kToken] = event.token;
        // Maps the token to the positions of class and event. Both sizes are read before the
        // matching push_back, so they are the indexes the two will get: the first event of the
        // third class is stored as 2 and 0.
        state.eventTokens[event.token] = {state.classes.size(), info.events.size()};
        info.events.push_back(std::move(event));
      }
    }
  }

  info.constants = ReadConstants(info.words[ClassWords::kConstantTable],
                                 info.words[ClassWords::kConstantCount], owner);

  // The host's data offset: not zero, and different for every class.
  info.dataOffset =
      kFirstDataOffset + kDataOffsetStep * static_cast<uint32_t>(state.classes.size());
  // The address of the offset word inside the plugin's record, since info.words is only a copy.
  const uint32_t offsetAddress = address + ClassWords::kDataOffset * kWordBytes;
  auto* offsetWord = reinterpret_cast<uint32_t*>(offsetAddress);
  if (!RangeAllows(offsetAddress, kWordBytes, kWritable)) {
    Error(owner + ": the class record is not writable (data offset not written)");
  } else {
    *offsetWord = info.dataOffset;
  }
  // Reads the word back, so the copy shows what the plugin's record really holds, also when it
  // could not be written. Reading is possible either way, because ReadWords has already covered
  // the whole record.
  info.words[ClassWords::kDataOffset] = *offsetWord;

  // Has to come before the class is moved into the list: afterwards the name could be empty and
  // the size would be one past the index of the class.
  state.registrations.push_back({Registration::Kind::Class, info.name, state.classes.size()});
  state.classes.push_back(std::move(info));
}

// Takes a module the way RegisterClassRecord takes a class, but writes nothing back to the plugin.
// An unreadable record or an empty name ends it with only an error noted.
void RegisterModuleRecord(const void* record) {
  State& state = GetState();
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
  ModuleInfo info;
  info.record = record;
  if (!ReadWords(address, info.words, ModuleWords::kCount, "module record")) {
    return;
  }
  info.version = info.words[ModuleWords::kVersion];
  info.name = TextWord(info.words[ModuleWords::kName], "module record " + Hex(address) + " name");
  if (info.name.empty()) {
    return;
  }
  const std::string owner = "module " + info.name;
  if (info.version != kRecordVersion) {
    Error(owner + ": record version " + std::to_string(info.version));
  }
  // A module is not a type, so no name of its own is passed; its declarations can use only classes
  // that are already registered.
  info.methods = ReadMethods(info.words[ModuleWords::kMethodTable],
                             info.words[ModuleWords::kMethodCount], KnownClasses({}), owner);
  info.constants = ReadConstants(info.words[ModuleWords::kConstantTable],
                                 info.words[ModuleWords::kConstantCount], owner);
  state.registrations.push_back({Registration::Kind::Module, info.name, state.moduleInfos.size()});
  state.moduleInfos.push_back(std::move(info));
}

// The record is itself a single method row with no header, so it is read as a table of one row.
void RegisterMethodRecord(const void* record) {
  State& state = GetState();
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
  // ReadMethods returns an empty list for an unreadable table, and front() on that would be
  // undefined. This check makes sure that there is one row.
  if (!TableFits(address, 1, MethodWords::kCount, "global method record")) {
    return;
  }
  std::vector<MethodInfo> methods = ReadMethods(address, 1, KnownClasses({}), "global");
  MethodInfo& method = methods.front();
  // Without a parsed declaration there is no name, so the raw text stands in for it in the
  // registration list.
  const std::string name = method.parsed ? method.declaration.name : method.declarationText;
  state.registrations.push_back(
      {Registration::Kind::GlobalMethod, name, state.globalMethods.size()});
  state.globalMethods.push_back(std::move(method));
}

}  // namespace standin::detail
