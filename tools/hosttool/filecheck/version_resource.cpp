// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "version_resource.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "zrk_common/text.h"

namespace hosttool {
namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr size_t kMaxKeyLength = 64;
constexpr size_t kMaxTextLength = 512;

using zrk_common::EqualsNoCase;

size_t Align4(size_t at) { return (at + 3) & ~size_t{3}; }

// One block of the resource: a length, a key, a value, and the blocks inside it.
struct Block {
  uint16_t type = 0;  // 1: the value is text
  std::string key;    // ASCII, any other character as '?'; compared without case, as Windows does
  size_t valueAt = 0;
  size_t valueSize = 0;  // bytes
  size_t childrenAt = 0;
  size_t end = 0;
};

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  uint16_t Word(size_t at) const { return static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8); }

  // The block at `at`, which must end by `limit`.
  std::optional<Block> At(size_t at, size_t limit) const {
    if (limit > bytes_.size() || at + 6 > limit) {
      return std::nullopt;
    }
    const uint16_t length = Word(at);
    const uint16_t valueLength = Word(at + 2);
    Block block;
    block.type = Word(at + 4);
    if (length < 6 || at + length > limit) {
      return std::nullopt;
    }
    block.end = at + length;
    size_t cursor = at + 6;
    for (;; cursor += 2) {
      if (cursor + 2 > block.end || block.key.size() > kMaxKeyLength) {
        return std::nullopt;
      }
      const char16_t c = Word(cursor);
      if (c == 0) {
        break;
      }
      block.key.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    block.valueAt = Align4(cursor + 2);
    block.valueSize = block.type == 1 ? size_t{valueLength} * 2 : valueLength;
    if (block.valueAt > block.end) {
      block.valueAt = block.end;
    }
    // Some linkers count a text value in bytes, not characters: keep it within the block.
    block.valueSize = std::min(block.valueSize, block.end - block.valueAt);
    block.childrenAt = std::min(Align4(block.valueAt + block.valueSize), block.end);
    return block;
  }

  // The blocks inside `parent`, in order; false when one does not fit.
  bool Children(const Block& parent, std::vector<Block>& children) const {
    for (size_t at = parent.childrenAt; at + 6 <= parent.end;) {
      const std::optional<Block> child = At(at, parent.end);
      if (!child) {
        return false;
      }
      children.push_back(*child);
      at = Align4(child->end);
    }
    return true;
  }

  // The value as UTF-8 text, to its first NUL, control characters shown as '?'.
  std::string Text(const Block& block) const {
    std::wstring wide;
    for (size_t at = block.valueAt; at + 2 <= block.valueAt + block.valueSize; at += 2) {
      const wchar_t c = Word(at);
      if (c == 0 || wide.size() >= kMaxTextLength) {
        break;
      }
      wide.push_back(c < 0x20 ? L'?' : c);
    }
    // 0 for no text: Windows refuses an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(std::max(size, 0), '\0');
    if (size > 0) {
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                          nullptr, nullptr);
    }
    return text;
  }

  uint32_t Dword(size_t at) const { return Word(at) | uint32_t{Word(at + 2)} << 16; }

 private:
  const std::vector<uint8_t>& bytes_;
};

struct VersionInfo {
  std::string number;
  std::string description;
  std::string copyright;
};

// False when a block does not hold together.
bool Read(const Reader& reader, size_t size, VersionInfo& info) {
  const std::optional<Block> root = reader.At(0, size);
  if (!root || !EqualsNoCase(root->key, "VS_VERSION_INFO")) {
    return false;
  }
  if (root->valueSize >= sizeof(VS_FIXEDFILEINFO) &&
      reader.Dword(root->valueAt) == kFixedSignature) {
    const uint32_t ms = reader.Dword(root->valueAt + offsetof(VS_FIXEDFILEINFO, dwFileVersionMS));
    const uint32_t ls = reader.Dword(root->valueAt + offsetof(VS_FIXEDFILEINFO, dwFileVersionLS));
    info.number = std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
                  std::to_string(ls >> 16);
    if ((ls & 0xFFFF) != 0) {
      info.number += "." + std::to_string(ls & 0xFFFF);
    }
  }
  std::vector<Block> sections;
  if (!reader.Children(*root, sections)) {
    return false;
  }
  // The first language block the translation list names, as Explorer shows it.
  std::optional<std::string> language;
  std::vector<Block> tables;
  for (const Block& section : sections) {
    std::vector<Block> children;
    if (!reader.Children(section, children)) {
      return false;
    }
    if (EqualsNoCase(section.key, "VarFileInfo")) {
      for (const Block& var : children) {
        if (EqualsNoCase(var.key, "Translation") && var.valueSize >= 4 && !language) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "%04x%04x", reader.Word(var.valueAt),
                        reader.Word(var.valueAt + 2));
          language = hex;
        }
      }
    } else if (EqualsNoCase(section.key, "StringFileInfo")) {
      tables.insert(tables.end(), children.begin(), children.end());
    }
  }
  const auto table = std::ranges::find_if(
      tables, [&](const Block& table) { return language && EqualsNoCase(table.key, *language); });
  std::vector<Block> strings;
  if (table != tables.end() && !reader.Children(*table, strings)) {
    return false;
  }
  for (const Block& string : strings) {
    if (EqualsNoCase(string.key, "FileDescription")) {
      info.description = reader.Text(string);
    } else if (EqualsNoCase(string.key, "LegalCopyright")) {
      info.copyright = reader.Text(string);
    }
  }
  return true;
}

}  // namespace

std::string VersionResourceText(const std::vector<uint8_t>& resource) {
  if (resource.empty()) {
    return "none";
  }
  VersionInfo info;
  if (!Read(Reader(resource), resource.size(), info)) {
    return "damaged (its blocks do not hold together)";
  }
  std::string text = info.number;
  if (!info.description.empty()) {
    text.append(text.empty() ? "\"" : ", \"").append(info.description).append("\"");
  }
  if (!info.copyright.empty()) {
    text.append(text.empty() ? "" : ", ").append(info.copyright);
  }
  return text.empty() ? "none" : text;
}

}  // namespace hosttool
