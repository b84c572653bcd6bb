// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Owners that release on every path by construction, one line per kind: zero-filled GlobalAlloc
// buffers, host string, object and memory-block references, COM interface pointers; and a short
// lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "zrk/host_functions.h"
#include "zrk_common/unique_owner.h"

namespace zrk {

using zrk_common::UniqueOwner;

inline void FreeGlobal(void* memory) { GlobalFree(memory); }
inline void UnlockString(HostString s) { REALUnlockString(s); }
inline void UnlockObject(HostObject o) { REALUnlockObject(o); }
inline void UnlockMemoryBlock(HostMemoryBlock b) { REALUnlockObject(b); }
template <typename Interface>
void ReleaseInterface(Interface* pointer) {
  pointer->Release();
}

// A fixed, zero-filled block from the Windows global allocator (Release hands it to a keeper
// that frees it with GlobalFree later).
using GlobalBuffer = UniqueOwner<void*, FreeGlobal>;
// One owned reference on a host handle (Adopt takes over a new handle from the host; Release
// passes it on, to the host as a result or into a field that owns it).
using StringRef = UniqueOwner<HostString, UnlockString>;
using ObjectRef = UniqueOwner<HostObject, UnlockObject>;
using MemoryBlockRef = UniqueOwner<HostMemoryBlock, UnlockMemoryBlock>;
// One owned COM reference (PutVoid for the out-parameters of CoCreateInstance and QueryInterface).
template <typename Interface>
using ComPtr = UniqueOwner<Interface*, ReleaseInterface<Interface>>;

inline GlobalBuffer AllocateGlobal(SIZE_T bytes) {
  return GlobalBuffer(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes));
}

// Drops the one reference a handle field of ClassData owns and leaves the field nil, so a second
// release does nothing. For the destructor and for fields that are set again.
inline void ReleaseField(HostString& field) { StringRef::Adopt(std::exchange(field, nullptr)); }
inline void ReleaseField(HostObject& field) { ObjectRef::Adopt(std::exchange(field, nullptr)); }

// A returned handle that is also kept: one more reference for the caller.
inline HostString Retained(HostString s) {
  if (s != nullptr) {
    REALLockString(s);
  }
  return s;
}
inline HostObject Retained(HostObject o) {
  if (o != nullptr) {
    REALLockObject(o);
  }
  return o;
}

// A lock for a few words of process-wide state, held for a few instructions at a time: never
// across a host call, the program's code or a wait of any kind, and never entered twice by one
// thread. Constant-initialised and trivially destructible, so no code runs when the DLL loads or
// unloads; a plain interlocked word, so it needs nothing newer than Windows XP.
class SpinLock {
 public:
  // Holds the lock until it goes.
  class Held {
   public:
    explicit Held(SpinLock& lock) : lock_(lock) { lock_.Enter(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { lock_.Leave(); }

   private:
    SpinLock& lock_;
  };

  constexpr SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

 private:
  void Enter() {
    for (uint32_t attempt = 0; taken_.exchange(true, std::memory_order_acquire); ++attempt) {
      // The holder is a few instructions from leaving, unless it was preempted: then give it
      // the processor.
      while (taken_.load(std::memory_order_relaxed)) {
        if (++attempt % 64 == 0) {
          SwitchToThread();
        } else {
          YieldProcessor();
        }
      }
    }
  }
  void Leave() { taken_.store(false, std::memory_order_release); }

  std::atomic<bool> taken_{false};
};
static_assert(std::is_trivially_destructible_v<SpinLock>);

}  // namespace zrk
