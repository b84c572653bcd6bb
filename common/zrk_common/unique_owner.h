// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The sole owner of a handle of some kind, closed when the owner goes: one line per kind, as
// `using LibraryRef = UniqueOwner<HMODULE, FreeLibraryOf>;`. It knows nothing of the host or
// of the plugin framework, so the framework, the plugins, the host stand-in and the tools share
// it. Constant-initialisable (a nil owner needs no code at load).
//
// Move assignment closes what the target held at once and takes the source's handle; a
// self-move changes nothing.
#pragma once

#include <type_traits>
#include <utility>

namespace zrk_common {

template <typename Handle, auto Close, Handle kNil = Handle{}>
class UniqueOwner {
 public:
  constexpr UniqueOwner() = default;
  // Takes over a handle the caller owns.
  constexpr explicit UniqueOwner(Handle handle) : handle_(handle) {}
  static UniqueOwner Adopt(Handle handle) { return UniqueOwner(handle); }
  UniqueOwner(UniqueOwner&& other) noexcept : handle_(std::exchange(other.handle_, kNil)) {}
  UniqueOwner& operator=(UniqueOwner&& other) noexcept {
    if (this != &other) {
      Reset(std::exchange(other.handle_, kNil));
    }
    return *this;
  }
  UniqueOwner(const UniqueOwner&) = delete;
  UniqueOwner& operator=(const UniqueOwner&) = delete;
  ~UniqueOwner() { Reset(); }

  explicit operator bool() const { return handle_ != kNil; }
  Handle Get() const { return handle_; }
  // Passes the handle on to a new owner (a field, the caller, the host).
  Handle Release() { return std::exchange(handle_, kNil); }
  // Closes what the owner held and takes `handle`.
  void Reset(Handle handle = kNil) {
    const Handle old = std::exchange(handle_, handle);
    if (old != kNil) {
      Close(old);
    }
  }
  // For out-parameters: closes what the owner held, then lends the slot.
  Handle* Put() {
    Reset();
    return &handle_;
  }

  // Owners of pointers: the object pointed to, and the block as another type.
  Handle operator->() const requires std::is_pointer_v<Handle> { return handle_; }
  template <typename T = char>
  T* As() const requires std::is_pointer_v<Handle> {
    return static_cast<T*>(handle_);
  }
  void** PutVoid() requires std::is_pointer_v<Handle> { return reinterpret_cast<void**>(Put()); }

 private:
  Handle handle_ = kNil;
};

}  // namespace zrk_common
