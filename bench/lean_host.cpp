// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "lean_host.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "standin/record_words.h"

namespace lean {

Counts gCounts;

namespace {

using standin::ClassWords;
using standin::MethodWords;
using standin::ModuleWords;
using standin::PropertyWords;

// A string: the words plugins read (the buffer at 4, the length at 12), then the buffer itself:
// a header byte, the text, and a zero 16-bit unit, so that any text ends with a zero character.
struct String {
  int32_t references;
  char* buffer;
  uint32_t encoding;
  uint32_t length;
};
static_assert(sizeof(String) == 16);

// Objects and memory blocks share the reference functions, so both start alike.
enum class Kind : uint32_t { Object, Block };

struct ClassInfo;

struct ObjectHeader {
  int32_t references;
  Kind kind;
  const ClassInfo* info;  // objects
  uint32_t unused;
};
static_assert(sizeof(ObjectHeader) == kDataOffset);

struct BlockHeader {
  int32_t references;
  Kind kind;
  int32_t size;
  uint32_t unused;
};

using Lifecycle = void(__cdecl*)(Handle);

struct MethodInfo {
  std::string declaration;
  uintptr_t function;
};

struct PropertyInfo {
  std::string name;
  int32_t offset;
};

struct ClassInfo {
  std::string name;
  uint32_t dataSize = 0;
  Lifecycle constructor = nullptr;
  Lifecycle destructor = nullptr;
  std::vector<MethodInfo> methods;
  std::vector<PropertyInfo> properties;
};

std::vector<ClassInfo*> gClasses;
std::vector<MethodInfo> gGlobals;
void* gEventHandler = nullptr;

uint32_t Word(const void* record, uint32_t index) {
  uint32_t word;
  std::memcpy(&word, static_cast<const uint8_t*>(record) + index * standin::kWordBytes,
              sizeof word);
  return word;
}

const char* TextWord(const void* record, uint32_t index) {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(Word(record, index)));
}

const void* Row(uint32_t table, uint32_t words, uint32_t i) {
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(table)) +
         i * words * standin::kWordBytes;
}

void AddMethods(std::vector<MethodInfo>& to, uint32_t table, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const void* row = Row(table, MethodWords::kCount, i);
    to.push_back({TextWord(row, MethodWords::kDeclaration), Word(row, MethodWords::kFunction)});
  }
}

String* NewString(uint32_t length, uint32_t encoding) {
  auto* s = static_cast<String*>(std::malloc(sizeof(String) + length + 3));
  s->references = 1;
  s->buffer = reinterpret_cast<char*>(s + 1);
  s->encoding = encoding;
  s->length = length;
  s->buffer[0] = 0;
  s->buffer[length + 1] = 0;
  s->buffer[length + 2] = 0;
  return s;
}

