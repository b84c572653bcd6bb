// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Inside the reading of a PE file: bounds-checked reads of the file's bytes and of the image by
// relative address, and the steps that read the image's tables (pe_image.cpp) and hold it to what
// the loader requires (pe_layout.cpp).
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

template <typename T>
std::optional<T> Read(std::span<const uint8_t> bytes, size_t offset) {
  if (offset > bytes.size() || sizeof(T) > bytes.size() - offset) {
    return std::nullopt;
  }
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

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

// The image as the loader would map it, read from the file's bytes.
class ImageReader {
 public:
  ImageReader(std::span<const uint8_t> file, const IMAGE_OPTIONAL_HEADER32& optional,
              uint32_t directoryCount, std::vector<Section> sections)
      : file_(file),
        optional_(optional),
        directoryCount_(directoryCount),
        sections_(std::move(sections)) {}

  std::span<const uint8_t> File() const { return file_; }
  const IMAGE_OPTIONAL_HEADER32& Optional() const { return optional_; }
  const std::vector<Section>& Sections() const { return sections_; }

  // The data directory's entry; zeros past the ones the header has.
  IMAGE_DATA_DIRECTORY Directory(uint32_t index) const {
    return index < directoryCount_ ? optional_.DataDirectory[index] : IMAGE_DATA_DIRECTORY{};
  }
  uint32_t DirectoryCount() const { return directoryCount_; }
  // Whether the image has the table: an address and a size.
  bool Has(uint32_t index) const {
    return Directory(index).VirtualAddress != 0 && Directory(index).Size != 0;
  }

  // The file offset of a relative virtual address, when the file holds it.
  std::optional<size_t> Offset(uint32_t rva) const {
    if (rva < optional_.SizeOfHeaders) {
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
    if (end <= optional_.SizeOfHeaders) {
      return end <= file_.size();
    }
    for (const Section& section : sections_) {
      if (rva >= section.virtualAddress &&
          end <= uint64_t{section.virtualAddress} + section.rawSize) {
        return uint64_t{section.rawOffset} + (end - section.virtualAddress) <= file_.size();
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
    return offset ? Read<T>(file_, *offset) : std::nullopt;
  }

  // The NUL-ended text at the address, shorter than kMaxNameLength characters.
  std::optional<std::string> TextAt(uint32_t rva) const {
    const std::optional<size_t> offset = Offset(rva);
    std::string text;
    for (size_t at = offset.value_or(file_.size());
         at < file_.size() && text.size() < kMaxNameLength; ++at) {
      if (file_[at] == 0) {
        return text;
      }
      text.push_back(static_cast<char>(file_[at]));
    }
    return std::nullopt;
  }

 private:
  std::span<const uint8_t> file_;
  IMAGE_OPTIONAL_HEADER32 optional_;
  uint32_t directoryCount_;
  std::vector<Section> sections_;
};

// What the steps of the reading share: the image, what is read of it, and the export table's
// function addresses by index from ordinal `exportBase` (where the loader calls).
struct ImageWalk {
  const ImageReader image;
  PeImage& read;
  uint32_t exportBase = 0;
  std::vector<uint32_t> exportAddresses;
};

// One step: the damage it found, or nothing.
using Step = std::optional<std::string> (*)(ImageWalk& walk);

// What the loader requires of the image.
std::optional<std::string> FindSectionDamage(ImageWalk& walk);
std::optional<std::string> FindCodeAddressDamage(ImageWalk& walk);
// The resource tree; the bytes of the first version resource go to the image read.
std::optional<std::string> FindResourceDamage(ImageWalk& walk);
std::optional<std::string> FindRelocationDamage(ImageWalk& walk);
std::optional<std::string> FindTlsDamage(ImageWalk& walk);

}  // namespace hosttool::pe
