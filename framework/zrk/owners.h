// Owners that release on every path by construction, one line per kind: zero-filled GlobalAlloc
// buffers, host string, object and memory-block references, COM interface pointers.
#pragma once

#include <windows.h>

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

}  // namespace zrk
