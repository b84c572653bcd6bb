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

#include "pe_image.h"

namespace hosttool {

struct SignatureVerdict {
  enum class Kind {
    Unsigned,     // the file has no certificate table
    Verified,     // `text`: what was verified, for check's line
    Damaged,      // `text`: "damaged file: ...", the file is not what its signature says
    NotVerified,  // `text`: "signature not verified: ...", a step the tool cannot do
  };
  Kind kind = Kind::Unsigned;
  std::string text;
};

// `bytes`: the whole file; `image`: what ReadPeImage read of them, having accepted its structure;
// `path`: its Windows path, for WinVerifyTrust.
SignatureVerdict VerifyAuthenticode(std::span<const uint8_t> bytes, const PeImage& image,
                                    const std::string& path);

// The digest of the byte ranges, one after the other, with the CNG algorithm (BCRYPT_SHA256_
// ALGORITHM, ...); empty when Windows has no provider for it.
std::vector<uint8_t> Digest(const wchar_t* algorithm,
                            const std::vector<std::span<const uint8_t>>& ranges);

}  // namespace hosttool
