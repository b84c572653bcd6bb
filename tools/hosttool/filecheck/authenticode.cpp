#include "authenticode.h"

#include <windows.h>
// Order matters: the crypto headers need the base types of windows.h.
#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "der_reader.h"
#include "digest.h"
#include "windows_text.h"
#include "zrk_common/unique_owner.h"

namespace hosttool {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr uint16_t kCertificateRevision = 0x0200;  // WIN_CERT_REVISION_2_0
constexpr uint16_t kPkcsSignedData = 2;            // WIN_CERT_TYPE_PKCS_SIGNED_DATA
constexpr size_t kTableAlignment = 8;              // each WIN_CERTIFICATE starts on 8 bytes
constexpr int kMaxChainLength = 8;

// Object identifiers, dotted as Windows' decoder gives them and as DER contents where the tool
// reads the bytes itself.
constexpr char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";  // SpcIndirectDataContent
constexpr uint8_t kIndirectDataDer[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
constexpr uint8_t kPeImageDataDer[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F};
constexpr char kNestedSignatureOid[] = "1.3.6.1.4.1.311.2.4.1";
constexpr char kTimeStampOids[][24] = {"1.2.840.113549.1.9.6", "1.3.6.1.4.1.311.3.3.1"};

struct DigestAlgorithm {
  const char* oid;
  uint8_t der[9];
  size_t derSize;
  LPCWSTR cng;
  size_t digestSize;
};

constexpr DigestAlgorithm kDigestAlgorithms[] = {
    {"1.3.14.3.2.26", {0x2B, 0x0E, 0x03, 0x02, 0x1A}, 5, BCRYPT_SHA1_ALGORITHM, 20},
    {"2.16.840.1.101.3.4.2.1",
     {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01},
     9,
     BCRYPT_SHA256_ALGORITHM,
     32},
    {"2.16.840.1.101.3.4.2.2",
     {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02},
     9,
     BCRYPT_SHA384_ALGORITHM,
     48},
    {"2.16.840.1.101.3.4.2.3",
     {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03},
     9,
     BCRYPT_SHA512_ALGORITHM,
     64},
};

const DigestAlgorithm* AlgorithmOfOid(const char* oid) {
  for (const DigestAlgorithm& algorithm : kDigestAlgorithms) {
    if (oid != nullptr && std::strcmp(oid, algorithm.oid) == 0) {
      return &algorithm;
    }
  }
  return nullptr;
}

bool SameBytes(std::span<const uint8_t> bytes, const DerElement& element, const uint8_t* expected,
               size_t size) {
  return element.end - element.contents == size &&
         std::memcmp(bytes.data() + element.contents, expected, size) == 0;
}

const DigestAlgorithm* AlgorithmOfDer(std::span<const uint8_t> bytes, const DerElement& oid) {
  for (const DigestAlgorithm& algorithm : kDigestAlgorithms) {
    if (SameBytes(bytes, oid, algorithm.der, algorithm.derSize)) {
      return &algorithm;
    }
  }
  return nullptr;
}

uint32_t Read32(std::span<const uint8_t> bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

uint16_t Read16(std::span<const uint8_t> bytes, size_t at) {
  uint16_t value = 0;
  std::memcpy(&value, bytes.data() + at, 2);
  return value;
}

SignatureVerdict Damaged(const std::string& why) {
  return {SignatureVerdict::Kind::Damaged, "damaged file: " + why};
}

SignatureVerdict NotVerified(const std::string& why) {
  return {SignatureVerdict::Kind::NotVerified, "signature not verified: " + why};
}

// Where the parts of the image that the Authenticode digest covers lie.
struct ImageLayout {
  size_t checksumAt = 0;
  size_t directoryAt = 0;  // the certificate table's entry in the data directory
  size_t headersEnd = 0;
  std::vector<std::pair<size_t, size_t>> sections;  // file offset and size, in file order
  uint32_t tableAt = 0;
  uint32_t tableSize = 0;
  bool hasDirectory = false;
};

// The layout, or the verdict that the file cannot hold a signature the tool can check. The
// structure check has accepted the file already; the offsets are checked again all the same.
std::optional<SignatureVerdict> ReadLayout(std::span<const uint8_t> bytes, ImageLayout& layout) {
  if (bytes.size() < 0x40) {
    return Damaged("too short for a PE file");
  }
  const size_t pe = Read32(bytes, 0x3C);
  const size_t optional = pe + 4 + sizeof(IMAGE_FILE_HEADER);
  if (optional + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) > bytes.size()) {
    return Damaged("its headers reach past the end of the file");
  }
  const uint16_t sectionCount =
      Read16(bytes, pe + 4 + offsetof(IMAGE_FILE_HEADER, NumberOfSections));
  const uint16_t optionalSize =
      Read16(bytes, pe + 4 + offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader));
  if (Read16(bytes, optional) != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    return NotVerified("the tool reads the signature of a 32-bit image only");
  }
  layout.checksumAt = optional + offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum);
  layout.directoryAt = optional + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) +
                       IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(IMAGE_DATA_DIRECTORY);
  layout.headersEnd = Read32(bytes, optional + offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders));
  const uint32_t directories =
      Read32(bytes, optional + offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes));
  layout.hasDirectory = directories > IMAGE_DIRECTORY_ENTRY_SECURITY &&
                        layout.directoryAt + 8 <= optional + optionalSize;
  if (!layout.hasDirectory) {
    return std::nullopt;
  }
  if (layout.directoryAt + 8 > layout.headersEnd || layout.headersEnd > bytes.size()) {
    return Damaged("its headers do not hold the certificate table's entry");
  }
  layout.tableAt = Read32(bytes, layout.directoryAt);
  layout.tableSize = Read32(bytes, layout.directoryAt + 4);
  const size_t sectionTable = optional + optionalSize;
  if (sectionTable + size_t{sectionCount} * sizeof(IMAGE_SECTION_HEADER) > layout.headersEnd) {
    return Damaged("its section table reaches past its headers");
  }
  for (size_t i = 0; i < sectionCount; ++i) {
    const size_t header = sectionTable + i * sizeof(IMAGE_SECTION_HEADER);
    const uint32_t size = Read32(bytes, header + offsetof(IMAGE_SECTION_HEADER, SizeOfRawData));
    const uint32_t at = Read32(bytes, header + offsetof(IMAGE_SECTION_HEADER, PointerToRawData));
    if (size == 0) {
      continue;
    }
    if (uint64_t{at} + size > bytes.size()) {
      return Damaged("a section reaches past the end of the file");
    }
    layout.sections.emplace_back(at, size);
  }
  std::sort(layout.sections.begin(), layout.sections.end());
  return std::nullopt;
}

