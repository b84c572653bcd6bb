// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// A Windows kernel handle closed when its owner goes; CreateFile's INVALID_HANDLE_VALUE reads as
// nil, as the other functions' null does.
#pragma once

#include <windows.h>

#include "zrk_common/unique_owner.h"

namespace hosttool {

inline void CloseKernelHandle(HANDLE handle) { CloseHandle(handle); }

class OwnedHandle : public zrk_common::UniqueOwner<HANDLE, CloseKernelHandle> {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle)
      : UniqueOwner(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
};

}  // namespace hosttool
