// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Inside the reading of a PE file (pe_image.cpp, with the tables the loader binds in
// pe_imports.cpp and what the loader requires of the image in pe_layout.cpp): bounds-checked
// reads of the file's bytes and of the image by relative address.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pe_image.h"

namespace hosttool::pe {

// No plugin comes near this; a larger file is refused rather than read whole.
constexpr DWORD kMaxFileSize = 256u * 1024 * 1024;
// Table lengths beyond these are a damaged file, not a real table.
constexpr uint32_t kMaxTableRows = 65536;
constexpr size_t kMaxNameLength = 512;

// Bounds-checked reads from the file's bytes.
class FileBytes {
 public:
  explicit FileBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t Size() const { return bytes_.size(); }
  std::span<const uint8_t> Bytes() const { return bytes_; }

  template <typename T>
  std::optional<T> Read(size_t offset) const {
    if (offset > bytes_.size() || sizeof(T) > bytes_.size() - offset) {
      return std::nullopt;
    }
    T value;
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }

  std::optional<std::string> Text(size_t offset) const {
    std::string text;
    for (size_t at = offset; at < bytes_.size() && text.size() < kMaxNameLength; ++at) {
      if (bytes_[at] == 0) {
        return text;
      }
      text.push_back(static_cast<char>(bytes_[at]));
    }
    return std::nullopt;
  }

 private:
  std::span<const uint8_t> bytes_;
};

struct Section {
  std::string name;
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t rawOffset;
  uint32_t rawSize;
  uint32_t characteristics;

  bool Executable() const {
    return (characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE)) != 0;
  }
  bool Writable() const { return (characteristics & IMAGE_SCN_MEM_WRITE) != 0; }
};

class ImageReader {
 public:
  ImageReader(const FileBytes& file, uint32_t sizeOfHeaders, std::vector<Section> sections)
      : file_(file), sizeOfHeaders_(sizeOfHeaders), sections_(std::move(sections)) {}

  // The file offset of a relative virtual address, when the file holds it.
  std::optional<size_t> Offset(uint32_t rva) const {
    if (rva < sizeOfHeaders_) {
      return rva;
    }
    const Section* section = SectionOf(rva);
    if (section == nullptr || rva - section->virtualAddress >= section->rawSize) {
      return std::nullopt;  // in no section, or in one's zero-filled tail: not in the file
    }
    return size_t{section->rawOffset} + (rva - section->virtualAddress);
  }

  // Whether `size` bytes from `rva` are all in the file, inside the headers or inside the file
  // bytes of one section.
  bool HoldsRange(uint32_t rva, uint32_t size) const {
    const uint64_t end = uint64_t{rva} + size;
    if (end <= sizeOfHeaders_) {
      return end <= file_.Size();
    }
    for (const Section& section : sections_) {
      if (rva >= section.virtualAddress &&
          end <= uint64_t{section.virtualAddress} + section.rawSize) {
        return uint64_t{section.rawOffset} + (end - section.virtualAddress) <= file_.Size();
      }
    }
    return false;
  }

  // The section whose part of the image holds the address; none for the headers or a gap.
  const Section* SectionOf(uint32_t rva) const {
    for (const Section& section : sections_) {
      const uint32_t span = std::max(section.virtualSize, section.rawSize);
      if (rva >= section.virtualAddress && rva - section.virtualAddress < span) {
        return &section;
      }
    }
    return nullptr;
  }

  template <typename T>
  std::optional<T> ReadAt(uint32_t rva) const {
    const std::optional<size_t> offset = Offset(rva);
    return offset ? file_.Read<T>(*offset) : std::nullopt;
  }

  std::optional<std::string> TextAt(uint32_t rva) const {
    const std::optional<size_t> offset = Offset(rva);
    return offset ? file_.Text(*offset) : std::nullopt;
  }

  const FileBytes& File() const { return file_; }

 private:
  const FileBytes& file_;
  uint32_t sizeOfHeaders_;
  std::vector<Section> sections_;
};

// Each row of the table at `rva` to `take`, up to the row `isEnd` says ends it; false when a row
// is not in the file, `take` refuses one, or no row ends the table within kMaxTableRows.
template <typename Row, typename IsEnd, typename Take>
bool ForEachRow(const ImageReader& image, uint32_t rva, IsEnd isEnd, Take take) {
  for (uint32_t i = 0; i < kMaxTableRows; ++i) {
    const std::optional<Row> row = image.ReadAt<Row>(rva + i * sizeof(Row));
    if (!row) {
      return false;
    }
    if (isEnd(*row)) {
      return true;
    }
    if (!take(*row)) {
      return false;
    }
  }
  return false;
}

// The export table's functions by index, from ordinal `base`: what the loader calls.
struct ExportedFunctions {
  uint32_t base = 0;
  std::vector<uint32_t> addresses;
};

// The tables the loader binds by name; false when one does not hold together.
bool ReadExports(const ImageReader& image, const IMAGE_DATA_DIRECTORY& directory,
                 std::vector<PeExport>& exports, ExportedFunctions& functions);
bool ReadImports(const ImageReader& image, const IMAGE_DATA_DIRECTORY& directory,
                 std::vector<std::string>& imports, std::vector<PeImportedDll>& functions);
bool ReadDelayedImports(const ImageReader& image, const IMAGE_DATA_DIRECTORY& directory,
                        uint32_t imageBase, std::vector<std::string>& imports);

// What the loader requires of the image: each gives the damage it found, or nothing.
std::optional<std::string> FindRelocationDamage(const ImageReader& image,
                                                const IMAGE_DATA_DIRECTORY& directory,
                                                uint32_t sizeOfImage);
std::optional<std::string> FindTlsDamage(const ImageReader& image,
                                         const IMAGE_DATA_DIRECTORY& directory, uint32_t imageBase,
                                         uint32_t sizeOfImage);
std::optional<std::string> FindSectionDamage(const std::vector<Section>& sections,
                                             const IMAGE_OPTIONAL_HEADER32& optional);
std::optional<std::string> FindCodeAddressDamage(const ImageReader& image,
                                                 const IMAGE_OPTIONAL_HEADER32& optional,
                                                 const IMAGE_DATA_DIRECTORY& exports,
                                                 const ExportedFunctions& functions);
// The resource tree; the bytes of the first version resource go to `version`.
std::optional<std::string> FindResourceDamage(const ImageReader& image,
                                              const IMAGE_DATA_DIRECTORY& directory,
                                              std::vector<uint8_t>& version);

}  // namespace hosttool::pe