// The digest as Authenticode defines it: the headers without the checksum and the certificate
// table's entry, the sections in file order, then what follows them up to the certificate table.
// The sections must follow the headers and one another without a gap: bytes between them would
// be covered by no digest.
std::optional<SignatureVerdict> ImageDigest(std::span<const uint8_t> bytes,
                                            const ImageLayout& layout,
                                            const DigestAlgorithm& algorithm,
                                            std::vector<uint8_t>& digest) {
  std::vector<std::pair<const uint8_t*, size_t>> ranges = {
      {bytes.data(), layout.checksumAt},
      {bytes.data() + layout.checksumAt + 4, layout.directoryAt - layout.checksumAt - 4},
      {bytes.data() + layout.directoryAt + 8, layout.headersEnd - layout.directoryAt - 8}};
  size_t hashed = layout.headersEnd;
  for (const auto& [at, size] : layout.sections) {
    if (at != hashed) {
      return NotVerified(
          "its sections do not follow its headers and one another without a gap, "
          "so a digest of them would not cover the whole file");
    }
    ranges.emplace_back(bytes.data() + at, size);
    hashed += size;
  }
  if (hashed > layout.tableAt) {
    return Damaged("its certificate table overlaps its headers or sections");
  }
  ranges.emplace_back(bytes.data() + hashed, layout.tableAt - hashed);
  digest = Digest(algorithm.cng, ranges);
  if (digest.empty()) {
    return NotVerified("this Windows offers no provider for the digest it uses");
  }
  return std::nullopt;
}

