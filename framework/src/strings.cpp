#include "zrk/strings.h"

#include <cstring>

#include "zrk/guards.h"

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
    heapUnits = GlobalBuffer::Allocate(SIZE_T{2} * units + 4);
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

}  // namespace zrk
