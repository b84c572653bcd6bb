// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "zrk/strings.h"

#include <cstring>
#include <utility>

#include "zrk/owners.h"

namespace zrk {
namespace {

// Below this many 32-bit units the UTF-32 path narrows into a stack buffer.
constexpr uint32_t kStackUnits = 200;

// A UTF-16 text as the host's UTF-8: built, tagged, converted; the built string is released.
HostString ConvertedFromUtf16(const void* bytes, uint32_t length) {
  StringRef built = StringRef::Adopt(REALBuildString(bytes, length));
  if (!built) {
    return nullptr;
  }
  REALSetStringEncoding(built.Get(), EncodingUTF16);
  return REALConvertString(built.Get(), EncodingUTF8);
}

HostString FromUtf32(const void* bytes, uint32_t length) {
  const uint32_t units = length / 4;
  uint16_t stackUnits[kStackUnits] = {};
  GlobalBuffer heapUnits;
  uint16_t* narrow = stackUnits;
  if (units >= kStackUnits) {
    heapUnits = AllocateGlobal(SIZE_T{2} * units + 4);
    if (!heapUnits) {
      return nullptr;
    }
    narrow = heapUnits.As<uint16_t>();
  }
  const auto* wide = static_cast<const unsigned char*>(bytes);
  for (uint32_t i = 0; i < units; ++i) {
    uint32_t unit;
    std::memcpy(&unit, wide + 4 * i, sizeof unit);  // the text need not be aligned
    narrow[i] = static_cast<uint16_t>(unit);        // no surrogate pairs: low 16 bits only
  }
  return ConvertedFromUtf16(narrow, 2 * units);
}

// Whether all `size` bytes from `bytes` lie in committed pages that may be read.
bool ReadableRange(const void* bytes, uint32_t size) {
  constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                              PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  uintptr_t address = reinterpret_cast<uintptr_t>(bytes);
  const uintptr_t end = address + size;
  if (end < address) {
    return false;
  }
  while (address < end) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) == 0) {
      return false;
    }
    if (region.State != MEM_COMMIT || (region.Protect & kReadable) == 0 ||
        (region.Protect & PAGE_GUARD) != 0) {
      return false;
    }
    address = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
  }
  return true;
}

}  // namespace

HostString MakeString(const void* bytes, uint32_t length, uint32_t encoding) {
  if (bytes == nullptr || length == 0) {
    return nullptr;
  }
  switch (encoding) {
    case EncodingUTF16:
      return ConvertedFromUtf16(bytes, length);
    case EncodingUTF32:
      return FromUtf32(bytes, length);
    default: {
      const HostString built = REALBuildString(bytes, length);
      if (built != nullptr) {
        REALSetStringEncoding(built, encoding);
      }
      return built;
    }
  }
}

HostMemoryBlock MakeMemoryBlock(const void* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) {
    return nullptr;
  }
  MemoryBlockRef block = MemoryBlockRef::Adopt(newMemoryBlock(length));
  if (!block) {
    return nullptr;
  }
  void* storage = memoryBlockGetPtr(block.Get());
  if (storage == nullptr) {
    return nullptr;
  }
  std::memcpy(storage, bytes, static_cast<size_t>(length));
  return block.Release();
}

WideText::WideText(HostString text) {
  if (text == nullptr) {
    return;
  }
  const StringRef converted = StringRef::Adopt(REALConvertString(text, EncodingUTF16));
  if (!converted) {
    return;
  }
  const uint32_t length = StringLength(converted.Get());
  // Whole units, an odd last byte padded, then the terminating zero unit.
  const uint64_t units = (uint64_t{length} + 1) / 2 + 1;
  const char* from = StringText(converted.Get());
  wchar_t* copy = inline_;
  if (units > kInlineUnits) {
    if (units * sizeof(wchar_t) > SIZE_MAX) {
      made_ = false;
      return;
    }
    block_ = AllocateGlobal(static_cast<SIZE_T>(units * sizeof(wchar_t)));
    if (!block_) {
      made_ = false;
      return;
    }
    copy = block_.As<wchar_t>();
    std::memcpy(copy, from, length);
  } else {
    // Word by word: for a short text the runtime's memcpy costs more to call than the copy.
    auto* to = reinterpret_cast<char*>(copy);
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4) {
      uint32_t word;
      std::memcpy(&word, from + i, sizeof word);
      std::memcpy(to + i, &word, sizeof word);
    }
    for (; i < length; ++i) {
      to[i] = from[i];
    }
  }
  // The padding of an odd last byte, then the zero unit.
  if (length % 2 != 0) {
    reinterpret_cast<unsigned char*>(copy)[length] = 0;
  }
  copy[units - 1] = 0;
  text_ = copy;
}

void* ReadableBytes(HostMemoryBlock block, int32_t size) {
  if (block == nullptr || size < 0) {
    return nullptr;
  }
  void* bytes = memoryBlockGetPtr(block);
  if (bytes == nullptr) {
    return nullptr;
  }
  if (REALGetMemoryBlockSize.Available()) {
    return size <= REALGetMemoryBlockSize(block) ? bytes : nullptr;
  }
  return ReadableRange(bytes, static_cast<uint32_t>(size)) ? bytes : nullptr;
}

}  // namespace zrk