// The certificate table: the last thing in the file, one WIN_CERTIFICATE holding a PKCS#7
// signature, padded with zeros to 8 bytes. `signature`: where the PKCS#7 bytes lie.
std::optional<SignatureVerdict> ReadCertificateTable(std::span<const uint8_t> bytes,
                                                     const ImageLayout& layout,
                                                     std::span<const uint8_t>& signature) {
  const uint64_t end = uint64_t{layout.tableAt} + layout.tableSize;
  if (layout.tableAt == 0 || layout.tableSize < 8 || end > bytes.size()) {
    return Damaged("its certificate table (" + std::to_string(layout.tableSize) +
                   " bytes at offset " + std::to_string(layout.tableAt) +
                   ") does not fit in the file");
  }
  if (end < bytes.size()) {
    return Damaged(std::to_string(bytes.size() - end) +
                   " bytes follow its certificate table, which no signature covers (a signed "
                   "file ends with its certificate table)");
  }
  size_t entries = 0;
  for (size_t at = layout.tableAt; at < end;) {
    if (end - at < 8) {
      return Damaged("its certificate table ends inside an entry's header");
    }
    const uint32_t length = Read32(bytes, at);
    if (entries == 0 && (length < 8 || length > end - at)) {
      return Damaged("its certificate table's entry gives a length of " + std::to_string(length) +
                     " bytes; the table holds " + std::to_string(layout.tableSize));
    }
    if (length < 8 || length > end - at) {
      return Damaged("its certificate table's entries do not add up to its size of " +
                     std::to_string(layout.tableSize) + " bytes (" + std::to_string(end - at) +
                     " bytes after an entry are no entry)");
    }
    const size_t next = std::min<uint64_t>(
        end, (uint64_t{at} + length + kTableAlignment - 1) / kTableAlignment * kTableAlignment);
    if (std::any_of(bytes.begin() + at + length, bytes.begin() + next,
                    [](uint8_t byte) { return byte != 0; })) {
      return Damaged("the padding after an entry of its certificate table is not zeros");
    }
    if (++entries == 1) {
      if (Read16(bytes, at + 4) != kCertificateRevision ||
          Read16(bytes, at + 6) != kPkcsSignedData) {
        return NotVerified("its certificate table holds an entry of revision " +
                           std::to_string(Read16(bytes, at + 4)) + ", type " +
                           std::to_string(Read16(bytes, at + 6)) +
                           ", not an Authenticode signature");
      }
      signature = bytes.subspan(at + 8, length - 8);
    }
    at = next;
  }
  if (entries != 1) {
    return NotVerified("its certificate table holds " + std::to_string(entries) +
                       " entries; the tool verifies a file with one signature");
  }
  // The PKCS#7 element fills the entry, but for padding zeros.
  const std::optional<DerElement> outer = ReadDer(signature, 0, signature.size());
  if (!outer || outer->tag != der::kSequence || signature.size() - outer->end >= kTableAlignment ||
      std::any_of(signature.begin() + outer->end, signature.end(),
                  [](uint8_t byte) { return byte != 0; })) {
    return Damaged("the signature in its certificate table is not one DER element");
  }
  signature = signature.first(outer->end);
  return std::nullopt;
}

