// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// An Authenticode signature of a PE file, verified in full or not claimed: the image against the
// digest the signed content holds, that content against the signed attributes, their signature
// against the signer certificate's key, that certificate against its issuer's key, and the
// certificate table as the file's last part. It proves the file unchanged since the holder of that
// key signed it, not that the certificate is one to trust (on Windows, WinVerifyTrust is asked).
// Digests come from Windows' own provider (CNG).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "integrity.h"
#include "pe_image.h"

namespace hosttool {

// `line`: what was verified, empty for a file without a signature; `error`: "damaged file: ..."
// when the file is not what its signature says, "signature not verified: ..." for a step the tool
// cannot do. `bytes`: the whole file; `image`: what ReadPeImage read of them, having accepted its
// structure; `path`: its Windows path, for WinVerifyTrust.
Integrity VerifyAuthenticode(std::span<const uint8_t> bytes, const PeImage& image,
                             const std::string& path);

// The digest of the byte ranges, one after the other, with the CNG algorithm (BCRYPT_SHA256_
// ALGORITHM, ...); empty when Windows has no provider for it.
std::vector<uint8_t> Digest(const wchar_t* algorithm,
                            const std::vector<std::span<const uint8_t>>& ranges);

}  // namespace hosttool
