// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// What the processor identification instruction's registers mean, as pure functions: the
// decoding of the processor signature and the byte layout of the vendor and brand texts.
// Nothing here runs the instruction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cpuid {

// The four registers of one query, in the order EAX, EBX, ECX, EDX.
struct LeafRecord {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};
static_assert(sizeof(LeafRecord) == 16);

constexpr uint32_t kVendorLeaf = 0;
constexpr uint32_t kSignatureLeaf = 1;
constexpr uint32_t kHighestExtendedLeaf = 0x80000000;
constexpr uint32_t kFirstBrandLeaf = 0x80000002;
constexpr uint32_t kBrandLeafCount = 3;
constexpr uint32_t kLastBrandLeaf = kFirstBrandLeaf + kBrandLeafCount - 1;

struct Signature {
  int32_t family = 0;
  int32_t model = 0;
  int32_t stepping = 0;
};

constexpr uint32_t Bits(uint32_t value, unsigned lowest, unsigned count) {
  return (value >> lowest) & ((1u << count) - 1u);
}

// Decodes EAX of leaf 1. The extended family counts only on top of base family 15; the extended
// model always forms the upper four bits of the model number.
constexpr Signature DecodeSignature(uint32_t signature) {
  const uint32_t baseFamily = Bits(signature, 8, 4);
  const uint32_t extendedFamily = Bits(signature, 20, 8);
  const uint32_t baseModel = Bits(signature, 4, 4);
  const uint32_t extendedModel = Bits(signature, 16, 4);
  Signature decoded;
  decoded.family =
      static_cast<int32_t>(baseFamily == 15 ? baseFamily + extendedFamily : baseFamily);
  decoded.model = static_cast<int32_t>(baseModel + 16 * extendedModel);
  decoded.stepping = static_cast<int32_t>(Bits(signature, 0, 4));
  return decoded;
}

// Bits 0 to 7 of EBX of leaf 1.
constexpr int32_t BrandIndex(uint32_t leaf1Ebx) {
  return static_cast<int32_t>(Bits(leaf1Ebx, 0, 8));
}

// Bytes laid out from registers, and the text they hold: the bytes before the first zero byte,
// or all of them when there is none.
template <size_t Capacity>
struct LaidOutText {
  std::array<char, Capacity> bytes{};
  uint32_t length = 0;

  constexpr std::string_view Text() const { return {bytes.data(), length}; }
};

namespace detail {

template <size_t Capacity>
constexpr void Append(LaidOutText<Capacity>& laidOut, size_t& at, uint32_t reg) {
  for (unsigned byte = 0; byte < 4; ++byte) {  // lowest-order byte first
    laidOut.bytes[at++] = static_cast<char>(Bits(reg, 8 * byte, 8));
  }
}

template <size_t Capacity>
constexpr uint32_t LengthBeforeZero(const std::array<char, Capacity>& bytes, size_t limit) {
  uint32_t length = 0;
  while (length < limit && bytes[length] != '\0') {
    ++length;
  }
  return length;
}

}  // namespace detail

// Leaf 0: EBX, EDX, ECX, then four zero bytes; the text is at most 12 bytes.
constexpr LaidOutText<16> VendorText(const LeafRecord& leaf0) {
  LaidOutText<16> vendor;
  size_t at = 0;
  detail::Append(vendor, at, leaf0.ebx);
  detail::Append(vendor, at, leaf0.edx);
  detail::Append(vendor, at, leaf0.ecx);
  vendor.length = detail::LengthBeforeZero(vendor.bytes, 12);
  return vendor;
}

// Leaves 0x80000002 to 0x80000004 end to end, each EAX, EBX, ECX, EDX: 48 bytes, and a text of
// at most all 48.
constexpr LaidOutText<48> BrandText(const std::array<LeafRecord, kBrandLeafCount>& leaves) {
  LaidOutText<48> brand;
  size_t at = 0;
  for (const LeafRecord& leaf : leaves) {
    detail::Append(brand, at, leaf.eax);
    detail::Append(brand, at, leaf.ebx);
    detail::Append(brand, at, leaf.ecx);
    detail::Append(brand, at, leaf.edx);
  }
  brand.length = detail::LengthBeforeZero(brand.bytes, 48);
  return brand;
}

}  // namespace cpuid