// The digest algorithm and the digest of the image that the signed content holds
// (SpcIndirectDataContent: SEQUENCE { SEQUENCE { OID of PE image data, ... },
// SEQUENCE { SEQUENCE { OID of the algorithm, parameters }, OCTET STRING } }).
std::optional<SignatureVerdict> ReadSignedContent(std::span<const uint8_t> content,
                                                  const DigestAlgorithm*& algorithm,
                                                  std::span<const uint8_t>& digest) {
  const SignatureVerdict unreadable = Damaged("its signed content is not an Authenticode one");
  const std::optional<DerElement> outer = ReadDer(content, 0, content.size());
  if (!outer || outer->tag != der::kSequence || outer->end != content.size()) {
    return unreadable;
  }
  const std::optional<DerElement> data = ReadDer(content, outer->contents, *outer, der::kSequence);
  const std::optional<DerElement> dataType =
      data ? ReadDer(content, data->contents, *data, der::kOid) : std::nullopt;
  const std::optional<DerElement> info =
      data ? ReadDer(content, data->end, *outer, der::kSequence) : std::nullopt;
  if (!dataType || !info || info->end != outer->end) {
    return unreadable;
  }
  if (!SameBytes(content, *dataType, kPeImageDataDer, sizeof kPeImageDataDer)) {
    return NotVerified("its signed content is not of a PE image");
  }
  const std::optional<DerElement> algorithmId =
      ReadDer(content, info->contents, *info, der::kSequence);
  const std::optional<DerElement> oid =
      algorithmId ? ReadDer(content, algorithmId->contents, *algorithmId, der::kOid) : std::nullopt;
  const std::optional<DerElement> octets =
      algorithmId ? ReadDer(content, algorithmId->end, *info, der::kOctetString) : std::nullopt;
  if (!oid || !octets || octets->end != info->end) {
    return unreadable;
  }
  if (oid->end != algorithmId->end) {
    const std::optional<DerElement> parameters =
        ReadDer(content, oid->end, *algorithmId, der::kNull);
    if (!parameters || parameters->end != algorithmId->end ||
        parameters->contents != parameters->end) {
      return unreadable;
    }
  }
  algorithm = AlgorithmOfDer(content, *oid);
  if (algorithm == nullptr) {
    return NotVerified("its signed content names a digest algorithm the tool does not know");
  }
  digest = content.subspan(octets->contents, octets->end - octets->contents);
  if (digest.size() != algorithm->digestSize) {
    return unreadable;
  }
  return std::nullopt;
}

void CloseMessage(HCRYPTMSG message) { CryptMsgClose(message); }
void CloseStore(HCERTSTORE store) { CertCloseStore(store, 0); }
void FreeCertificate(PCCERT_CONTEXT certificate) { CertFreeCertificateContext(certificate); }
using Message = zrk_common::UniqueOwner<HCRYPTMSG, CloseMessage>;
using Store = zrk_common::UniqueOwner<HCERTSTORE, CloseStore>;
using Certificate = zrk_common::UniqueOwner<PCCERT_CONTEXT, FreeCertificate>;

std::vector<uint8_t> MessageParam(HCRYPTMSG message, DWORD param) {
  DWORD size = 0;
  if (!CryptMsgGetParam(message, param, 0, nullptr, &size) || size == 0 || size > (1u << 24)) {
    return {};
  }
  std::vector<uint8_t> data(size);
  if (!CryptMsgGetParam(message, param, 0, data.data(), &size)) {
    return {};
  }
  data.resize(size);
  return data;
}

std::string SubjectName(PCCERT_CONTEXT certificate, DWORD flags = 0) {
  char name[256] = "";
  CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name, sizeof name);
  return name[0] != 0 ? name : "(a certificate without a name)";
}

const CRYPT_ATTRIBUTE* FindAttribute(const CRYPT_ATTRIBUTES& attributes, const char* oid,
                                     size_t& count) {
  const CRYPT_ATTRIBUTE* found = nullptr;
  count = 0;
  for (DWORD i = 0; i < attributes.cAttr; ++i) {
    if (std::strcmp(attributes.rgAttr[i].pszObjId, oid) == 0) {
      found = &attributes.rgAttr[i];
      ++count;
    }
  }
  return found;
}

// The one DER value of a signed attribute that must appear once, with the tag; empty otherwise.
std::span<const uint8_t> SingleAttributeValue(const CRYPT_ATTRIBUTES& attributes, const char* oid,
                                              uint8_t tag) {
  size_t count = 0;
  const CRYPT_ATTRIBUTE* attribute = FindAttribute(attributes, oid, count);
  if (count != 1 || attribute->cValue != 1) {
    return {};
  }
  const std::span<const uint8_t> value(attribute->rgValue[0].pbData, attribute->rgValue[0].cbData);
  const std::optional<DerElement> element = ReadDer(value, 0, value.size());
  if (!element || element->tag != tag || element->end != value.size()) {
    return {};
  }
  return value.subspan(element->contents);
}

