// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The host's side of the plugin interface as a plugin sees it: handle types, the text-encoding
// codes, the parts of a host string that plugins read, and the host functions, each bound by
// name on first use.
#pragma once

#include <cstdint>
#include <type_traits>

#include "zrk/lazy_address.h"

namespace zrk {

struct HostStringRecord;
struct HostObjectRecord;
struct HostMemoryBlockRecord;

// Handles the host hands out; zero is nil (for strings: the empty string).
using HostString = HostStringRecord*;
using HostObject = HostObjectRecord*;
using HostMemoryBlock = HostMemoryBlockRecord*;

// Every call across the host boundary, either way, uses the C calling convention; it is written
// out so that a compiler whose default differs (or a /Gz build) still agrees with the host.
#if defined(_MSC_VER) || defined(__GNUC__)
#define ZRK_HOSTCALL __cdecl
#else
#error "unknown compiler: how does it spell the C calling convention?"
#endif

// Given a zero-terminated entry name, the address of that host function or zero.
using HostResolver = void*(ZRK_HOSTCALL*)(const char* entryName);

// The host's text-encoding codes.
constexpr uint32_t EncodingMacRoman = 0x0000;
constexpr uint32_t EncodingUTF16 = 0x0100;
constexpr uint32_t EncodingWindowsLatin1 = 0x0500;
constexpr uint32_t EncodingASCII = 0x0600;
constexpr uint32_t EncodingUnknown = 0xFFFF;
constexpr uint32_t EncodingUTF8 = 0x08000100;
constexpr uint32_t EncodingUTF32 = 0x0C000100;

// A host string record: word 1 is the buffer (a header byte, then the text), word 3 the
// text's length in bytes. Plugins only ever read these two words.
inline const char* StringBuffer(HostString s) {
  return *reinterpret_cast<const char* const*>(reinterpret_cast<const char*>(s) + 4);
}

// Zero-terminated text of a host string; an empty text of our own for nil.
inline const char* StringText(HostString s) { return s == nullptr ? "" : StringBuffer(s) + 1; }

inline uint32_t StringLength(HostString s) {
  return s == nullptr ? 0
                      : *reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(s) + 12);
}

// Stores the resolver given to the entry point; every host function is looked up through it.
void SetHostResolver(HostResolver resolver);

// Asks the stored resolver for a name; zero when there is no resolver or the host lacks it.
void* ResolveHostFunction(const char* name);

// The finder of host functions for LazyAddress: the stored resolver.
inline void* FindHostFunction(const char* /*from*/, const char* name) {
  return ResolveHostFunction(name);
}

// A host function called through a stub of its own, bound at first use (LazyAddress). While the
// host lacks the function, a call returns zero (or does nothing when there is no result).
template <typename Signature>
class HostFunction;

template <typename Result, typename... Args>
class HostFunction<Result(Args...)> {
 public:
  using Pointer = Result(ZRK_HOSTCALL*)(Args...);

  explicit constexpr HostFunction(const char* name) : address_(FindHostFunction, nullptr, name) {}

  Result operator()(Args... args) const {
    const Pointer function = address_.Get();
    if (function == nullptr) {
      if constexpr (std::is_void_v<Result>) {
        return;
      } else {
        return Result{};
      }
    }
    return function(args...);
  }

  // Whether the host offers the function (binds it when it does).
  bool Available() const { return address_.Get() != nullptr; }

  const char* Name() const { return address_.Name(); }

 private:
  LazyAddress<Pointer> address_;
};

struct ClassDefinition;
struct ModuleDefinition;

// The host functions, by the host's own names.
inline HostFunction<void(ClassDefinition*)> PluginRegisterClass{"PluginRegisterClass"};
inline HostFunction<void(const ModuleDefinition*)> PluginRegisterModule{"PluginRegisterModule"};
// The record of a global method is one method row.
inline HostFunction<void(const void*)> PluginRegisterMethod{"PluginRegisterMethod"};
inline HostFunction<HostObject(const char*)> PluginNewInstance{"PluginNewInstance"};
inline HostFunction<void*(HostObject, uintptr_t)> GetEventInstance{"GetEventInstance"};
inline HostFunction<HostString(const void*, uint32_t)> REALBuildString{"REALBuildString"};
inline HostFunction<void(HostString, uint32_t)> REALSetStringEncoding{"REALSetStringEncoding"};
inline HostFunction<HostString(HostString, uint32_t)> REALConvertString{"REALConvertString"};
inline HostFunction<void(HostString)> REALLockString{"REALLockString"};
inline HostFunction<void(HostString)> REALUnlockString{"REALUnlockString"};
// The object reference functions serve memory blocks too.
inline HostFunction<void(void*)> REALLockObject{"REALLockObject"};
inline HostFunction<void(void*)> REALUnlockObject{"REALUnlockObject"};
inline HostFunction<HostMemoryBlock(int32_t)> newMemoryBlock{"newMemoryBlock"};
inline HostFunction<void*(HostMemoryBlock)> memoryBlockGetPtr{"memoryBlockGetPtr"};
// Optional: not every host offers it, so callers check Available() before trusting a zero.
inline HostFunction<int32_t(HostMemoryBlock)> REALGetMemoryBlockSize{"REALGetMemoryBlockSize"};

// The result type of an event handler that GetEventInstance hands out.
using EventHandler = int32_t(ZRK_HOSTCALL*)(HostObject instance);

}  // namespace zrk
