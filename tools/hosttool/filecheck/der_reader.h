// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Reading DER element by element, every length checked against what holds it: for the parts of
// a signature that Windows' decoder does not hand out as they were signed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace hosttool {

namespace der {
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kNull = 0x05;
}  // namespace der

// One element: its tag, its contents, and where it ends in what it was read from.
struct DerElement {
  uint8_t tag = 0;
  std::span<const uint8_t> contents;
  size_t end = 0;
};

// The element at `at`; nothing for a length that is not DER's (indefinite, longer than needed)
// or that reaches past the end of `data`.
inline std::optional<DerElement> ReadDer(std::span<const uint8_t> data, size_t at = 0) {
  if (at >= data.size() || data.size() - at < 2) {
    return std::nullopt;
  }
  const uint8_t tag = data[at];
  if ((tag & 0x1F) == 0x1F) {
    return std::nullopt;  // a tag number above 30: none of the structures read here has one
  }
  size_t contents = at + 2;
  size_t length = data[at + 1];
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > 4 || data.size() - contents < count || data[contents] == 0) {
      return std::nullopt;
    }
    length = 0;
    for (size_t i = 0; i < count; ++i) {
      length = length << 8 | data[contents++];
    }
    if (length < 0x80) {
      return std::nullopt;
    }
  }
  if (length > data.size() - contents) {
    return std::nullopt;
  }
  return DerElement{tag, data.subspan(contents, length), contents + length};
}

// The one element that fills `data` whole, if it has the tag.
inline std::optional<DerElement> ReadWholeDer(std::span<const uint8_t> data, uint8_t tag) {
  const std::optional<DerElement> element = ReadDer(data);
  return element && element->tag == tag && element->end == data.size() ? element : std::nullopt;
}

// The elements inside one, in order, each read with the tag it must have. Once a read fails,
// every later one fails too, so a structure is read in a row of reads and judged once.
class DerChildren {
 public:
  explicit DerChildren(const DerElement& outer) : data_(outer.contents) {}

  std::optional<DerElement> Next(uint8_t tag) {
    std::optional<DerElement> element = failed_ ? std::nullopt : ReadDer(data_, at_);
    if (!element || element->tag != tag) {
      failed_ = true;
      return std::nullopt;
    }
    at_ = element->end;
    return element;
  }

  // Whether every read succeeded and nothing follows the last.
  bool AtEnd() const { return !failed_ && at_ == data_.size(); }

 private:
  std::span<const uint8_t> data_;
  size_t at_ = 0;
  bool failed_ = false;
};

// The dotted text of an object identifier's DER contents ("1.3.6.1.4.1.311.2.1.4"); empty for
// contents that are not DER's (a number with a leading 0x80, cut short, too large), so that two
// different encodings never give the same text.
inline std::string DerOidText(std::span<const uint8_t> contents) {
  std::string text;
  uint32_t number = 0;
  bool first = true;
  for (size_t at = 0; at < contents.size(); ++at) {
    if ((number == 0 && contents[at] == 0x80) || number > (UINT32_MAX >> 7)) {
      return "";
    }
    number = number << 7 | (contents[at] & 0x7F);
    if (contents[at] & 0x80) {
      continue;
    }
    if (first) {
      // The first number holds the first two arcs: 40 * X + Y, with X at most 2.
      const uint32_t arc = number < 80 ? number / 40 : 2;
      text = std::to_string(arc);
      number -= 40 * arc;
      first = false;
    }
    text.append(1, '.').append(std::to_string(number));
    number = 0;
  }
  return contents.empty() || (contents.back() & 0x80) ? "" : text;
}

}  // namespace hosttool
