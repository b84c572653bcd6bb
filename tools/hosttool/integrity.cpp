/*
 * Checks a plugin DLL for damage in two steps: its SHA-256 against a sums file, then its
 * Authenticode signature. CheckIntegrity reads the file into memory once, and both steps work on
 * those bytes. The sums step finds the expected digest by path or by file name; the signature step
 * takes the signed digest out of the embedded message, hashes the file again without the parts
 * signing changes, and verifies the signer's signature. The first error ends the check, and a
 * success line joins what both steps found. With neither a sum nor a signature, both the error and
 * the line stay empty.
 */
#include "integrity.h"

#include <windows.h>
// Order matters: bcrypt and the crypto headers need the base types of windows.h.
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "owned_handle.h"

namespace hosttool {
namespace {

// 1,048,576 bytes; LookUp treats a larger sums file as unreadable.
constexpr std::streamoff kMaxSumsSize = 1 << 20;
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr uint16_t kPkcsSignedData = 2;  // WIN_CERTIFICATE type of an Authenticode signature

std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives "." for a bare file name, so that the result can always be joined with "\\" and a name.
std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool Exists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// An empty file gives an empty vector; only a failed open gives nothing.
std::optional<std::vector<uint8_t>> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lower case, as LookUp makes its sums, so the two compare as plain strings: the byte 0xAF gives
// "af".
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

// A digest of the byte ranges, by Windows' own provider; empty when it has none.
std::vector<uint8_t> Digest(LPCWSTR algorithm,
                            const std::vector<std::pair<const uint8_t*, size_t>>& ranges) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0) != 0) {
    return {};
  }
  std::vector<uint8_t> digest;
  BCRYPT_HASH_HANDLE hash = nullptr;
  DWORD length = 0;
  ULONG got = 0;
  // The provider states the digest's length: 32 bytes for SHA-256, 20 for SHA-1. BCrypt calls
  // return 0 for success.
  if (BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                        sizeof length, &got, 0) == 0 &&
      BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
    bool ok = true;
    // The ranges are hashed one after the other, as if they were one run of bytes. After a failure
    // `ok` stays false and the rest are skipped.
    for (const auto& [data, size] : ranges) {
      ok = ok && BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0) == 0;
    }
    digest.resize(length);
    // Callers know a failure by the empty vector, so a buffer already sized must be emptied again.
    if (!ok || BCryptFinishHash(hash, digest.data(), length, 0) != 0) {
      digest.clear();
    }
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(provider, 0);
  return digest;
}

// The SHA-256 the sums file gives for the DLL: a line "HEX  PATH" (or "HEX *PATH") whose path,
// taken from the sums file's folder, is the DLL, else the one line with its file name.
struct SumsLookup {
  // Kept apart from `sum`: an unreadable sums file is an error in itself, while one without a line
  // for the DLL may be passed over.
  bool readable = false;
  std::optional<std::string> sum;
};

SumsLookup LookUp(const std::string& sumsPath, const PluginFile& file) {
  SumsLookup lookup;
  std::ifstream in(sumsPath, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() > kMaxSumsSize) {
    return lookup;
  }
  in.seekg(0);
  lookup.readable = true;
  const std::string wanted = Lower(file.fullPath);
  const std::string name = Lower(file.fileName);
  std::vector<std::string> byName;
  std::string line;
  while (std::getline(in, line)) {
    // The file is opened in binary mode, which leaves the CR of a CRLF line end in place.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    // 64 digits, a space and at least one more character; anything else, such as a blank line, is
    // skipped.
    if (line.size() < 66 || line[64] != ' ') {
      continue;
    }
    // The path starts at 66 after a second space or a "*", at 65 after a single space.
    std::string path = line.substr(line[65] == ' ' || line[65] == '*' ? 66 : 65);
    std::replace(path.begin(), path.end(), '/', '\\');
    // With the sums file in "rel", "plugins/a.dll" becomes "rel\plugins\a.dll", which
    // GetFullPathNameA then makes absolute for the comparison with the DLL's full path.
    std::string full = Folder(sumsPath) + "\\" + path;
    std::replace(full.begin(), full.end(), '/', '\\');
    char resolved[MAX_PATH];
    const DWORD length = GetFullPathNameA(full.c_str(), sizeof resolved, resolved, nullptr);
    const std::string sum = Lower(line.substr(0, 64));
    // When the buffer is too small the call returns the size it needs, which is not below the
    // buffer's size. A match by path ends the search and wins over any match by name.
    if (length > 0 && length < sizeof resolved && Lower(std::string(resolved, length)) == wanted) {
      lookup.sum = sum;
      return lookup;
    }
    if (Lower(BaseName(path)) == name) {
      byName.push_back(sum);
    }
  }
  // Two lines such as "x86/a.dll" and "x64/a.dll" do not tell which one is meant, so neither is
  // used.
  if (byName.size() == 1) {
    lookup.sum = byName.front();
  }
  return lookup;
}