// UTF-8 (or any 8-bit text, read as UTF-8) to UTF-16, and back; what a host's conversion does
// for these plugins' texts.
Handle Utf16From8(const String* from) {
  const auto* in = reinterpret_cast<const uint8_t*>(from->buffer + 1);
  const uint32_t n = from->length;
  String* to = NewString(2 * n + 2, kUTF16);  // room for the worst case, length set after
  auto* out = reinterpret_cast<uint8_t*>(to->buffer + 1);
  uint32_t units = 0;
  const auto put = [&](uint32_t unit) {
    out[2 * units] = static_cast<uint8_t>(unit);
    out[2 * units + 1] = static_cast<uint8_t>(unit >> 8);
    ++units;
  };
  for (uint32_t i = 0; i < n;) {
    const uint32_t c = in[i];
    if (c < 0x80 || from->encoding == kLatin1) {
      put(c);
      ++i;
    } else if (c < 0xE0 && i + 1 < n) {
      put(((c & 0x1F) << 6) | (in[i + 1] & 0x3F));
      i += 2;
    } else if (c < 0xF0 && i + 2 < n) {
      put(((c & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F));
      i += 3;
    } else if (i + 3 < n) {
      const uint32_t point = (((c & 0x07) << 18) | ((in[i + 1] & 0x3F) << 12) |
                              ((in[i + 2] & 0x3F) << 6) | (in[i + 3] & 0x3F)) -
                             0x10000;
      put(0xD800 | (point >> 10));
      put(0xDC00 | (point & 0x3FF));
      i += 4;
    } else {
      put(0xFFFD);
      ++i;
    }
  }
  to->length = 2 * units;
  out[to->length] = 0;
  out[to->length + 1] = 0;
  return to;
}

Handle Utf8From16(const String* from) {
  const auto* in = reinterpret_cast<const uint8_t*>(from->buffer + 1);
  const uint32_t units = from->length / 2;
  String* to = NewString(3 * units, kUTF8);
  auto* out = reinterpret_cast<uint8_t*>(to->buffer + 1);
  uint32_t n = 0;
  for (uint32_t i = 0; i < units; ++i) {
    const uint32_t unit = in[2 * i] | (in[2 * i + 1] << 8);
    if (unit < 0x80) {
      out[n++] = static_cast<uint8_t>(unit);
    } else if (unit < 0x800) {
      out[n++] = static_cast<uint8_t>(0xC0 | (unit >> 6));
      out[n++] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
    } else {
      out[n++] = static_cast<uint8_t>(0xE0 | (unit >> 12));
      out[n++] = static_cast<uint8_t>(0x80 | ((unit >> 6) & 0x3F));
      out[n++] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
    }
  }
  to->length = n;
  out[n] = 0;
  out[n + 1] = 0;
  return to;
}

void __cdecl RegisterClass(void* record) {
  auto* info = new ClassInfo;
  info->name = TextWord(record, ClassWords::kName);
  info->dataSize = Word(record, ClassWords::kDataSize);
  info->constructor = reinterpret_cast<Lifecycle>(Word(record, ClassWords::kConstructor));
  info->destructor = reinterpret_cast<Lifecycle>(Word(record, ClassWords::kDestructor));
  AddMethods(info->methods, Word(record, ClassWords::kMethodTable),
             Word(record, ClassWords::kMethodCount));
  const uint32_t properties = Word(record, ClassWords::kPropertyTable);
  for (uint32_t i = 0; i < Word(record, ClassWords::kPropertyCount); ++i) {
    const void* row = Row(properties, PropertyWords::kCount, i);
    info->properties.push_back({TextWord(row, PropertyWords::kName),
                                static_cast<int32_t>(Word(row, PropertyWords::kDataOffset))});
  }
  const uint32_t offset = kDataOffset;
  std::memcpy(static_cast<uint8_t*>(record) + ClassWords::kDataOffset * standin::kWordBytes,
              &offset, sizeof offset);
  gClasses.push_back(info);
}

void __cdecl RegisterModule(const void* record) {
  AddMethods(gGlobals, Word(record, ModuleWords::kMethodTable),
             Word(record, ModuleWords::kMethodCount));
}

void __cdecl RegisterMethod(const void* row) {
  gGlobals.push_back({TextWord(row, MethodWords::kDeclaration), Word(row, MethodWords::kFunction)});
}

void __cdecl RegisterPluginVersion(int32_t) {}

Handle __cdecl NewMemoryBlock(int32_t size) {
  ++gCounts.newBlock;
  if (size < 0) {
    return nullptr;
  }
  auto* block = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + size));
  block->references = 1;
  block->kind = Kind::Block;
  block->size = size;
  return block;
}

void* __cdecl MemoryBlockBytes(Handle block) {
  return block == nullptr ? nullptr : static_cast<BlockHeader*>(block) + 1;
}

int32_t __cdecl MemoryBlockSize(Handle block) {
  return block == nullptr ? 0 : static_cast<BlockHeader*>(block)->size;
}

struct Offered {
  const char* name;
  void* address;
};

const Offered kOffered[] = {
    {"PluginRegisterClass", reinterpret_cast<void*>(RegisterClass)},
    {"PluginRegisterModule", reinterpret_cast<void*>(RegisterModule)},
    {"PluginRegisterMethod", reinterpret_cast<void*>(RegisterMethod)},
    {"RegisterPluginVersion", reinterpret_cast<void*>(RegisterPluginVersion)},
    {"PluginNewInstance", reinterpret_cast<void*>(NewInstance)},
    {"GetEventInstance", reinterpret_cast<void*>(GetEventInstance)},
    {"REALBuildString", reinterpret_cast<void*>(BuildString)},
    {"REALSetStringEncoding", reinterpret_cast<void*>(SetStringEncoding)},
    {"REALConvertString", reinterpret_cast<void*>(ConvertString)},
    {"REALLockString", reinterpret_cast<void*>(LockString)},
    {"REALUnlockString", reinterpret_cast<void*>(UnlockString)},
    {"REALLockObject", reinterpret_cast<void*>(LockObject)},
    {"REALUnlockObject", reinterpret_cast<void*>(UnlockObject)},
    {"newMemoryBlock", reinterpret_cast<void*>(NewMemoryBlock)},
    {"memoryBlockGetPtr", reinterpret_cast<void*>(MemoryBlockBytes)},
    {"REALGetMemoryBlockSize", reinterpret_cast<void*>(MemoryBlockSize)},
};

