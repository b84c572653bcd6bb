// Owners that release on every path by construction: zero-filled GlobalAlloc buffers, host
// string, object and memory-block references, COM interface pointers and held locks.
//
// Move assignment swaps: what the target held goes to the source, whose destructor releases it
// (at once for a temporary), so a self-move leaves the owner as it was.
#pragma once

#include <windows.h>

#include <cstdint>
#include <type_traits>
#include <utility>

#include "zrk/host_functions.h"

namespace zrk {

// A fixed, zero-filled block from the Windows global allocator, freed when the owner goes.
class GlobalBuffer {
 public:
  GlobalBuffer() = default;
  static GlobalBuffer Allocate(SIZE_T bytes) {
    GlobalBuffer buffer;
    buffer.memory_ = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes);
    return buffer;
  }
  GlobalBuffer(GlobalBuffer&& other) noexcept : memory_(std::exchange(other.memory_, nullptr)) {}
  GlobalBuffer& operator=(GlobalBuffer&& other) noexcept {
    std::swap(memory_, other.memory_);
    return *this;
  }
  GlobalBuffer(const GlobalBuffer&) = delete;
  GlobalBuffer& operator=(const GlobalBuffer&) = delete;
  ~GlobalBuffer() {
    if (memory_ != nullptr) {
      GlobalFree(memory_);
    }
  }

  explicit operator bool() const { return memory_ != nullptr; }
  template <typename T = char>
  T* As() const {
    return static_cast<T*>(memory_);
  }
  // Hands the block to a keeper that frees it with GlobalFree later.
  void* Release() { return std::exchange(memory_, nullptr); }

 private:
  void* memory_ = nullptr;
};

// One owned reference on a host handle, dropped with `Unlock` when the owner goes.
template <typename Handle, void (*Unlock)(Handle)>
class HostRef {
 public:
  HostRef() = default;
  // Takes over a reference the caller already owns (a new handle from the host).
  static HostRef Adopt(Handle handle) {
    HostRef ref;
    ref.handle_ = handle;
    return ref;
  }
  HostRef(HostRef&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  HostRef& operator=(HostRef&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  HostRef(const HostRef&) = delete;
  HostRef& operator=(const HostRef&) = delete;
  ~HostRef() {
    if (handle_ != nullptr) {
      Unlock(handle_);
    }
  }

  explicit operator bool() const { return handle_ != nullptr; }
  Handle Get() const { return handle_; }
  // Passes the reference on (to the host as a result, or into a field that owns it).
  Handle Release() { return std::exchange(handle_, nullptr); }

 private:
  Handle handle_ = nullptr;
};

inline void UnlockString(HostString s) { REALUnlockString(s); }
inline void UnlockObject(HostObject o) { REALUnlockObject(o); }
inline void UnlockMemoryBlock(HostMemoryBlock b) { REALUnlockObject(b); }

using StringRef = HostRef<HostString, UnlockString>;
using ObjectRef = HostRef<HostObject, UnlockObject>;
using MemoryBlockRef = HostRef<HostMemoryBlock, UnlockMemoryBlock>;

// Drops the one reference a handle field of ClassData owns (adopted by a temporary owner, which
// releases it at once) and leaves the field nil, so a second release does nothing. For the
// destructor and for fields that are set again.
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

// One owned COM reference, released when the owner goes.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { Reset(); }

  static ComPtr Adopt(Interface* pointer) {
    ComPtr owner;
    owner.pointer_ = pointer;
    return owner;
  }
  void Reset() {
    if (Interface* pointer = std::exchange(pointer_, nullptr)) {
      pointer->Release();
    }
  }
  // For out-parameters of CoCreateInstance and QueryInterface.
  void** PutVoid() {
    Reset();
    return reinterpret_cast<void**>(&pointer_);
  }
  Interface* Get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  Interface* Release() { return std::exchange(pointer_, nullptr); }

 private:
  Interface* pointer_ = nullptr;
};

#if _WIN32_WINNT >= 0x0600
// A recursive lock with static storage duration. Constant-initialised, so no code runs when the
// DLL loads; the first Lock sets it up. Never deleted: a thread may still hold it while the
// process ends, and DllMain takes no lock.
class StaticCriticalSection {
 public:
  // Leaves the section when it goes.
  class Held {
   public:
    explicit Held(StaticCriticalSection& lock) : section_(lock.Section()) {
      EnterCriticalSection(section_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { LeaveCriticalSection(section_); }

   private:
    CRITICAL_SECTION* section_;
  };

  constexpr StaticCriticalSection() = default;
  StaticCriticalSection(const StaticCriticalSection&) = delete;
  StaticCriticalSection& operator=(const StaticCriticalSection&) = delete;

 private:
  CRITICAL_SECTION* Section() {
    InitOnceExecuteOnce(&once_, Initialize, &section_, nullptr);
    return &section_;
  }
  static BOOL CALLBACK Initialize(INIT_ONCE*, void* section, void**) {
    InitializeCriticalSection(static_cast<CRITICAL_SECTION*>(section));
    return TRUE;
  }

  INIT_ONCE once_ = INIT_ONCE_STATIC_INIT;
  CRITICAL_SECTION section_ = {};
};
static_assert(std::is_trivially_destructible_v<StaticCriticalSection>);
#endif  // InitOnceExecuteOnce: Windows Vista

}  // namespace zrk
