// A Windows kernel handle closed when its owner goes.
#pragma once

#include <windows.h>

#include <utility>

namespace hosttool {

// Move-only, so one object closes each handle.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  // CreateFile reports failure as INVALID_HANDLE_VALUE, other calls as null; storing both as null
  // leaves one empty value to test.
  explicit OwnedHandle(HANDLE handle)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  // The handle held before passes to `other` and is closed when that object goes, not here.
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Close(); }

  HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void Close() {
    if (handle_ != nullptr) {
      CloseHandle(std::exchange(handle_, nullptr));
    }
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace hosttool