// The Authenticode hash of a PE file: every byte up to the certificate table except the
// checksum field and the certificate table's directory entry.
std::vector<uint8_t> AuthenticodeHash(const std::vector<uint8_t>& bytes, LPCWSTR algorithm,
                                      size_t checksumAt, size_t directoryAt, size_t end) {
  // Leaves out 4 bytes of checksum and 8 of directory entry, since attaching a signature changes
  // both. The sizes are unsigned differences, so the caller must ensure checksumAt + 4 <=
  // directoryAt and directoryAt + 8 <= end.
  return Digest(algorithm, {{bytes.data(), checksumAt},
                            {bytes.data() + checksumAt + 4, directoryAt - checksumAt - 4},
                            {bytes.data() + directoryAt + 8, end - directoryAt - 8}});
}

// One DER element: its tag, and where its contents lie.
struct Der {
  uint8_t tag = 0;
  // An index into the whole buffer, past the tag and length bytes; `at + size` is where the next
  // element starts.
  size_t at = 0;
  size_t size = 0;
};

// `end` is the end of the enclosing element, so a child that claims to reach past its parent is
// refused.
std::optional<Der> ReadDer(const std::vector<uint8_t>& data, size_t at, size_t end) {
  if (at + 2 > end) {
    return std::nullopt;
  }
  Der element;
  element.tag = data[at];
  size_t length = data[at + 1];
  size_t cursor = at + 2;
  // The long form: the low seven bits count the length bytes that follow. 0x82 0x01 0x0A gives
  // 0x010A, 266 bytes; a single 0x20 is simply 32.
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    // A count of 0 is the indefinite form, which DER does not allow; more than 4 bytes would not
    // fit 32 bits.
    if (count == 0 || count > 4 || cursor + count > end) {
      return std::nullopt;
    }
    length = 0;
    for (size_t i = 0; i < count; ++i) {
      length = length << 8 | data[cursor++];
    }
  }
  // Here cursor <= end holds, so the subtraction cannot wrap, whereas cursor + length might.
  if (length > end - cursor) {
    return std::nullopt;
  }
  element.at = cursor;
  element.size = length;
  return element;
}

// The digest algorithm and digest a signed PE file's content names (SpcIndirectDataContent:
// SEQUENCE { data, SEQUENCE { SEQUENCE { OID, ... }, OCTET STRING } }).
bool SignedDigest(const std::vector<uint8_t>& content, LPCWSTR& algorithm,
                  std::vector<uint8_t>& digest) {
  static const uint8_t kSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
  static const uint8_t kSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
  const std::optional<Der> outer = ReadDer(content, 0, content.size());
  if (!outer || outer->tag != 0x30) {
    return false;
  }
  const size_t end = outer->at + outer->size;
  // Read only to learn where it ends, as the digest information follows it.
  const std::optional<Der> data = ReadDer(content, outer->at, end);
  const std::optional<Der> info =
      data ? ReadDer(content, data->at + data->size, end) : std::nullopt;
  if (!info || info->tag != 0x30) {
    return false;
  }
  const size_t infoEnd = info->at + info->size;
  const std::optional<Der> algorithmId = ReadDer(content, info->at, infoEnd);
  const std::optional<Der> oid =
      algorithmId ? ReadDer(content, algorithmId->at, algorithmId->at + algorithmId->size)
                  : std::nullopt;
  // Starts after the whole algorithm element, which skips any parameters behind the OID.
  const std::optional<Der> octets =
      algorithmId ? ReadDer(content, algorithmId->at + algorithmId->size, infoEnd) : std::nullopt;
  if (!oid || oid->tag != 0x06 || !octets || octets->tag != 0x04) {
    return false;
  }
  const auto is = [&](const uint8_t* id, size_t size) {
    return oid->size == size && std::memcmp(content.data() + oid->at, id, size) == 0;
  };
  if (is(kSha256, sizeof kSha256)) {
    algorithm = BCRYPT_SHA256_ALGORITHM;
  } else if (is(kSha1, sizeof kSha1)) {
    algorithm = BCRYPT_SHA1_ALGORITHM;
  } else {
    return false;
  }
  digest.assign(content.begin() + static_cast<std::ptrdiff_t>(octets->at),
                content.begin() + static_cast<std::ptrdiff_t>(octets->at + octets->size));
  return true;
}