// The signer's certificate checked against its issuer's key, up to a self-signed certificate,
// the issuers taken from the signature and then from this system's stores. `issuer`: the words
// for the line ("self-signed", or whom it was issued by).
std::optional<SignatureVerdict> CheckCertificateChain(PCCERT_CONTEXT signer, HCERTSTORE carried,
                                                      std::string& issuer) {
  const Store systemCa(CertOpenSystemStoreA(0, "CA"));
  const Store systemRoot(CertOpenSystemStoreA(0, "ROOT"));
  Certificate current(CertDuplicateCertificateContext(signer));
  for (int depth = 0; depth < kMaxChainLength; ++depth) {
    const CERT_INFO& info = *current.Get()->pCertInfo;
    const bool selfIssued =
        CertCompareCertificateName(kEncoding, const_cast<PCERT_NAME_BLOB>(&info.Issuer),
                                   const_cast<PCERT_NAME_BLOB>(&info.Subject));
    std::optional<Certificate> next;
    bool foundName = false;
    for (HCERTSTORE store : {carried, systemCa.Get(), systemRoot.Get()}) {
      if (selfIssued || next || store == nullptr) {
        continue;
      }
      PCCERT_CONTEXT candidate = nullptr;
      while (!next &&
             (candidate = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_NAME,
                                                     &info.Issuer, candidate)) != nullptr) {
        foundName = true;
        if (CryptVerifyCertificateSignatureEx(0, kEncoding, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                              const_cast<CERT_CONTEXT*>(current.Get()),
                                              CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                              const_cast<CERT_CONTEXT*>(candidate), 0, nullptr)) {
          next.emplace(CertDuplicateCertificateContext(candidate));
        }
      }
      if (candidate != nullptr) {
        CertFreeCertificateContext(candidate);
      }
    }
    const std::string name = SubjectName(current.Get());
    if (selfIssued) {
      // The signer's own certificate must be as it was made. An issuer's self-signed
      // certificate proves nothing by its own signature: its key verified the one below.
      if (depth == 0 &&
          !CryptVerifyCertificateSignatureEx(
              0, kEncoding, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
              const_cast<CERT_CONTEXT*>(current.Get()), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
              const_cast<CERT_CONTEXT*>(current.Get()), 0, nullptr)) {
        return Damaged("the certificate \"" + name +
                       "\" does not verify with its own key (it was changed after it was made)");
      }
      if (depth == 0) {
        issuer = "a self-signed certificate";
      }
      return std::nullopt;
    }
    if (depth == 0) {
      issuer = "issued by \"" + SubjectName(current.Get(), CERT_NAME_ISSUER_FLAG) + "\"";
    }
    if (!next) {
      if (foundName) {
        return Damaged("the certificate \"" + name +
                       "\" does not verify with its issuer's key (it was changed after it was "
                       "issued)");
      }
      return NotVerified("the certificate \"" + name + "\" was issued by \"" +
                         SubjectName(current.Get(), CERT_NAME_ISSUER_FLAG) +
                         "\", whose certificate is neither in the signature nor in this system's "
                         "certificate stores");
    }
    current = std::move(*next);
  }
  return NotVerified("its certificate chain is longer than " + std::to_string(kMaxChainLength));
}

void FreeLibraryOf(HMODULE module) { FreeLibrary(module); }
using Library = zrk_common::UniqueOwner<HMODULE, FreeLibraryOf>;

