// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Host strings and memory blocks: made from bytes, read as Windows wants them; and instances
// made by class name.
#pragma once

#include <cstdint>
#include <string_view>

#include "zrk/host_functions.h"
#include "zrk/owners.h"

namespace zrk {

// A new host string of `length` bytes tagged `encoding`, or nil (always nil for zero bytes).
// UTF-16 and UTF-32 text comes back converted to UTF-8 by the host.
HostString MakeString(const void* bytes, uint32_t length, uint32_t encoding);

// The same for a text of ours, such as a literal or a name from a table.
inline HostString MakeString(std::string_view text, uint32_t encoding) {
  return MakeString(text.data(), static_cast<uint32_t>(text.size()), encoding);
}

// A new memory block of exactly `length` bytes holding a copy, or nil.
HostMemoryBlock MakeMemoryBlock(const void* bytes, int32_t length);

// A new instance of a class of this plugin, with one reference, or nil.
inline HostObject NewInstance(const char* className) { return PluginNewInstance(className); }

static_assert(sizeof(wchar_t) == 2, "Windows' UTF-16 units");

// A host string as zero-terminated UTF-16 for Windows: the host's UTF-16 conversion, copied into
// an aligned buffer of our own (the host's text starts one byte into its buffer, and how it ends
// is the host's); the converted string is released at once. A short text is copied to a buffer
// inside the object, on the caller's stack; a longer one to a zero-filled block. Owns the copy;
// neither copied nor moved, since the text may point into the object itself.
class WideText {
 public:
  // Texts of fewer units than this are copied without an allocation.
  static constexpr uint32_t kInlineUnits = 256;

  // No text (nil) for a nil string or when the host gave no conversion.
  explicit WideText(HostString text);
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;

  // False when the copy could not be made.
  bool Made() const { return made_; }
  // The text, or nil.
  const wchar_t* Get() const { return text_; }

 private:
  const wchar_t* text_ = nullptr;
  bool made_ = true;
  GlobalBuffer block_;
  wchar_t inline_[kInlineUnits];  // left unfilled: only the copied units and the zero are read
};

// The bytes of a memory block when `size` of them may be read there; nil otherwise. A host that
// can tell the block's size decides; without that, the bytes must at least lie in readable
// memory, so a size past the block can never fault.
void* ReadableBytes(HostMemoryBlock block, int32_t size);

}  // namespace zrk
