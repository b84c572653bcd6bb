// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The signature decoding and the register byte layout of CPUIDZRK, on fixed register values.
#include "cpuid_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace {

struct SignatureFields {
  uint32_t extendedFamily;
  uint32_t extendedModel;
  uint32_t baseFamily;
  uint32_t baseModel;
  uint32_t stepping;
  uint32_t processorType = 0;  // bits 12 and 13, never part of the decoded values
};

uint32_t Encode(const SignatureFields& f) {
  return f.extendedFamily << 20 | f.extendedModel << 16 | f.processorType << 12 |
         f.baseFamily << 8 | f.baseModel << 4 | f.stepping;
}

struct SignatureCase {
  const char* what;
  SignatureFields fields;
  cpuid::Signature expected;
};

class DecodeSignatureTest : public testing::TestWithParam<SignatureCase> {};

TEST_P(DecodeSignatureTest, GivesFamilyModelAndStepping) {
  const SignatureCase& c = GetParam();
  const cpuid::Signature decoded = cpuid::DecodeSignature(Encode(c.fields));
  EXPECT_EQ(decoded.family, c.expected.family) << c.what;
  EXPECT_EQ(decoded.model, c.expected.model) << c.what;
  EXPECT_EQ(decoded.stepping, c.expected.stepping) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, DecodeSignatureTest,
    testing::Values(
        SignatureCase{"family 6, extended model 3, model 10", {0, 3, 6, 10, 9}, {6, 58, 9}},
        SignatureCase{"family 15, extended family 10", {10, 2, 15, 1, 0}, {25, 33, 0}},
        SignatureCase{"family 15, extended family 0", {0, 0, 15, 4, 1}, {15, 4, 1}},
        SignatureCase{"family 15, extended family 8", {8, 0, 15, 2, 3}, {23, 2, 3}},
        SignatureCase{"family 15, largest extended family", {255, 15, 15, 15, 15}, {270, 255, 15}},
        SignatureCase{"family 6 ignores the extended family", {5, 9, 6, 7, 2}, {6, 151, 2}},
        SignatureCase{"extended model counts below family 15 too", {0, 0, 6, 3, 0}, {6, 3, 0}},
        SignatureCase{"processor type is not part of it", {0, 3, 6, 10, 9, 3}, {6, 58, 9}}));

TEST(BrandIndexTest, IsTheLowByteOfEbx) {
  EXPECT_EQ(cpuid::BrandIndex(0x12345678), 0x78);
  EXPECT_EQ(cpuid::BrandIndex(0xFFFFFF00), 0);
  EXPECT_EQ(cpuid::BrandIndex(0x000000FF), 255);
}

// Four characters as a register holds them: the first one in the lowest-order byte.
constexpr uint32_t Register(std::string_view four) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(four[i]);
  }
  return value;
}

TEST(VendorTextTest, ReadsEbxEdxEcxLowestByteFirst) {
  const cpuid::LeafRecord leaf0 = {
      .eax = 0x16, .ebx = Register("Genu"), .ecx = Register("ntel"), .edx = Register("ineI")};
  const auto vendor = cpuid::VendorText(leaf0);
  EXPECT_EQ(vendor.Text(), "GenuineIntel");
  // The four bytes after the registers are zero.
  EXPECT_EQ(vendor.bytes[12], '\0');
  EXPECT_EQ(vendor.bytes[15], '\0');
}

TEST(VendorTextTest, EndsAtTheFirstZeroByte) {
  const cpuid::LeafRecord leaf0 = {.ebx = Register("AB\0C"), .ecx = Register("IJKL"), .edx = 0};
  EXPECT_EQ(cpuid::VendorText(leaf0).Text(), "AB");
  EXPECT_EQ(cpuid::VendorText(cpuid::LeafRecord{}).length, 0u);
}

// The three brand leaves holding a 48-byte text.
std::array<cpuid::LeafRecord, 3> BrandLeaves(std::string_view text48) {
  std::array<cpuid::LeafRecord, 3> leaves{};
  for (size_t leaf = 0; leaf < 3; ++leaf) {
    const std::string_view part = text48.substr(16 * leaf, 16);
    leaves[leaf] = {.eax = Register(part.substr(0, 4)),
                    .ebx = Register(part.substr(4, 4)),
                    .ecx = Register(part.substr(8, 4)),
                    .edx = Register(part.substr(12, 4))};
  }
  return leaves;
}

struct BrandCase {
  const char* what;
  std::string bytes48;
  std::string expected;
};

class BrandTextTest : public testing::TestWithParam<BrandCase> {};

TEST_P(BrandTextTest, IsTheBytesBeforeTheFirstZero) {
  const BrandCase& c = GetParam();
  ASSERT_EQ(c.bytes48.size(), 48u);
  const auto brand = cpuid::BrandText(BrandLeaves(c.bytes48));
  EXPECT_EQ(std::string(brand.Text()), c.expected) << c.what;
}

const std::string kFull48 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL";

INSTANTIATE_TEST_SUITE_P(
    Brands, BrandTextTest,
    testing::Values(BrandCase{"all 48 bytes without a zero", kFull48, kFull48},
                    BrandCase{"leading spaces stay",
                              std::string("        Processor 3.2GHz") + std::string(24, '\0'),
                              "        Processor 3.2GHz"},
                    BrandCase{"trailing spaces stay",
                              std::string("Processor   ") + std::string(36, '\0'), "Processor   "},
                    BrandCase{"zero in the second leaf",
                              kFull48.substr(0, 21) + std::string(27, '\0'), kFull48.substr(0, 21)},
                    BrandCase{"text after a zero is not part of it",
                              std::string("AB") + '\0' + kFull48.substr(3), "AB"},
                    BrandCase{"all zero", std::string(48, '\0'), ""}));

}  // namespace
