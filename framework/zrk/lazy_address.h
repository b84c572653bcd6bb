// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// A function's address found by name at its first use and kept for the life of the process; a
// miss is not kept, so a later use asks again. Host functions and system functions are both
// bound this way. Constant-initialised: no code runs when the DLL loads.
#pragma once

#include <atomic>

namespace zrk {

template <typename Pointer>
class LazyAddress {
 public:
  // Finds `name` in `from` (a library's file name, or null for the host); null for a miss.
  using Finder = void* (*)(const char* from, const char* name);

  constexpr LazyAddress(Finder find, const char* from, const char* name)
      : find_(find), from_(from), name_(name) {}
  LazyAddress(const LazyAddress&) = delete;
  LazyAddress& operator=(const LazyAddress&) = delete;

  // Threads that bind at the same time find and store the same address.
  Pointer Get() const {
    Pointer function = cached_.load(std::memory_order_relaxed);
    if (function == nullptr) {
      function = reinterpret_cast<Pointer>(find_(from_, name_));
      if (function != nullptr) {
        cached_.store(function, std::memory_order_relaxed);
      }
    }
    return function;
  }
  const char* Name() const { return name_; }

 private:
  Finder find_;
  const char* from_;
  const char* name_;
  mutable std::atomic<Pointer> cached_{nullptr};
};

}  // namespace zrk
