// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Validation of every heap of the process, for the tests' end-of-test check.
#include "standin/heaps.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace standin {

std::string DamagedHeaps() {
  // A heap may be created between the two calls: ask again until the list fits.
  std::vector<HANDLE> heaps(16);
  for (;;) {
    const DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count == 0) {
      return "GetProcessHeaps failed with error " + std::to_string(GetLastError());
    }
    if (count <= heaps.size()) {
      heaps.resize(count);
      break;
    }
    heaps.resize(count + 16);
  }
  std::string damaged;
  for (HANDLE heap : heaps) {
    if (!HeapValidate(heap, 0, nullptr)) {
      char address[16];
      std::snprintf(address, sizeof address, "%p", heap);
      damaged += damaged.empty() ? "" : ", ";
      damaged += address;
    }
  }
  return damaged;
}

}  // namespace standin
