// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The process's heaps as Windows keeps them. With WINEDEBUG=warn+heap Wine puts a guard after
// every heap block (malloc and GlobalAlloc blocks too) but reports a write past a block's end
// only when its heap is validated, so checks call this at points of their own choosing.
#pragma once

#include <string>

namespace standin {

// Validates every heap of the process (GetProcessHeaps, HeapValidate); the addresses of the
// damaged ones, or "" when all are intact.
std::string DamagedHeaps();

}  // namespace standin
