// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The benchmark's own host: what a host must do for these plugins and nothing more. Strings,
// objects and memory blocks are small reference-counted records, each one allocation; classes
// are read from their records word by word at registration; no argument is checked, nothing is
// locked and no table of live handles is kept. It costs what a host costs, so that what is left
// of a call beyond it is the plugin's. The checked host stand-in stays for correctness.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lean {

using Handle = void*;

// The encoding codes the plugins tag and convert with.
constexpr uint32_t kUTF16 = 0x0100;
constexpr uint32_t kLatin1 = 0x0500;
constexpr uint32_t kASCII = 0x0600;
constexpr uint32_t kUTF8 = 0x08000100;

// The host functions, by the host's names, as the plugins call them.
Handle __cdecl BuildString(const void* bytes, uint32_t length);
void __cdecl SetStringEncoding(Handle string, uint32_t encoding);
Handle __cdecl ConvertString(Handle string, uint32_t encoding);
void __cdecl LockString(Handle string);
void __cdecl UnlockString(Handle string);
void __cdecl LockObject(Handle object);
void __cdecl UnlockObject(Handle object);
Handle __cdecl NewInstance(const char* className);
void* __cdecl GetEventInstance(Handle instance, uintptr_t hostWord);

// A string's text and length as plugins read them (one byte into its buffer).
const char* TextOf(Handle string);
uint32_t LengthOf(Handle string);

// Where the host keeps ClassData in each object.
constexpr uint32_t kDataOffset = 16;
inline uint8_t* DataOf(Handle object) { return static_cast<uint8_t*>(object) + kDataOffset; }

// Host calls made so far, by function (the benchmark replays a plugin side's calls).
struct Counts {
  int64_t build = 0, setEncoding = 0, convert = 0, lockString = 0, unlockString = 0;
  int64_t newInstance = 0, lockObject = 0, unlockObject = 0, newBlock = 0, eventLookup = 0;
};
extern Counts gCounts;

// The resolver the plugins get: a host function's address by name, or nullptr.
void* __cdecl Resolve(const char* name);

// Loads a plugin DLL and runs its entry point with this host's resolver; false when it cannot
// be loaded.
bool Load(const std::string& path);

// The function registered for a class's method (by its declaration), a module's method or a
// global method; 0 when none is.
uintptr_t MethodOf(std::string_view className, std::string_view declaration);
uintptr_t GlobalOf(std::string_view declaration);
// The ClassData offset of a class's field property; -1 when none.
int32_t FieldOffset(std::string_view className, std::string_view property);

// What GetEventInstance hands out for every instance (nullptr: no handler).
void SetEventHandler(void* handler);

}  // namespace lean
