// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "digest.h"

// Order matters: bcrypt.h needs the base types of windows.h.
#include <bcrypt.h>

#include "zrk_common/unique_owner.h"

namespace hosttool {
namespace {

// UniqueOwner takes a closer with the handle as its one argument, so this wrapper supplies the
// flags that CNG wants as zero.
void CloseProvider(BCRYPT_ALG_HANDLE provider) { BCryptCloseAlgorithmProvider(provider, 0); }
void DestroyHash(BCRYPT_HASH_HANDLE hash) { BCryptDestroyHash(hash); }
using Provider = zrk_common::UniqueOwner<BCRYPT_ALG_HANDLE, CloseProvider>;
using Hash = zrk_common::UniqueOwner<BCRYPT_HASH_HANDLE, DestroyHash>;

}  // namespace

std::vector<uint8_t> Digest(LPCWSTR algorithm,
                            const std::vector<std::pair<const uint8_t*, size_t>>& ranges) {
  Provider provider;
  // Declared after the provider so that it is destroyed first: the hash goes before the provider
  // it was created from.
  Hash hash;
  DWORD length = 0;
  ULONG got = 0;
  // CNG returns 0 for success, and the chain stops at the first failure, so no call gets a handle
  // that was not opened.
  if (BCryptOpenAlgorithmProvider(provider.Put(), algorithm, nullptr, 0) != 0 ||
      BCryptGetProperty(provider.Get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                        sizeof length, &got, 0) != 0 ||
      BCryptCreateHash(provider.Get(), hash.Put(), nullptr, 0, nullptr, 0, 0) != 0) {
    return {};
  }
  for (const auto& [data, size] : ranges) {
    // Each call continues the same hash, so two ranges give the digest of their bytes joined.
    if (BCryptHashData(hash.Get(), const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0) != 0) {
      return {};
    }
  }
  // BCryptFinishHash wants a buffer of exactly the algorithm's hash length, 32 bytes for SHA-256.
  std::vector<uint8_t> digest(length);
  if (BCryptFinishHash(hash.Get(), digest.data(), length, 0) != 0) {
    return {};
  }
  return digest;
}

}  // namespace hosttool
