// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Text conversion between the host's encodings: through UTF-16, with the Windows code pages for
// the byte encodings and by hand for UTF-32.
#include "internal.h"

namespace standin::detail {
namespace {

// Re-encodes a run of bytes from one host encoding to another by way of a UTF-16 wide string.
// ConvertText has ToWide decode the input and then FromWide encode the result, and an empty
// optional from either step ends the conversion. Both steps handle UTF-16 and UTF-32 themselves
// and ask CodePageOf for the rest, so an encoding with no code page there fails as source and as
// target. Nothing is kept between calls.
std::optional<UINT> CodePageOf(uint32_t encoding) {
  switch (encoding) {
    case EncodingMacRoman:
      return 10000;
    case EncodingWindowsLatin1:
      return 1252;
    case EncodingASCII:
      return 20127;
    case EncodingUTF8:
      return CP_UTF8;
    default:
      return std::nullopt;
  }
}

std::optional<std::wstring> ToWide(std::string_view bytes, uint32_t encoding) {
  std::wstring wide;
  if (encoding == EncodingUTF16) {
    // An odd last byte is dropped: 5 bytes give 2 units, and the copy takes 4 bytes.
    wide.resize(bytes.size() / 2);
    std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
    return wide;
  }
  if (encoding == EncodingUTF32) {
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      uint32_t unit;
      std::memcpy(&unit, bytes.data() + i, 4);
      if (unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF)) {
        unit = 0xFFFD;
      }
      if (unit >= 0x10000) {
        // Splits a code point above the 16-bit range into a surrogate pair. 0x1F600 becomes
        // 0xF600; its upper bits 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
        unit -= 0x10000;
        wide.push_back(static_cast<wchar_t>(0xD800 + (unit >> 10)));
        wide.push_back(static_cast<wchar_t>(0xDC00 + (unit & 0x3FF)));
      } else {
        wide.push_back(static_cast<wchar_t>(unit));
      }
    }
    return wide;
  }
  const std::optional<UINT> codePage = CodePageOf(encoding);
  if (!codePage) {
    return std::nullopt;
  }
  // MultiByteToWideChar fails on a length of zero, so empty text returns here as a success.
  if (bytes.empty()) {
    return wide;
  }
  const int size = static_cast<int>(bytes.size());
  // The first call only measures. With an explicit size no terminating zero is needed or counted.
  const int units = MultiByteToWideChar(*codePage, 0, bytes.data(), size, nullptr, 0);
  if (units <= 0) {
    return std::nullopt;
  }
  wide.resize(static_cast<size_t>(units));
  MultiByteToWideChar(*codePage, 0, bytes.data(), size, wide.data(), units);
  return wide;
}

std::optional<std::string> FromWide(const std::wstring& wide, uint32_t encoding) {
  std::string bytes;
  if (encoding == EncodingUTF16) {
    bytes.resize(wide.size() * 2);
    std::memcpy(bytes.data(), wide.data(), bytes.size());
    return bytes;
  }
  if (encoding == EncodingUTF32) {
    for (size_t i = 0; i < wide.size(); ++i) {
      uint32_t unit = static_cast<uint16_t>(wide[i]);
      const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() &&
                        static_cast<uint16_t>(wide[i + 1]) >= 0xDC00 &&
                        static_cast<uint16_t>(wide[i + 1]) <= 0xDFFF;
      if (pair) {
        // Joins the pair and steps over its second half: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
        // 0x200 = 0x1F600.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<uint16_t>(wide[++i]) - 0xDC00);
      }
      bytes.append(reinterpret_cast<const char*>(&unit), 4);
    }
    return bytes;
  }
  const std::optional<UINT> codePage = CodePageOf(encoding);
  if (!codePage) {
    return std::nullopt;
  }
  // WideCharToMultiByte also rejects a zero length, so empty text must not reach it.
  if (wide.empty()) {
    return bytes;
  }
  const int units = static_cast<int>(wide.size());
  const int size =
      WideCharToMultiByte(*codePage, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    return std::nullopt;
  }
  bytes.resize(static_cast<size_t>(size));
  WideCharToMultiByte(*codePage, 0, wide.data(), units, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

}  // namespace

std::optional<std::string> ConvertText(std::string_view bytes, uint32_t from, uint32_t to) {
  const std::optional<std::wstring> wide = ToWide(bytes, from);
  if (!wide) {
    return std::nullopt;
  }
  return FromWide(*wide, to);
}

}  // namespace standin::detail