// Closes a crypto message, a store and a certificate on every path.
struct CryptoOwners {
  HCRYPTMSG message = nullptr;
  HCERTSTORE store = nullptr;
  PCCERT_CONTEXT certificate = nullptr;
  CryptoOwners() = default;
  // A copy would close the same handles a second time.
  CryptoOwners(const CryptoOwners&) = delete;
  CryptoOwners& operator=(const CryptoOwners&) = delete;
  // Releases in the reverse of the order they were obtained, the message last because the store
  // was opened from it. Members still null after an early return are skipped.
  ~CryptoOwners() {
    if (certificate != nullptr) {
      CertFreeCertificateContext(certificate);
    }
    if (store != nullptr) {
      CertCloseStore(store, 0);
    }
    if (message != nullptr) {
      CryptMsgClose(message);
    }
  }
};

// Asks for the size first, then for the data. Empty on failure, for a size of 0 and above 16 MB (1
// << 24).
std::vector<uint8_t> MessageParam(HCRYPTMSG message, DWORD param) {
  DWORD size = 0;
  if (!CryptMsgGetParam(message, param, 0, nullptr, &size) || size == 0 || size > (1u << 24)) {
    return {};
  }
  std::vector<uint8_t> data(size);
  if (!CryptMsgGetParam(message, param, 0, data.data(), &size)) {
    return {};
  }
  // The second call sets `size` to the bytes it wrote, which may be fewer than first announced.
  data.resize(size);
  return data;
}

// The signature: "" when the file has none; else the signer, or `error` when the signature
// does not hold.
std::string CheckSignature(const std::vector<uint8_t>& bytes, std::string& error) {
  uint32_t pe = 0;
  // The PE header's offset fills the last four bytes of the 64-byte DOS header.
  if (bytes.size() < 0x40) {
    return "";
  }
  std::memcpy(&pe, &bytes[0x3C], 4);
  // Skips the 4-byte PE signature and the 20-byte file header: with the PE header at 128, the
  // optional header starts at 152.
  const size_t optional = size_t{pe} + 4 + sizeof(IMAGE_FILE_HEADER);
  const size_t checksumAt = optional + offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum);
  const size_t directoryAt = optional + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) +
                             IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(IMAGE_DATA_DIRECTORY);
  if (directoryAt + 8 > bytes.size()) {
    return "";
  }
  IMAGE_DATA_DIRECTORY table;
  // Unlike the other directory entries, this one holds a file offset, not an address in the loaded
  // image, so it can index `bytes` directly.
  std::memcpy(&table, &bytes[directoryAt], sizeof table);
  if (table.VirtualAddress == 0 || table.Size == 0) {
    return "";
  }
  // The structure check has placed the table inside the file already.
  if (table.Size < 8 || uint64_t{table.VirtualAddress} + table.Size > bytes.size() ||
      table.VirtualAddress < directoryAt + 8) {
    error = "damaged file: its certificate table does not fit in it";
    return "";
  }
  uint32_t length = 0;
  uint16_t type = 0;
  // An entry starts with a 4-byte length, a 2-byte revision and a 2-byte type; the message follows
  // at 8. The length counts these 8 bytes, hence length - 8 below.
  std::memcpy(&length, &bytes[table.VirtualAddress], 4);
  std::memcpy(&type, &bytes[table.VirtualAddress + 6], 2);
  if (length < 8 || length > table.Size || type != kPkcsSignedData) {
    error = "damaged file: its certificate table holds no Authenticode signature";
    return "";
  }
  CryptoOwners crypto;
  // Message type 0 lets the message say what it is. The TRUE in the update marks the data as
  // complete, so one call must hold it all.
  crypto.message = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
  if (crypto.message == nullptr ||
      !CryptMsgUpdate(crypto.message, &bytes[table.VirtualAddress + 8], length - 8, TRUE)) {
    error = "damaged file: its signature cannot be read";
    return "";
  }
  LPCWSTR algorithm = nullptr;
  std::vector<uint8_t> signedDigest;
  if (!SignedDigest(MessageParam(crypto.message, CMSG_CONTENT_PARAM), algorithm, signedDigest)) {
    error = "damaged file: its signature names no digest of the file the tool can check";
    return "";
  }
  // The hash stops where the certificate table starts, as a signature cannot cover itself.
  if (AuthenticodeHash(bytes, algorithm, checksumAt, directoryAt, table.VirtualAddress) !=
      signedDigest) {
    error =
        "damaged file: it was changed after it was signed (its contents do not give the "
        "digest its signature holds)";
    return "";
  }
  // The CERT_INFO at the start of this buffer points to data further on in it, so the buffer must
  // outlive the lookup.
  const std::vector<uint8_t> signer = MessageParam(crypto.message, CMSG_SIGNER_CERT_INFO_PARAM);
  crypto.store = CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, crypto.message);
  if (signer.size() >= sizeof(CERT_INFO) && crypto.store != nullptr) {
    crypto.certificate = CertGetSubjectCertificateFromStore(
        crypto.store, kEncoding, reinterpret_cast<PCERT_INFO>(const_cast<uint8_t*>(signer.data())));
  }
  // The digest comparison ties the file to the message; this ties the message to the certificate's
  // key. Without it, a digest altered along with the file would pass.
  if (crypto.certificate == nullptr ||
      !CryptMsgControl(crypto.message, 0, CMSG_CTRL_VERIFY_SIGNATURE,
                       crypto.certificate->pCertInfo)) {
    error = "damaged file: its signature does not verify with the certificate it carries";
    return "";
  }
  char name[256] = "";
  CertGetNameStringA(crypto.certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name,
                     sizeof name);
  // An empty name would read as "not signed" in CheckIntegrity, hence the substitute.
  return name[0] != 0 ? name : "(a certificate without a name)";
}

}  // namespace

