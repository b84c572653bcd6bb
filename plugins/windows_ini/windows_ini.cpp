// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// WindowsIniZRK: the Windows profile (INI file) functions for the host program. Each method
// checks its arguments, calls one ANSI profile function with the host strings' bytes as they
// stand, and turns the answer into a host value, or into the method's fixed fallback.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zrk/owners.h"
#include "zrk/plugin.h"
#include "zrk/strings.h"

namespace {

using zrk::HostMemoryBlock;
using zrk::HostObject;
using zrk::HostString;
using zrk::StringText;

struct IniData {
  int32_t bufferSize;   // result buffer of the string and section lookups
  HostString filename;  // owns one reference; nil until the program sets it
};
static_assert(offsetof(IniData, bufferSize) == 0);
static_assert(offsetof(IniData, filename) == 4);
static_assert(sizeof(IniData) == 8);

constexpr int32_t kInitialBufferSize = 32000;

extern zrk::ClassRecord<IniData> gIniClass;

void Construct(HostObject instance) { gIniClass.Data(instance)->bufferSize = kInitialBufferSize; }

void Destruct(HostObject instance) { zrk::ReleaseField(gIniClass.Data(instance)->filename); }

// The ANSI profile functions turn each name, default and value into a counted UTF-16 string of
// at most 32766 characters. A longer text cannot reach Windows, which fails the call (Wine frees
// an unset pointer then), so it counts as a missing argument.
constexpr size_t kLongestProfileText = 32766;

bool TooLong(HostString s) {
  return s != nullptr && strnlen(StringText(s), kLongestProfileText + 1) > kLongestProfileText;
}

// A string argument or Filename that can be handed to the profile functions.
bool Given(HostString s) { return s != nullptr && !TooLong(s); }

// Windows' count of the bytes it placed, as a Windows Latin 1 string; nil for none. The count is
// taken as signed: Wine answers a section lookup without room with -2.
HostString Latin1Result(const char* buffer, DWORD count) {
  if (static_cast<int32_t>(count) <= 0) {
    return nullptr;
  }
  return zrk::MakeString(buffer, count, zrk::EncodingWindowsLatin1);
}

// One zero-filled buffer of BufferSize bytes for `lookup(buffer, size)`. The size goes to the
// allocator unsigned, so a negative BufferSize fails to allocate and gives nil.
template <typename Lookup>
HostString BufferedLookup(int32_t bufferSize, Lookup lookup) {
  zrk::GlobalBuffer buffer = zrk::AllocateGlobal(static_cast<uint32_t>(bufferSize));
  if (!buffer) {
    return nullptr;
  }
  const DWORD count = lookup(buffer.As(), static_cast<DWORD>(bufferSize));
  return Latin1Result(buffer.As(), count);
}

// A section's entries end with two zero bytes, so a smaller buffer holds no entry; it is not
// handed to Windows either, since Wine writes those two bytes before a buffer that short.
template <typename Lookup>
HostString SectionLookup(int32_t bufferSize, Lookup lookup) {
  constexpr int32_t kSmallestSectionBuffer = 2;
  if (bufferSize >= 0 && bufferSize < kSmallestSectionBuffer) {
    return nullptr;
  }
  return BufferedLookup(bufferSize, lookup);
}

// Windows gets a copy of the default's bytes; the caller's own default comes back (with one
// more reference) only when no result could be made.
template <typename Lookup>
HostString LookupWithDefault(int32_t bufferSize, HostString defaultValue, Lookup lookup) {
  const zrk::StringRef copy = zrk::StringRef::Adopt(zrk::MakeString(
      StringText(defaultValue), zrk::StringLength(defaultValue), zrk::EncodingWindowsLatin1));
  const HostString result = BufferedLookup(bufferSize, [&](char* buffer, DWORD size) {
    return lookup(StringText(copy.Get()), buffer, size);
  });
  return result != nullptr ? result : zrk::Retained(defaultValue);
}

int32_t ProfileIntWithDefault(HostObject, HostString appname, HostString keyname,
                              int32_t defaultValue) {
  if (!Given(appname) || !Given(keyname)) {
    return defaultValue;
  }
  return static_cast<int32_t>(
      GetProfileIntA(StringText(appname), StringText(keyname), defaultValue));
}

int32_t ProfileIntOrZero(HostObject instance, HostString appname, HostString keyname) {
  return ProfileIntWithDefault(instance, appname, keyname, 0);
}

HostString ProfileStringWithDefault(HostObject instance, HostString appname, HostString keyname,
                                    HostString defaultValue) {
  if (!Given(appname) || !Given(keyname) || TooLong(defaultValue)) {
    return zrk::Retained(defaultValue);
  }
  return LookupWithDefault(gIniClass.Data(instance)->bufferSize, defaultValue,
                           [&](const char* defaultText, char* buffer, DWORD size) {
                             return GetProfileStringA(StringText(appname), StringText(keyname),
                                                      defaultText, buffer, size);
                           });
}

HostString ProfileStringOrNil(HostObject instance, HostString appname, HostString keyname) {
  if (!Given(appname) || !Given(keyname)) {
    return nullptr;
  }
  return BufferedLookup(gIniClass.Data(instance)->bufferSize, [&](char* buffer, DWORD size) {
    return GetProfileStringA(StringText(appname), StringText(keyname), "", buffer, size);
  });
}

HostString ProfileSection(HostObject instance, HostString appname) {
  if (!Given(appname)) {
    return nullptr;
  }
  return SectionLookup(gIniClass.Data(instance)->bufferSize, [&](char* buffer, DWORD size) {
    return GetProfileSectionA(StringText(appname), buffer, size);
  });
}

int32_t FileIntWithDefault(HostObject instance, HostString appname, HostString keyname,
                           int32_t defaultValue) {
  const HostString filename = gIniClass.Data(instance)->filename;
  if (!Given(filename) || !Given(appname) || !Given(keyname)) {
    return defaultValue;
  }
  return static_cast<int32_t>(GetPrivateProfileIntA(StringText(appname), StringText(keyname),
                                                    defaultValue, StringText(filename)));
}

int32_t FileIntOrZero(HostObject instance, HostString appname, HostString keyname) {
  return FileIntWithDefault(instance, appname, keyname, 0);
}

HostString FileStringWithDefault(HostObject instance, HostString appname, HostString keyname,
                                 HostString defaultValue) {
  const IniData& data = *gIniClass.Data(instance);
  if (!Given(data.filename) || !Given(appname) || !Given(keyname) || TooLong(defaultValue)) {
    return zrk::Retained(defaultValue);
  }
  return LookupWithDefault(
      data.bufferSize, defaultValue, [&](const char* defaultText, char* buffer, DWORD size) {
        return GetPrivateProfileStringA(StringText(appname), StringText(keyname), defaultText,
                                        buffer, size, StringText(data.filename));
      });
}

HostString FileStringOrNil(HostObject instance, HostString appname, HostString keyname) {
  const IniData& data = *gIniClass.Data(instance);
  if (!Given(data.filename) || !Given(appname) || !Given(keyname)) {
    return nullptr;
  }
  return BufferedLookup(data.bufferSize, [&](char* buffer, DWORD size) {
    return GetPrivateProfileStringA(StringText(appname), StringText(keyname), "", buffer, size,
                                    StringText(data.filename));
  });
}

HostString FileSection(HostObject instance, HostString appname) {
  const IniData& data = *gIniClass.Data(instance);
  if (!Given(data.filename) || !Given(appname)) {
    return nullptr;
  }
  return SectionLookup(data.bufferSize, [&](char* buffer, DWORD size) {
    return GetPrivateProfileSectionA(StringText(appname), buffer, size, StringText(data.filename));
  });
}

HostMemoryBlock FileStructRead(HostObject instance, HostString section, HostString keyname,
                               int32_t size) {
  const HostString filename = gIniClass.Data(instance)->filename;
  if (!Given(filename) || !Given(section) || !Given(keyname) || size <= 0) {
    return nullptr;
  }
  zrk::GlobalBuffer record = zrk::AllocateGlobal(static_cast<uint32_t>(size));
  if (!record) {
    return nullptr;
  }
  if (!GetPrivateProfileStructA(StringText(section), StringText(keyname), record.As(),
                                static_cast<UINT>(size), StringText(filename))) {
    return nullptr;
  }
  return zrk::MakeMemoryBlock(record.As(), size);
}

bool FileStringWrite(HostObject instance, HostString appname, HostString keyname,
                     HostString value) {
  const HostString filename = gIniClass.Data(instance)->filename;
  if (!Given(filename) || !Given(appname) || !Given(keyname) || !Given(value)) {
    return false;
  }
  return WritePrivateProfileStringA(StringText(appname), StringText(keyname), StringText(value),
                                    StringText(filename)) != 0;
}

bool FileSectionWrite(HostObject instance, HostString appname, HostString value) {
  const HostString filename = gIniClass.Data(instance)->filename;
  // The entries reach Windows as one list, not as a counted string: no length limit.
  if (!Given(filename) || !Given(appname) || value == nullptr) {
    return false;
  }
  return WritePrivateProfileSectionA(StringText(appname), StringText(value),
                                     StringText(filename)) != 0;
}

// The block's bytes are read in place.
bool FileStructWrite(HostObject instance, HostString section, HostString keyname,
                     HostMemoryBlock mem, int32_t size) {
  const HostString filename = gIniClass.Data(instance)->filename;
  if (!Given(filename) || !Given(section) || !Given(keyname) || mem == nullptr || size <= 0) {
    return false;
  }
  void* bytes = zrk::ReadableBytes(mem, size);
  if (bytes == nullptr) {
    return false;
  }
  return WritePrivateProfileStructA(StringText(section), StringText(keyname), bytes,
                                    static_cast<UINT>(size), StringText(filename)) != 0;
}

constexpr auto kProperties =
    zrk::Rows(zrk::Field("BufferSize", "Integer", offsetof(IniData, bufferSize)),
              zrk::Field("Filename", "String", offsetof(IniData, filename)));

constexpr auto kMethods = zrk::Rows(
    zrk::Method(ProfileIntWithDefault,
                "GetProfileInt(appname as string, keyname as string, default as integer) as "
                "integer"),
    zrk::Method(ProfileIntOrZero, "GetProfileInt(appname as string, keyname as string) as integer"),
    zrk::Method(ProfileStringWithDefault,
                "GetProfileString(appname as string, keyname as string, default as string) as "
                "string"),
    zrk::Method(ProfileStringOrNil,
                "GetProfileString(appname as string, keyname as string) as string"),
    zrk::Method(ProfileSection, "GetProfileSection(appname as string) as string"),
    zrk::Method(FileIntWithDefault,
                "GetPrivateProfileInt(appname as string, keyname as string, default as integer) "
                "as integer"),
    zrk::Method(FileIntOrZero,
                "GetPrivateProfileInt(appname as string, keyname as string) as integer"),
    zrk::Method(FileStringWithDefault,
                "GetPrivateProfileString(appname as string, keyname as string, default as "
                "string) as string"),
    zrk::Method(FileStringOrNil,
                "GetPrivateProfileString(appname as string, keyname as string) as string"),
    zrk::Method(FileSection, "GetPrivateProfileSection(appname as string) as string"),
    zrk::Method(FileStructRead,
                "GetPrivateProfileStruct(section as string, keyname as string, size as integer) "
                "as memoryblock"),
    zrk::Method(FileStringWrite,
                "WritePrivateProfileString(appname as string, keyname as string, value as "
                "string) as boolean"),
    zrk::Method(FileSectionWrite,
                "WritePrivateProfileSection(appname as string, value as string) as boolean"),
    zrk::Method(FileStructWrite,
                "WritePrivateProfileStruct(section as string, keyname as string, mem as "
                "memoryblock, size as integer) as boolean"));

constinit zrk::ClassRecord<IniData> gIniClass{{.name = "WindowsIniZRK",
                                               .dataSize = sizeof(IniData),
                                               .constructor = Construct,
                                               .destructor = Destruct,
                                               .properties = kProperties,
                                               .methods = kMethods}};

constexpr zrk::Registration kRegistrations[] = {zrk::Class(gIniClass)};

}  // namespace

zrk::Registrations zrk::PluginRegistrations() { return kRegistrations; }