// On Windows: whether Windows trusts the signature (its certificate chain up to a trusted root).
// Wine's WinVerifyTrust does not judge chains as Windows does, so it is not asked there. Loaded
// from the system folder when needed: the tool links nothing it uses only on Windows.
std::string WindowsTrust(const std::string& path) {
  char folder[MAX_PATH];
  const UINT folderLength = GetSystemDirectoryA(folder, sizeof folder);
  if (UnderWine() || folderLength == 0 || folderLength >= sizeof folder) {
    return "";
  }
  const Library wintrust(LoadLibraryA((std::string(folder) + "\\wintrust.dll").c_str()));
  using VerifyTrust = LONG(WINAPI*)(HWND, GUID*, LPVOID);
  const auto verify = wintrust ? reinterpret_cast<VerifyTrust>(reinterpret_cast<void (*)()>(
                                     GetProcAddress(wintrust.Get(), "WinVerifyTrust")))
                               : nullptr;
  std::wstring widePath(path.size() + 1, L'\0');
  const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, widePath.data(),
                                         static_cast<int>(widePath.size()));
  if (verify == nullptr || length <= 0) {
    return "";
  }
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = widePath.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return status == 0 ? "Windows trusts that certificate (WinVerifyTrust)"
                     : std::string("Windows does not trust that certificate (WinVerifyTrust: ") +
                           code + ")";
}

}  // namespace

