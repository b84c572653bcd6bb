// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// What the structure of a file cannot show (two valid words swapped, a byte changed where the PE
// checksum is blind or absent), a SHA-256 from a SHA256SUMS file and a signature can.
#pragma once

#include <string>

namespace hosttool {

struct Integrity {
  std::string line;    // what was verified, for check's output; empty when nothing could be
  std::string error;   // set when the file is not what its sums or its signature say
  bool usage = false;  // the sums file cannot be read: the error is not about the DLL
};

// The DLL at `fullPath` (a full Windows path). `sumsFile`: from --sums; empty to look beside the
// DLL or one folder up, as in the release package.
Integrity CheckIntegrity(const std::string& fullPath, const std::string& sumsFile);

}  // namespace hosttool
