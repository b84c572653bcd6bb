// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Reading DER (the encoding of certificates and signatures) element by element, every length
// checked against what holds it: enough to find the parts of a signature that Windows' decoder
// does not hand out as they were signed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace hosttool {

namespace der {
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kNull = 0x05;
constexpr uint8_t kContext0 = 0xA0;  // [0], constructed
}  // namespace der

// One element: its tag, where it starts, where its contents start, and where it ends.
struct DerElement {
  uint8_t tag = 0;
  size_t start = 0;
  size_t contents = 0;
  size_t end = 0;
};

// The element at `at`, which must end by `end`; nothing for a length that is not DER's
// (indefinite, longer than needed) or that reaches past `end`.
inline std::optional<DerElement> ReadDer(std::span<const uint8_t> data, size_t at, size_t end) {
  if (end > data.size() || at >= end || end - at < 2) {
    return std::nullopt;
  }
  DerElement element{data[at], at, at + 2, 0};
  if ((element.tag & 0x1F) == 0x1F) {
    return std::nullopt;  // a tag number above 30: none of the structures read here has one
  }
  size_t length = data[at + 1];
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > 4 || end - element.contents < count || data[element.contents] == 0) {
      return std::nullopt;
    }
    length = 0;
    for (size_t i = 0; i < count; ++i) {
      length = length << 8 | data[element.contents++];
    }
    if (length < 0x80) {
      return std::nullopt;
    }
  }
  if (length > end - element.contents) {
    return std::nullopt;
  }
  element.end = element.contents + length;
  return element;
}

// The element at `at` inside `outer`, if it has the tag.
inline std::optional<DerElement> ReadDer(std::span<const uint8_t> data, size_t at,
                                         const DerElement& outer, uint8_t tag) {
  std::optional<DerElement> element = ReadDer(data, at, outer.end);
  return element && element->tag == tag ? element : std::nullopt;
}

}  // namespace hosttool