SignatureVerdict VerifyAuthenticode(std::span<const uint8_t> bytes, const std::string& path) {
  ImageLayout layout;
  if (std::optional<SignatureVerdict> verdict = ReadLayout(bytes, layout)) {
    return *verdict;
  }
  if (!layout.hasDirectory || (layout.tableAt == 0 && layout.tableSize == 0)) {
    return {};
  }
  std::span<const uint8_t> signature;
  if (std::optional<SignatureVerdict> verdict = ReadCertificateTable(bytes, layout, signature)) {
    return *verdict;
  }

  // The PKCS#7 message, decoded by Windows: one signer, of Authenticode's content.
  const Message message(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
  if (!message || !CryptMsgUpdate(message.Get(), signature.data(),
                                  static_cast<DWORD>(signature.size()), TRUE)) {
    return Damaged("its signature cannot be decoded");
  }
  DWORD type = 0;
  DWORD size = sizeof type;
  if (!CryptMsgGetParam(message.Get(), CMSG_TYPE_PARAM, 0, &type, &size) || type != CMSG_SIGNED) {
    return Damaged("its signature is not a signed message");
  }
  const std::vector<uint8_t> contentType =
      MessageParam(message.Get(), CMSG_INNER_CONTENT_TYPE_PARAM);
  if (contentType.empty() ||
      std::strcmp(reinterpret_cast<const char*>(contentType.data()), kIndirectDataOid) != 0) {
    return NotVerified("its signed content is not of the type Authenticode signs");
  }
  DWORD signers = 0;
  size = sizeof signers;
  if (!CryptMsgGetParam(message.Get(), CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size) ||
      signers != 1) {
    return NotVerified("its signature has " + std::to_string(signers) +
                       " signers; the tool verifies a signature with one");
  }

  // 1. The image against the digest in the signed content.
  const std::vector<uint8_t> content = MessageParam(message.Get(), CMSG_CONTENT_PARAM);
  const DigestAlgorithm* imageAlgorithm = nullptr;
  std::span<const uint8_t> signedImageDigest;
  if (std::optional<SignatureVerdict> verdict =
          ReadSignedContent(content, imageAlgorithm, signedImageDigest)) {
    return *verdict;
  }
  std::vector<uint8_t> imageDigest;
  if (std::optional<SignatureVerdict> verdict =
          ImageDigest(bytes, layout, *imageAlgorithm, imageDigest)) {
    return *verdict;
  }
  if (!std::equal(imageDigest.begin(), imageDigest.end(), signedImageDigest.begin(),
                  signedImageDigest.end())) {
    return Damaged(
        "it was changed after it was signed (its contents do not give the digest its "
        "signature holds)");
  }

  // 2. The signed content against the digest in the signed attributes: PKCS#7 digests the
  // content's DER contents, without its own tag and length.
  const std::vector<uint8_t> signerInfoBytes = MessageParam(message.Get(), CMSG_SIGNER_INFO_PARAM);
  if (signerInfoBytes.size() < sizeof(CMSG_SIGNER_INFO)) {
    return Damaged("its signer cannot be read");
  }
  const auto& signer = *reinterpret_cast<const CMSG_SIGNER_INFO*>(signerInfoBytes.data());
  const DigestAlgorithm* signerAlgorithm = AlgorithmOfOid(signer.HashAlgorithm.pszObjId);
  if (signerAlgorithm == nullptr) {
    return NotVerified("its signer uses a digest algorithm the tool does not know");
  }
  const std::span<const uint8_t> signedContentType =
      SingleAttributeValue(signer.AuthAttrs, szOID_RSA_contentType, der::kOid);
  if (signedContentType.size() != sizeof kIndirectDataDer ||
      !std::equal(signedContentType.begin(), signedContentType.end(), kIndirectDataDer)) {
    return Damaged("its signed attributes do not name Authenticode's content type once");
  }
  const std::span<const uint8_t> messageDigest =
      SingleAttributeValue(signer.AuthAttrs, szOID_RSA_messageDigest, der::kOctetString);
  if (messageDigest.empty()) {
    return Damaged("its signed attributes do not hold one message digest");
  }
  const std::optional<DerElement> contentElement =
      ReadDer(std::span<const uint8_t>(content), 0, content.size());
  const std::vector<uint8_t> contentDigest =
      Digest(signerAlgorithm->cng, {{content.data() + contentElement->contents,
                                     contentElement->end - contentElement->contents}});
  if (contentDigest.empty()) {
    return NotVerified("this Windows offers no provider for the digest its signer uses");
  }
  if (!std::equal(contentDigest.begin(), contentDigest.end(), messageDigest.begin(),
                  messageDigest.end())) {
    return Damaged(
        "its signed content was changed after it was signed (it does not give the "
        "digest its signed attributes hold)");
  }
  size_t nested = 0;
  FindAttribute(signer.UnauthAttrs, kNestedSignatureOid, nested);
  if (nested > 0) {
    return NotVerified(
        "it holds a second signature nested in the first; the tool verifies a "
        "file with one signature");
  }
  bool timeStamped = false;
  for (const char* oid : kTimeStampOids) {
    size_t count = 0;
    FindAttribute(signer.UnauthAttrs, oid, count);
    timeStamped = timeStamped || count > 0;
  }

  // 3. The signature over the signed attributes, with the key of the signer's certificate.
  const Store carried(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message.Get()));
  const std::vector<uint8_t> signerId = MessageParam(message.Get(), CMSG_SIGNER_CERT_INFO_PARAM);
  Certificate certificate;
  if (carried && signerId.size() >= sizeof(CERT_INFO)) {
    certificate.Reset(CertGetSubjectCertificateFromStore(
        carried.Get(), kEncoding,
        reinterpret_cast<PCERT_INFO>(const_cast<uint8_t*>(signerId.data()))));
  }
  if (!certificate) {
    return NotVerified("the signer's certificate is not in the signature");
  }
  const std::string name = SubjectName(certificate.Get());
  if (!CryptMsgControl(message.Get(), 0, CMSG_CTRL_VERIFY_SIGNATURE,
                       certificate.Get()->pCertInfo)) {
    return Damaged("its signature does not verify with the key of the certificate \"" + name +
                   "\" it names (the signature or its signed attributes were changed)");
  }

  // 4. The certificate against its issuer's key.
  std::string issuer;
  if (std::optional<SignatureVerdict> verdict =
          CheckCertificateChain(certificate.Get(), carried.Get(), issuer)) {
    return *verdict;
  }
  std::string trust = WindowsTrust(path);
  if (trust.empty()) {
    trust = "whether to trust that certificate is not checked";
  }
  return {SignatureVerdict::Kind::Verified,
          "signed by \"" + name + "\" (" + issuer +
              "): unchanged since the holder of that certificate's key signed it; " + trust +
              (timeStamped ? "; its time stamp is not checked" : "")};
}

}  // namespace hosttool
