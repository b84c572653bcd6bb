// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// What the file of a plugin says about itself before anything of it runs: its machine, whether
// it is a DLL, the names it exports and imports. Read from the file's bytes, every offset
// checked, so a damaged or foreign file gives a reason instead of a crash. A 32-bit x86 image is
// held whole to what Windows' loader requires (even where Wine's loader is laxer), checksum
// included: a file cut short or changed is damaged.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace hosttool {

struct PeExport {
  std::string name;  // empty for an export by ordinal only
  uint32_t ordinal = 0;
};

// One function a DLL imports from another: by name, or by ordinal when the name is empty.
struct PeImportedFunction {
  std::string name;
  uint16_t ordinal = 0;
};

struct PeImportedDll {
  std::string dll;
  std::vector<PeImportedFunction> functions;
};

// Where the parts of the file that an Authenticode digest leaves out or covers lie.
struct PeDigestLayout {
  size_t checksumAt = 0;
  size_t certificateEntryAt = 0;  // the certificate table's entry in the data directory
  size_t headersEnd = 0;
  std::vector<std::pair<size_t, size_t>> sections;  // file offset and size, in file order
  uint32_t tableAt = 0;  // the certificate table, by file offset; 0 and 0 when there is none
  uint32_t tableSize = 0;
};

struct PeImage {
  uint16_t machine = 0;
  bool isDll = false;
  bool isPe32 = false;      // the optional header of a 32-bit image
  bool isPe32Plus = false;  // the optional header of a 64-bit image
  std::vector<PeExport> exports;
  std::vector<std::string> imports;              // DLL names, in table order
  std::vector<std::string> delayedImports;       // DLL names loaded on first use
  std::vector<PeImportedDll> importedFunctions;  // what the loader binds, DLL by DLL
  std::vector<uint8_t> versionResource;          // the bytes of the first one; empty: none
  PeDigestLayout digestLayout;                   // of a 32-bit x86 image only
};

enum class PeReadError { None, Failed };

struct PeReadResult {
  PeReadError error = PeReadError::None;
  // What is wrong, one line for the user: the file is missing, unreadable or not a PE image, or
  // "damaged file: ..." (a part the loader or this tool reads lies outside the file or the image,
  // a table does not hold together, or the PE checksum does not match).
  std::string reason;
  PeImage image;
};

PeReadResult ReadPeImage(const std::string& path);
// The same of the file's bytes, read already.
PeReadResult ReadPeImage(std::span<const uint8_t> bytes);
// The whole file; nothing when it cannot be read, with the error and its reason in `result`.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, PeReadResult& result);

// "i386", "x64", "ARM64" or the hex code.
std::string MachineName(uint16_t machine);

// Whether a DLL of that name ships with Windows itself (compared without case).
bool IsSystemDll(const std::string& name);

// A T from the file's bytes at `offset`; nothing when they do not hold it whole.
template <typename T>
std::optional<T> ReadBytes(std::span<const uint8_t> bytes, size_t offset) {
  if (offset > bytes.size() || sizeof(T) > bytes.size() - offset) {
    return std::nullopt;
  }
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// The PE checksum as the linker and Windows compute it: the 16-bit words added with the carry
// folded back in, the checksum field as zero, plus the length. Inline for the fuzz driver.
inline uint32_t PeChecksum(std::span<const uint8_t> bytes, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t at = 0; at < bytes.size(); at += 2) {
    uint32_t word = bytes[at];
    if (at + 1 < bytes.size()) {
      word |= uint32_t{bytes[at + 1]} << 8;
    }
    if (at >= checksumOffset && at < checksumOffset + 4) {
      word = 0;
    }
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + bytes.size());
}

}  // namespace hosttool
