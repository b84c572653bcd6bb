// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The PE checksum as the linker and Windows compute it: the file's 16-bit words added with the
// carry folded back in, the checksum field itself counted as zero, plus the file's length.
// Header-only: the fuzz driver recomputes it for the copies it damages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hosttool::pe {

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

}  // namespace hosttool::pe