const ClassInfo* FindClass(std::string_view name) {
  for (const ClassInfo* info : gClasses) {
    if (info->name == name) {
      return info;
    }
  }
  return nullptr;
}

}  // namespace

Handle __cdecl BuildString(const void* bytes, uint32_t length) {
  ++gCounts.build;
  String* s = NewString(length, kUTF8);
  std::memcpy(s->buffer + 1, bytes, length);
  return s;
}

void __cdecl SetStringEncoding(Handle string, uint32_t encoding) {
  ++gCounts.setEncoding;
  if (string != nullptr) {
    static_cast<String*>(string)->encoding = encoding;
  }
}

Handle __cdecl ConvertString(Handle string, uint32_t encoding) {
  ++gCounts.convert;
  const auto* from = static_cast<const String*>(string);
  if (from == nullptr) {
    return nullptr;
  }
  if (encoding == kUTF16 && from->encoding != kUTF16) {
    return Utf16From8(from);
  }
  if (encoding != kUTF16 && from->encoding == kUTF16) {
    Handle to = Utf8From16(from);
    static_cast<String*>(to)->encoding = encoding;
    return to;
  }
  String* to = NewString(from->length, encoding);
  std::memcpy(to->buffer + 1, from->buffer + 1, from->length);
  return to;
}

void __cdecl LockString(Handle string) {
  ++gCounts.lockString;
  if (string != nullptr) {
    ++static_cast<String*>(string)->references;
  }
}

void __cdecl UnlockString(Handle string) {
  ++gCounts.unlockString;
  if (string != nullptr && --static_cast<String*>(string)->references == 0) {
    std::free(string);
  }
}

void __cdecl LockObject(Handle object) {
  ++gCounts.lockObject;
  if (object != nullptr) {
    ++static_cast<ObjectHeader*>(object)->references;
  }
}

void __cdecl UnlockObject(Handle object) {
  ++gCounts.unlockObject;
  auto* header = static_cast<ObjectHeader*>(object);
  if (header == nullptr || --header->references != 0) {
    return;
  }
  if (header->kind == Kind::Object && header->info->destructor != nullptr) {
    header->info->destructor(object);
  }
  std::free(object);
}

Handle __cdecl NewInstance(const char* className) {
  ++gCounts.newInstance;
  // The class of the last instance first: a host keeps its classes in a table it reaches in a
  // step or two, not by comparing every name.
  static const ClassInfo* last = nullptr;
  const ClassInfo* info = last != nullptr && last->name == className ? last : FindClass(className);
  if (info == nullptr) {
    return nullptr;
  }
  last = info;
  auto* header = static_cast<ObjectHeader*>(std::calloc(1, kDataOffset + info->dataSize));
  header->references = 1;
  header->kind = Kind::Object;
  header->info = info;
  if (info->constructor != nullptr) {
    info->constructor(header);
  }
  return header;
}

void* __cdecl GetEventInstance(Handle, uintptr_t) {
  ++gCounts.eventLookup;
  return gEventHandler;
}

void* __cdecl Resolve(const char* name) {
  for (const Offered& offered : kOffered) {
    if (std::strcmp(offered.name, name) == 0) {
      return offered.address;
    }
  }
  return nullptr;
}

const char* TextOf(Handle string) {
  return string == nullptr ? "" : static_cast<const String*>(string)->buffer + 1;
}

uint32_t LengthOf(Handle string) {
  return string == nullptr ? 0 : static_cast<const String*>(string)->length;
}

bool Load(const std::string& path) {
  const HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    return false;
  }
  using Main = void(__cdecl*)(void*(__cdecl*)(const char*));
  const auto main =
      reinterpret_cast<Main>(reinterpret_cast<void*>(GetProcAddress(module, "REALPluginMain")));
  if (main == nullptr) {
    return false;
  }
  main(Resolve);
  return true;
}

uintptr_t MethodOf(std::string_view className, std::string_view declaration) {
  const ClassInfo* info = FindClass(className);
  if (info != nullptr) {
    for (const MethodInfo& method : info->methods) {
      if (method.declaration == declaration) {
        return method.function;
      }
    }
  }
  return 0;
}

uintptr_t GlobalOf(std::string_view declaration) {
  for (const MethodInfo& method : gGlobals) {
    if (method.declaration == declaration) {
      return method.function;
    }
  }
  return 0;
}

int32_t FieldOffset(std::string_view className, std::string_view property) {
  const ClassInfo* info = FindClass(className);
  if (info != nullptr) {
    for (const PropertyInfo& p : info->properties) {
      if (p.name == property) {
        return p.offset;
      }
    }
  }
  return -1;
}

void SetEventHandler(void* handler) { gEventHandler = handler; }

}  // namespace lean
