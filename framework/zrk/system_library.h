// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Windows libraries that a plugin binds at run time, loaded from the system folder by full
// path. A bare name is searched for in the host program's folder first (most system libraries
// are not among Windows' known DLLs), so a file of the same name planted there would be loaded
// and run instead. GetSystemDirectoryA works on every Windows the plugins support, unlike the
// search flags of LoadLibraryEx.
#pragma once

#include <windows.h>

#include <utility>

#include "zrk/lazy_address.h"
#include "zrk_common/unique_owner.h"

namespace zrk {

// `fileName` ("iphlpapi.dll") from the system folder, with a reference the caller owns; null
// when it cannot be loaded or the path does not fit.
inline HMODULE LoadSystemLibrary(const char* fileName) {
  char path[MAX_PATH];
  const UINT folder = GetSystemDirectoryA(path, MAX_PATH);
  if (folder == 0 || folder >= MAX_PATH) {
    return nullptr;
  }
  UINT at = folder;
  if (path[at - 1] != '\\') {
    path[at++] = '\\';
  }
  for (const char* c = fileName; *c != '\0'; ++c) {
    if (at + 1 >= MAX_PATH) {
      return nullptr;
    }
    path[at++] = *c;
  }
  path[at] = '\0';
  return LoadLibraryA(path);
}

inline void FreeLibraryOf(HMODULE library) { FreeLibrary(library); }
// One reference on a loaded library (Release keeps it loaded for good, for addresses cached for
// the life of the process).
using LibraryRef = zrk_common::UniqueOwner<HMODULE, FreeLibraryOf>;

// The finder of system functions for LazyAddress: `name` in the system library `fileName`. A
// found function's library stays loaded for good; one without it is let go.
inline void* FindSystemFunction(const char* fileName, const char* name) {
  LibraryRef library(LoadSystemLibrary(fileName));
  if (!library) {
    return nullptr;
  }
  void* const function = reinterpret_cast<void*>(GetProcAddress(library.Get(), name));
  if (function != nullptr) {
    library.Release();
  }
  return function;
}

// A function of a system library, bound at its first use (`Get` is null while it cannot be).
template <typename Pointer>
class SystemFunction {
 public:
  constexpr SystemFunction(const char* fileName, const char* name)
      : address_(FindSystemFunction, fileName, name) {}
  Pointer Get() const { return address_.Get(); }

 private:
  LazyAddress<Pointer> address_;
};

// A function of a loaded library as its own type; null when the library has none of that name.
template <typename Function>
Function LibraryFunction(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace zrk
