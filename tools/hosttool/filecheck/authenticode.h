// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// An Authenticode signature of a PE file, verified in full or not claimed: the digest of the
// image (as Authenticode defines it) against the one the signed content holds, that content
// against the digest in the signed attributes, the signature over those attributes against the
// signer certificate's key, that certificate against its issuer's key, and the certificate table
// as the last thing in the file, holding that one signature. What it proves: the file is unchanged
// since the holder of that certificate's key signed it. What it does not: whether the certificate
// is one to trust (on Windows, WinVerifyTrust is asked that, and its answer is reported).
#pragma once

#include <cstdint>
#include <span>
#include <string>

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

}  // namespace hosttool
