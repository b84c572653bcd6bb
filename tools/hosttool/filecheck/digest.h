// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Digests by Windows' own provider (CNG), for the SHA-256 of a file and an Authenticode digest.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace hosttool {

// The digest of the byte ranges, one after the other, with the CNG algorithm (BCRYPT_SHA256_
// ALGORITHM, ...); empty when Windows has no provider for it.
std::vector<uint8_t> Digest(LPCWSTR algorithm,
                            const std::vector<std::pair<const uint8_t*, size_t>>& ranges);

}  // namespace hosttool
