// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "text_encodings.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "standin/host.h"
#include "zrk_common/text.h"

namespace hosttool {
namespace {

// Converts between bytes in one of the host's encodings and UTF-16, and words encodings and bytes
// for messages. Find looks a tag up in one table, and the entry chooses the route: a code page
// goes through Windows, a unit size goes through FromUnits or ToUnits. A tag that is not in the
// table is no error; its text is carried over one byte to one character.
struct Encoding {
  uint32_t tag;
  const char* name;
  UINT codePage;  // through Windows; 0: converted here
  size_t unit;    // UTF-16 and UTF-32: the bytes of one code unit (little-endian)
};

constexpr Encoding kEncodings[] = {
    {standin::EncodingMacRoman, "MacRoman", 10000, 0},
    {standin::EncodingWindowsLatin1, "Windows Latin 1", 1252, 0},
    {standin::EncodingASCII, "ASCII", 20127, 0},
    {standin::EncodingUTF8, "UTF-8", CP_UTF8, 0},
    {standin::EncodingUTF16, "UTF-16", 0, 2},
    {standin::EncodingUTF32, "UTF-32", 0, 4},
};

const Encoding* Find(uint32_t tag) {
  for (const Encoding& encoding : kEncodings) {
    if (encoding.tag == tag) {
      return &encoding;
    }
  }
  return nullptr;
}

// UTF-16 or UTF-32 units as UTF-16: a UTF-32 code above 0xFFFF becomes a surrogate pair.
std::optional<std::wstring> FromUnits(std::string_view bytes, size_t unit, bool strict) {
  // Without strict, an incomplete last unit is dropped, as the loop takes whole units.
  if (strict && bytes.size() % unit != 0) {
    return std::nullopt;
  }
  std::wstring wide;
  for (size_t i = 0; i + unit <= bytes.size(); i += unit) {
    uint32_t code = 0;
    // The copy fills the low bytes of a zeroed code, so two bytes read as a 16-bit value, and the
    // source needs no alignment.
    std::memcpy(&code, bytes.data() + i, unit);
    // Surrogates are refused in UTF-32 alone; UTF-16 units pass through unpaired or not, even when
    // strict.
    if (unit == 4 && (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
      if (strict) {
        return std::nullopt;
      }
      code = 0xFFFD;
    }
    if (code >= 0x10000) {
      // For 0x1F600 the rest is 0xF600: its upper bits 0x3D give 0xD83D and its lower ten bits
      // 0x200 give 0xDE00.
      wide.push_back(static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<wchar_t>(code));
    }
  }
  return wide;
}

// UTF-16 as UTF-16 or UTF-32 units: a surrogate pair becomes one UTF-32 code.
std::string ToUnits(std::wstring_view wide, size_t unit) {
  std::string bytes;
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t code = wide[i];
    if (unit == 4 && code >= 0xD800 && code <= 0xDBFF && i + 1 < wide.size() &&
        wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      // The increment also consumes the low half, so the loop does not write it again. 0xD83D
      // 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[++i] - 0xDC00);
    }
    char word[4];
    std::memcpy(word, &code, 4);
    // The low bytes come first in memory, so a unit of 2 keeps the whole UTF-16 value.
    bytes.append(word, unit);
  }
  return bytes;
}

}  // namespace

std::string EncodingName(uint32_t tag) {
  if (const Encoding* encoding = Find(tag)) {
    return encoding->name;
  }
  if (tag == standin::EncodingUnknown) {
    return "EncodingUnknown";
  }
  if (tag == standin::EncodingUntagged) {
    return "untagged";
  }
  return "encoding " + zrk_common::Hex(tag);
}

bool IsTextEncoding(uint32_t tag) { return Find(tag) != nullptr; }

std::optional<std::wstring> DecodeText(std::string_view bytes, uint32_t tag, bool strict) {
  const Encoding* encoding = Find(tag);
  if (encoding == nullptr) {
    return std::wstring(bytes.begin(), bytes.end());
  }
  if (encoding->unit != 0) {
    return FromUnits(bytes, encoding->unit, strict);
  }
  // ASCII needs its own test, since the Windows flag below is set for UTF-8 alone.
  if (strict && tag == standin::EncodingASCII &&
      std::any_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; })) {
    return std::nullopt;
  }
  // Windows reports a length of zero as a failure, which strict would turn into nothing for valid
  // empty text.
  if (bytes.empty()) {
    return std::wstring();
  }
  // No more UTF-16 units than bytes in any of these code pages.
  std::wstring wide(bytes.size(), L'\0');
  const DWORD flags = strict && tag == standin::EncodingUTF8 ? MB_ERR_INVALID_CHARS : 0;
  const int length =
      MultiByteToWideChar(encoding->codePage, flags, bytes.data(), static_cast<int>(bytes.size()),
                          wide.data(), static_cast<int>(wide.size()));
  // A failed conversion is nothing when strict and empty text otherwise.
  if (length <= 0) {
    return strict ? std::nullopt : std::optional<std::wstring>(std::wstring());
  }
  wide.resize(static_cast<size_t>(length));
  return wide;
}

std::string EncodeText(std::wstring_view wide, uint32_t tag) {
  const Encoding* encoding = Find(tag);
  if (encoding == nullptr) {
    return std::string(wide.begin(), wide.end());
  }
  if (encoding->unit != 0) {
    return ToUnits(wide, encoding->unit);
  }
  if (wide.empty()) {
    return "";
  }
  // The first call measures and the second writes; a failed measurement leaves the result empty.
  const int length =
      WideCharToMultiByte(encoding->codePage, 0, wide.data(), static_cast<int>(wide.size()),
                          nullptr, 0, nullptr, nullptr);
  std::string bytes(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  WideCharToMultiByte(encoding->codePage, 0, wide.data(), static_cast<int>(wide.size()),
                      bytes.data(), length, nullptr, nullptr);
  return bytes;
}
std::string Quoted(std::string_view bytes) {
  std::string text = "\"";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable; a tab becomes \x09.
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    } else {
      text += c == '"' ? std::string("\\\"") : std::string(1, c);
    }
  }
  return text + "\"";
}

}  // namespace hosttool
