// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "integrity.h"

#include <windows.h>
// Order matters: bcrypt.h needs the base types of windows.h.
#include <bcrypt.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include "authenticode.h"
#include "pe_image.h"
#include "zrk_common/text.h"

namespace hosttool {
namespace {

// 1 MiB; LookUp reports a larger sums file as unreadable instead of parsing it.
constexpr std::streamoff kMaxSumsSize = 1 << 20;

using zrk_common::LowerCase;

// The colon counts as a separator too, so "C:a.dll" gives "a.dll".
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool Exists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// High half first, in lower case: 0xAF gives "af". LookUp lowers the listed sums as well, so the
// two compare as plain strings.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

// The SHA-256 the sums file gives for the DLL: a line "HEX  PATH" (or "HEX *PATH") whose path,
// taken from the sums file's folder, is the DLL, else the one line with its file name.
struct SumsLookup {
  // Separates a file that could not be opened or is too large from one that was read but has no
  // usable line, where only `sum` stays empty.
  bool readable = false;
  std::optional<std::string> sum;
};

SumsLookup LookUp(const std::string& sumsPath, const std::string& fullPath) {
  SumsLookup lookup;
  // Opened at its end so that tellg gives the size; reading then starts from the beginning.
  std::ifstream in(sumsPath, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() > kMaxSumsSize) {
    return lookup;
  }
  in.seekg(0);
  lookup.readable = true;
  const std::string wanted = LowerCase(fullPath);
  const std::string name = LowerCase(BaseName(fullPath));
  std::vector<std::string> byName;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    // Characters 0 to 63 are the sum and 64 is a space. Shorter or differently shaped lines are
    // skipped, not reported.
    if (line.size() < 66 || line[64] != ' ') {
      continue;
    }
    // After the space, a second space or a "*" is a mode mark and is dropped; with neither, the
    // path starts right there, at 65.
    const std::string path = line.substr(line[65] == ' ' || line[65] == '*' ? 66 : 65);
    std::string full = Folder(sumsPath) + "\\" + path;
    std::replace(full.begin(), full.end(), '/', '\\');
    char resolved[MAX_PATH];
    // Resolves "." and ".." in the text: "plugins/a.dll" listed in C:\rel becomes
    // C:\rel\plugins\a.dll.
    const DWORD length = GetFullPathNameA(full.c_str(), sizeof resolved, resolved, nullptr);
    const std::string sum = LowerCase(line.substr(0, 64));
    // The call returns 0 on failure and the needed size when the buffer is too small, so both
    // bounds must hold before `resolved` is read. A line that fails here can still match by name.
    if (length > 0 && length < sizeof resolved &&
        LowerCase(std::string(resolved, length)) == wanted) {
      lookup.sum = sum;
      return lookup;
    }
    if (LowerCase(BaseName(path)) == name) {
      byName.push_back(sum);
    }
  }
  // Two lines with the same file name are ambiguous, even with equal sums, and give no sum.
  if (byName.size() == 1) {
    lookup.sum = byName.front();
  }
  return lookup;
}

}  // namespace

// Checks the sum first, then the structure, then the signature, all on one read of the file; the
// first failure is returned and ends the check.
Integrity CheckIntegrity(const std::string& fullPath, const std::string& sumsFile) {
  Integrity result;
  PeReadResult read;
  const std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(fullPath, read);
  if (!bytes) {
    result.error = "cannot be read again to check its SHA-256";
    return result;
  }
  std::string sumsPath = sumsFile;
  if (sumsPath.empty()) {
    // Beside the DLL, or one folder up: the release package keeps the DLLs in plugins/.
    for (const std::string& folder : {Folder(fullPath), Folder(Folder(fullPath))}) {
      // The DLL's own folder is tried first, and the empty test keeps its file from being replaced
      // by the parent's.
      if (sumsPath.empty() && Exists(folder + "\\SHA256SUMS")) {
        sumsPath = folder + "\\SHA256SUMS";
      }
    }
  }
  std::string sums;
  if (!sumsPath.empty()) {
    const SumsLookup lookup = LookUp(sumsPath, fullPath);
    if (!lookup.readable) {
      result.error = "cannot read the checksums file " + sumsPath;
      result.usage = true;
      return result;
    }
    if (!lookup.sum) {
      // A missing line is an error only for a sums file the caller named; one found by the search
      // may belong to other files, so the check goes on without a sum.
      if (!sumsFile.empty()) {
        result.error = "the checksums file " + sumsPath + " has no line for it";
        return result;
      }
    } else {
      const std::string actual = Hex(Digest(BCRYPT_SHA256_ALGORITHM, {*bytes}));
      if (actual != *lookup.sum) {
        result.error = "damaged file: its SHA-256 is " + actual + ", " + BaseName(sumsPath) +
                       " gives " + *lookup.sum;
        return result;
      }
      sums = "SHA-256 matches " + BaseName(sumsPath);
    }
  }
  // Read again from these bytes: the file may have changed since its structure was checked.
  read = ReadPeImage(*bytes);
  if (read.error != PeReadError::None) {
    result.error = read.reason;
    return result;
  }
  Integrity signature = VerifyAuthenticode(*bytes, read.image, fullPath);
  // A signature error is returned as it is, without the sum's result. An unsigned file with a
  // matching sum reads "SHA-256 matches SHA256SUMS; not signed"; with no sum either, the line
  // stays empty.
  if (signature.error.empty() && !sums.empty()) {
    signature.line = sums + "; " + (signature.line.empty() ? "not signed" : signature.line);
  }
  return signature;
}

}  // namespace hosttool