Integrity CheckIntegrity(const PluginFile& file, const std::string& sumsFile) {
  Integrity result;
  const std::optional<std::vector<uint8_t>> bytes = ReadBytes(file.fullPath);
  if (!bytes) {
    result.error = "cannot be read again to check its SHA-256";
    return result;
  }
  std::string sumsPath = sumsFile;
  if (sumsPath.empty()) {
    // Beside the DLL, or one folder up: the release package keeps the DLLs in plugins/.
    for (const std::string& folder : {Folder(file.fullPath), Folder(Folder(file.fullPath))}) {
      // The test for an empty path makes the first hit win: for "rel\plugins\a.dll", "rel\plugins"
      // is tried before "rel".
      if (sumsPath.empty() && Exists(folder + "\\SHA256SUMS")) {
        sumsPath = folder + "\\SHA256SUMS";
      }
    }
  }
  std::string sums;
  if (!sumsPath.empty()) {
    const SumsLookup lookup = LookUp(sumsPath, file);
    if (!lookup.readable) {
      result.error = "cannot read the checksums file " + sumsPath;
      // Set for this error alone, which concerns the sums file and not the DLL.
      result.usage = true;
      return result;
    }
    if (!lookup.sum) {
      // A missing line is an error only when the caller named the sums file. One found beside the
      // DLL may not list it, and the check goes on to the signature.
      if (!sumsFile.empty()) {
        result.error = "the checksums file " + sumsPath + " has no line for it";
        return result;
      }
    } else {
      const std::string actual =
          Hex(Digest(BCRYPT_SHA256_ALGORITHM, {{bytes->data(), bytes->size()}}));
      if (actual != *lookup.sum) {
        result.error = "damaged file: its SHA-256 is " + actual + ", " + BaseName(sumsPath) +
                       " gives " + *lookup.sum;
        return result;
      }
      sums = "SHA-256 matches " + BaseName(sumsPath);
    }
  }
  const std::string signer = CheckSignature(*bytes, result.error);
  // An empty signer means either no signature or an error, so the error has to be looked at first.
  if (!result.error.empty()) {
    return result;
  }
  if (!signer.empty()) {
    result.line = (sums.empty() ? "" : sums + "; ") + "signed by " + signer +
                  ", and the signature matches its contents";
  } else if (!sums.empty()) {
    result.line = sums + "; not signed";
  }
  return result;
}

}  // namespace hosttool
