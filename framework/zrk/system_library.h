// Windows libraries that a plugin binds at run time, loaded from the system folder by full
// path. A bare name is searched for in the host program's folder first (most system libraries
// are not among Windows' known DLLs), so a file of the same name planted there would be loaded
// and run instead. GetSystemDirectoryA works on every Windows the plugins support, unlike the
// search flags of LoadLibraryEx.
#pragma once

#include <windows.h>

#include <utility>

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

// One reference on a loaded library, released when the owner goes unless handed on.
class LibraryRef {
 public:
  explicit LibraryRef(HMODULE library) : library_(library) {}
  LibraryRef(const LibraryRef&) = delete;
  LibraryRef& operator=(const LibraryRef&) = delete;
  ~LibraryRef() {
    if (library_ != nullptr) {
      FreeLibrary(library_);
    }
  }
  HMODULE Get() const { return library_; }
  // Keeps the library loaded for good (for addresses cached for the life of the process).
  HMODULE Release() { return std::exchange(library_, nullptr); }

 private:
  HMODULE library_;
};

// A function of a loaded library as its own type; null when the library has none of that name.
template <typename Function>
Function LibraryFunction(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace zrk
