#include "text_encodings.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "standin/host.h"
#include "zrk_common/text.h"

namespace hosttool {
namespace {

struct Encoding {
  uint32_t tag;
  const char* name;
  UINT codePage;  // 0: UTF-16 or UTF-32, converted here
};

constexpr Encoding kEncodings[] = {
    {standin::EncodingMacRoman, "MacRoman", 10000},
    {standin::EncodingWindowsLatin1, "Windows Latin 1", 1252},
    {standin::EncodingASCII, "ASCII", 20127},
    {standin::EncodingUTF8, "UTF-8", CP_UTF8},
    {standin::EncodingUTF16, "UTF-16", 0},
    {standin::EncodingUTF32, "UTF-32", 0},
};

const Encoding* Find(uint32_t tag) {
  for (const Encoding& encoding : kEncodings) {
    if (encoding.tag == tag) {
      return &encoding;
    }
  }
  return nullptr;
}

std::optional<std::wstring> FromUtf32(std::string_view bytes, bool strict) {
  if (strict && bytes.size() % 4 != 0) {
    return std::nullopt;
  }
  std::wstring wide;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t code;
    std::memcpy(&code, bytes.data() + i, 4);
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      if (strict) {
        return std::nullopt;
      }
      code = 0xFFFD;
    }
    if (code >= 0x10000) {
      wide.push_back(static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<wchar_t>(code));
    }
  }
  return wide;
}

std::string ToUtf32(std::wstring_view wide) {
  std::string bytes;
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t code = wide[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[++i] - 0xDC00);
    }
    char word[4];
    std::memcpy(word, &code, 4);
    bytes.append(word, 4);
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
  if (tag == standin::EncodingUTF16) {
    if (strict && bytes.size() % 2 != 0) {
      return std::nullopt;
    }
    std::wstring wide(bytes.size() / 2, L'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
    return wide;
  }
  if (tag == standin::EncodingUTF32) {
    return FromUtf32(bytes, strict);
  }
  if (strict && tag == standin::EncodingASCII &&
      std::any_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; })) {
    return std::nullopt;
  }
  if (bytes.empty()) {
    return std::wstring();
  }
  const DWORD flags = strict && tag == standin::EncodingUTF8 ? MB_ERR_INVALID_CHARS : 0;
  const int length = MultiByteToWideChar(encoding->codePage, flags, bytes.data(),
                                         static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) {
    return strict ? std::nullopt : std::optional<std::wstring>(std::wstring());
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(encoding->codePage, flags, bytes.data(), static_cast<int>(bytes.size()),
                      wide.data(), length);
  return wide;
}

std::string EncodeText(std::wstring_view wide, uint32_t tag) {
  const Encoding* encoding = Find(tag);
  if (encoding == nullptr) {
    std::string bytes;
    for (wchar_t c : wide) {
      bytes.push_back(static_cast<char>(c));
    }
    return bytes;
  }
  if (tag == standin::EncodingUTF16) {
    std::string bytes(wide.size() * 2, '\0');
    std::memcpy(bytes.data(), wide.data(), bytes.size());
    return bytes;
  }
  if (tag == standin::EncodingUTF32) {
    return ToUtf32(wide);
  }
  if (wide.empty()) {
    return "";
  }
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
