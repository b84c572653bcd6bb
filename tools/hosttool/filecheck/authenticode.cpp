// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "authenticode.h"

#include <windows.h>
// Order matters: the crypto headers need the base types of windows.h.
#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "der_reader.h"
#include "windows_text.h"
#include "zrk_common/text.h"
#include "zrk_common/unique_owner.h"

namespace hosttool {
namespace {

// Checks the signature inside a 32-bit PE image and words the outcome as an Integrity: the first
// string describes a signature that holds, the second a problem, and both stay empty for a file
// without a certificate table. VerifyAuthenticode links the evidence in order: the file's bytes to
// the digest in the signed content, that content to the digest in the signed attributes, those
// attributes to the signer's key, and the signer's certificate to its issuers. The checking
// helpers return a verdict to stop with, or nothing to carry on. Many spans are views into buffers
// that must outlive them.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr uint16_t kCertificateRevision = 0x0200;  // WIN_CERT_REVISION_2_0
constexpr uint16_t kPkcsSignedData = 2;            // WIN_CERT_TYPE_PKCS_SIGNED_DATA
constexpr size_t kTableAlignment = 8;              // each WIN_CERTIFICATE starts on 8 bytes
// Bounds the walk from issuer to issuer, which also ends one that goes round in a circle.
constexpr int kMaxChainLength = 8;

// The header of a WIN_CERTIFICATE, the entry of the certificate table.
struct CertificateEntry {
  // The three fields take 8 bytes, and the length counts them too: that is why the signature
  // starts 8 bytes into an entry and a length below 8 is refused.
  uint32_t length;
  uint16_t revision;
  uint16_t type;
};

// Object identifiers, dotted as Windows' decoder gives them (and DerOidText the ones the tool
// reads itself).
constexpr char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";  // SpcIndirectDataContent
constexpr char kPeImageDataOid[] = "1.3.6.1.4.1.311.2.1.15";
constexpr char kNestedSignatureOid[] = "1.3.6.1.4.1.311.2.4.1";
// One of these among the unsigned attributes changes the wording of a good verdict, not the
// verdict itself.
constexpr char kTimeStampOids[][24] = {"1.2.840.113549.1.9.6", "1.3.6.1.4.1.311.3.3.1"};

struct DigestAlgorithm {
  std::string_view oid;
  LPCWSTR cng;
  // The size the digest in the signed content must have, checked before the two digests are
  // compared.
  size_t digestSize;
};

constexpr DigestAlgorithm kDigestAlgorithms[] = {
    {"1.3.14.3.2.26", BCRYPT_SHA1_ALGORITHM, 20},
    {"2.16.840.1.101.3.4.2.1", BCRYPT_SHA256_ALGORITHM, 32},
    {"2.16.840.1.101.3.4.2.2", BCRYPT_SHA384_ALGORITHM, 48},
    {"2.16.840.1.101.3.4.2.3", BCRYPT_SHA512_ALGORITHM, 64},
};

// Returns nullptr for an algorithm outside the table, which the callers report as not verified
// rather than as damage.
const DigestAlgorithm* AlgorithmOf(std::string_view oid) {
  const DigestAlgorithm* found = std::ranges::find(kDigestAlgorithms, oid, &DigestAlgorithm::oid);
  return found == std::end(kDigestAlgorithms) ? nullptr : found;
}

// True for an empty range, so an entry that needs no padding passes.
bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0; });
}

// For evidence that contradicts itself or cannot be read as a signature. What the tool has no
// means to judge goes to NotVerified instead, so that an unusual file is not called damaged.
Integrity Damaged(const std::string& why) { return {"", "damaged file: " + why}; }

Integrity NotVerified(const std::string& why) { return {"", "signature not verified: " + why}; }

// What the signed content holds (SpcIndirectDataContent: SEQUENCE { SEQUENCE { OID of PE image
// data, ... }, SEQUENCE { SEQUENCE { OID of the algorithm, parameters }, OCTET STRING } }).
struct SignedContent {
  // Null until ReadSignedContent has succeeded; CheckImageDigest uses it without a test, so the
  // order of the two calls matters.
  const DigestAlgorithm* algorithm = nullptr;
  // This span and the next are views into the buffer given to ReadSignedContent, which has to stay
  // alive as long as they are used.
  std::span<const uint8_t> imageDigest;
  std::span<const uint8_t> contents;  // what the message digest covers: without tag and length
};

// The digest as Authenticode defines it: the headers without the checksum and the certificate
// table's entry, the sections in file order, then what follows them up to the certificate table.
// The sections must follow the headers and one another without a gap: bytes between them would
// be covered by no digest. It must be the one the signed content holds.
std::optional<Integrity> CheckImageDigest(std::span<const uint8_t> bytes,
                                          const PeDigestLayout& layout,
                                          const SignedContent& signedContent) {
  // The 4 bytes of the checksum and the 8 of the table's entry are left out because signing itself
  // changes them. With the checksum at 216, the entry at 280 and headers of 1024 bytes, the ranges
  // are 0 to 216, 220 to 280 and 288 to 1024. The spans check no bounds, so the layout must
  // already lie within the file, with these offsets in ascending order.
  std::vector<std::span<const uint8_t>> ranges = {
      bytes.first(layout.checksumAt),
      bytes.subspan(layout.checksumAt + 4, layout.certificateEntryAt - layout.checksumAt - 4),
      bytes.subspan(layout.certificateEntryAt + 8,
                    layout.headersEnd - layout.certificateEntryAt - 8)};
  size_t hashed = layout.headersEnd;
  // hashed is the end of what is covered so far. After headers of 1024 bytes the first section
  // must start at 1024; if it holds 512 bytes, the next must start at 1536. A section out of file
  // order fails here as well as a gap.
  for (const auto& [at, size] : layout.sections) {
    if (at != hashed) {
      return NotVerified(
          "its sections do not follow its headers and one another without a gap, "
          "so a digest of them would not cover the whole file");
    }
    ranges.push_back(bytes.subspan(at, size));
    hashed += size;
  }
  // Has to come before the subtraction below, which would wrap to a huge size if the table began
  // inside the sections.
  if (hashed > layout.tableAt) {
    return Damaged("its certificate table overlaps its headers or sections");
  }
  // Data appended after the last section is digested too, so a change to it is noticed.
  ranges.push_back(bytes.subspan(hashed, layout.tableAt - hashed));
  const std::vector<uint8_t> digest = Digest(signedContent.algorithm->cng, ranges);
  if (digest.empty()) {
    return NotVerified("this Windows offers no provider for the digest it uses");
  }
  // The comparison covers the lengths as well as the bytes.
  if (!std::ranges::equal(digest, signedContent.imageDigest)) {
    return Damaged(
        "it was changed after it was signed (its contents do not give the digest its "
        "signature holds)");
  }
  return std::nullopt;
}

// The certificate table: the last thing in the file, one WIN_CERTIFICATE holding a PKCS#7
// signature, padded with zeros to 8 bytes. `signature`: where the PKCS#7 bytes lie.
std::optional<Integrity> ReadCertificateTable(std::span<const uint8_t> bytes,
                                              const PeDigestLayout& layout,
                                              std::span<const uint8_t>& signature) {
  // Added in 64 bits, so that a large offset plus a large size cannot wrap to a small sum that
  // seems to fit.
  const uint64_t end = uint64_t{layout.tableAt} + layout.tableSize;
  // An offset of 0 with a size is refused here; the caller has already let through the file where
  // both are 0. 8 bytes is the least that holds an entry's header.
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
    const std::optional<CertificateEntry> entry = ReadBytes<CertificateEntry>(bytes, at);
    if (!entry) {
      return Damaged("its certificate table ends inside an entry's header");
    }
    const uint32_t length = entry->length;
    // The lower bound makes each pass move forward, and the upper one keeps the spans below inside
    // the table.
    if (length < 8 || length > end - at) {
      return Damaged(entries == 0
                         ? "its certificate table's entry gives a length of " +
                               std::to_string(length) + " bytes; the table holds " +
                               std::to_string(layout.tableSize)
                         : "its certificate table's entries do not add up to its size of " +
                               std::to_string(layout.tableSize) + " bytes (" +
                               std::to_string(end - at) + " bytes after an entry are no entry)");
    }
    // Rounds the entry's end up to 8 bytes: an entry at 4096 of length 1309 ends at 5405, so the
    // next starts at 5408 after 3 bytes of padding. The minimum keeps a last entry without padding
    // from reaching past the table.
    const size_t next = std::min<uint64_t>(
        end, (uint64_t{at} + length + kTableAlignment - 1) / kTableAlignment * kTableAlignment);
    // The image digest stops where the table begins, so no digest covers these bytes; requiring
    // zeros is what makes a change in them visible.
    if (!AllZero(bytes.subspan(at + length, next - at - length))) {
      return Damaged("the padding after an entry of its certificate table is not zeros");
    }
    // The first entry alone is examined for its kind. Further ones are walked and counted, so a
    // table whose lengths do not add up is reported as damaged before the number of entries is
    // judged.
    if (++entries == 1) {
      if (entry->revision != kCertificateRevision || entry->type != kPkcsSignedData) {
        return NotVerified("its certificate table holds an entry of revision " +
                           std::to_string(entry->revision) + ", type " +
                           std::to_string(entry->type) + ", not an Authenticode signature");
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
  const std::optional<DerElement> outer = ReadDer(signature);
  // An entry's length may include its padding, so up to 7 bytes may follow the element, all zeros.
  if (!outer || outer->tag != der::kSequence || signature.size() - outer->end >= kTableAlignment ||
      !AllZero(signature.subspan(outer->end))) {
    return Damaged("the signature in its certificate table is not one DER element");
  }
  // Drops that padding, so the decoder is given exactly one element.
  signature = signature.first(outer->end);
  return std::nullopt;
}

// Goes through the nested elements in their fixed order and refuses leftovers at each level. It
// fills the caller's structure step by step, so its fields mean something only when nothing is
// returned.
std::optional<Integrity> ReadSignedContent(std::span<const uint8_t> content, SignedContent& read) {
  const Integrity unreadable = Damaged("its signed content is not an Authenticode one");
  const std::optional<DerElement> outer = ReadWholeDer(content, der::kSequence);
  if (!outer) {
    return unreadable;
  }
  DerChildren parts(*outer);
  const std::optional<DerElement> data = parts.Next(der::kSequence);
  const std::optional<DerElement> info = parts.Next(der::kSequence);
  const std::optional<DerElement> dataType =
      data ? DerChildren(*data).Next(der::kOid) : std::nullopt;
  if (!dataType || !parts.AtEnd()) {
    return unreadable;
  }
  if (DerOidText(dataType->contents) != kPeImageDataOid) {
    return NotVerified("its signed content is not of a PE image");
  }
  DerChildren infoParts(*info);
  const std::optional<DerElement> algorithmId = infoParts.Next(der::kSequence);
  const std::optional<DerElement> octets = infoParts.Next(der::kOctetString);
  if (!algorithmId || !infoParts.AtEnd()) {
    return unreadable;
  }
  // The algorithm and its parameters: none, or an empty NULL.
  DerChildren algorithmParts(*algorithmId);
  const std::optional<DerElement> oid = algorithmParts.Next(der::kOid);
  // Reading past the end is avoided when there are no parameters, which is allowed; something
  // other than a NULL in their place leaves the parts unfinished and is refused below.
  const std::optional<DerElement> parameters =
      algorithmParts.AtEnd() ? std::nullopt : algorithmParts.Next(der::kNull);
  if (!oid || !algorithmParts.AtEnd() || (parameters && !parameters->contents.empty())) {
    return unreadable;
  }
  read.algorithm = AlgorithmOf(DerOidText(oid->contents));
  if (read.algorithm == nullptr) {
    return NotVerified("its signed content names a digest algorithm the tool does not know");
  }
  read.imageDigest = octets->contents;
  // A SHA-256 digest must have 32 bytes, for example; another length means the content contradicts
  // the algorithm it names.
  if (read.imageDigest.size() != read.algorithm->digestSize) {
    return unreadable;
  }
  // Kept for the second check, where the digest in the signed attributes is compared with one of
  // exactly these bytes.
  read.contents = outer->contents;
  return std::nullopt;
}

// The owner types take a function of one argument, so this and the similar functions below supply
// the flags and drop the results.
void CloseProvider(BCRYPT_ALG_HANDLE provider) { BCryptCloseAlgorithmProvider(provider, 0); }
void DestroyHash(BCRYPT_HASH_HANDLE hash) { BCryptDestroyHash(hash); }
using Provider = zrk_common::UniqueOwner<BCRYPT_ALG_HANDLE, CloseProvider>;
using Hash = zrk_common::UniqueOwner<BCRYPT_HASH_HANDLE, DestroyHash>;

void CloseMessage(HCRYPTMSG message) { CryptMsgClose(message); }
void CloseStore(HCERTSTORE store) { CertCloseStore(store, 0); }
void FreeCertificate(PCCERT_CONTEXT certificate) { CertFreeCertificateContext(certificate); }
using Message = zrk_common::UniqueOwner<HCRYPTMSG, CloseMessage>;
using Store = zrk_common::UniqueOwner<HCERTSTORE, CloseStore>;
using Certificate = zrk_common::UniqueOwner<PCCERT_CONTEXT, FreeCertificate>;

// Asks for the size first and then for the data. An empty result stands for a missing parameter, a
// failure or a size above 16 MiB (1 << 24), so callers test for emptiness or for a minimum size.
std::vector<uint8_t> MessageParam(HCRYPTMSG message, DWORD param) {
  DWORD size = 0;
  if (!CryptMsgGetParam(message, param, 0, nullptr, &size) || size == 0 || size > (1u << 24)) {
    return {};
  }
  std::vector<uint8_t> data(size);
  if (!CryptMsgGetParam(message, param, 0, data.data(), &size)) {
    return {};
  }
  // The second call may report fewer bytes than the first announced.
  data.resize(size);
  return data;
}

// A number the message gives; 0 when it gives none.
DWORD MessageWord(HCRYPTMSG message, DWORD param) {
  // Zero is an adequate failure value for both uses: it is neither the signed message type nor a
  // count of one signer.
  DWORD value = 0;
  DWORD size = sizeof value;
  return CryptMsgGetParam(message, param, 0, &value, &size) ? value : 0;
}

// Gives the subject's name by default and the issuer's with CERT_NAME_ISSUER_FLAG. The name is for
// messages; no check compares it.
std::string SubjectName(PCCERT_CONTEXT certificate, DWORD flags = 0) {
  char name[256] = "";
  CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name, sizeof name);
  return name[0] != 0 ? name : "(a certificate without a name)";
}

// Compares the identifiers as dotted text; a set without attributes counts 0.
size_t CountAttributes(const CRYPT_ATTRIBUTES& attributes, const char* oid) {
  return std::ranges::count_if(
      std::span(attributes.rgAttr, attributes.cAttr),
      [&](const CRYPT_ATTRIBUTE& found) { return std::strcmp(found.pszObjId, oid) == 0; });
}

// The one DER value of a signed attribute that must appear once, with the tag; empty otherwise.
std::span<const uint8_t> SingleAttributeValue(const CRYPT_ATTRIBUTES& attributes, const char* oid,
                                              uint8_t tag) {
  const CRYPT_ATTRIBUTE* attribute = std::find_if(
      attributes.rgAttr, attributes.rgAttr + attributes.cAttr,
      [&](const CRYPT_ATTRIBUTE& found) { return std::strcmp(found.pszObjId, oid) == 0; });
  // The count is tested first because the search gives the end pointer when nothing matches, and
  // that must not be read. A repeated attribute is refused, since it would be unclear which value
  // counts.
  if (CountAttributes(attributes, oid) != 1 || attribute->cValue != 1) {
    return {};
  }
  const std::span<const uint8_t> value(attribute->rgValue[0].pbData, attribute->rgValue[0].cbData);
  // The element must fill the whole value. The result is a view into the signer's data, not a
  // copy.
  const std::optional<DerElement> element = ReadWholeDer(value, tag);
  return element ? element->contents : std::span<const uint8_t>();
}

// Whether the certificate's signature verifies with the key of `issuer`.
bool SignedWithKeyOf(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer) {
  // Tests the signature alone; the dates and the permitted uses of the certificates play no part
  // in it.
  return CryptVerifyCertificateSignatureEx(
      0, kEncoding, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT, const_cast<CERT_CONTEXT*>(certificate),
      CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, const_cast<CERT_CONTEXT*>(issuer), 0, nullptr);
}

// The certificate of the issuer of `certificate` whose key its signature verifies with, from the
// stores in turn; `named`: set when a store holds a certificate of the issuer's name.
std::optional<Certificate> FindIssuer(PCCERT_CONTEXT certificate,
                                      std::initializer_list<HCERTSTORE> stores, bool& named) {
  // The order of the list decides which store is preferred. A store that could not be opened is
  // null and is passed over.
  for (HCERTSTORE store : stores) {
    PCCERT_CONTEXT candidate = nullptr;
    // Windows frees the candidate handed back to the search, so a rejected one needs no release
    // here, and releasing it would free it twice. The search goes on after a mismatch, since
    // several certificates can share a name but have different keys.
    while (store != nullptr && (candidate = CertFindCertificateInStore(
                                    store, kEncoding, 0, CERT_FIND_SUBJECT_NAME,
                                    &certificate->pCertInfo->Issuer, candidate)) != nullptr) {
      // Lets the caller tell an issuer that is present but whose key does not match from one that
      // was not found.
      named = true;
      if (SignedWithKeyOf(certificate, candidate)) {
        return Certificate(candidate);  // the search's reference, now the owner's
      }
    }
  }
  return std::nullopt;
}

// The signer's certificate checked against its issuer's key, up to a self-signed certificate,
// the issuers taken from the signature and then from this system's stores. `issuer`: the words
// for the line ("self-signed", or whom it was issued by).
std::optional<Integrity> CheckCertificateChain(PCCERT_CONTEXT signer, HCERTSTORE carried,
                                               std::string& issuer) {
  // A store that fails to open does not stop the check; it leaves fewer places to look for an
  // issuer.
  const Store systemCa(CertOpenSystemStoreA(0, "CA"));
  const Store systemRoot(CertOpenSystemStoreA(0, "ROOT"));
  // A reference of its own, so that replacing current further down does not release the caller's
  // certificate.
  Certificate current(CertDuplicateCertificateContext(signer));
  // Each pass looks at one certificate, the signer's being the first, so a chain of 8 including
  // the self-signed one still passes.
  for (int depth = 0; depth < kMaxChainLength; ++depth) {
    const CERT_INFO& info = *current->pCertInfo;
    const std::string name = SubjectName(current.Get());
    // Equal issuer and subject names mark the top of the chain.
    if (CertCompareCertificateName(kEncoding, const_cast<PCERT_NAME_BLOB>(&info.Issuer),
                                   const_cast<PCERT_NAME_BLOB>(&info.Subject))) {
      // The signer's own certificate must be as it was made. An issuer's self-signed
      // certificate proves nothing by its own signature: its key verified the one below.
      if (depth == 0 && !SignedWithKeyOf(current.Get(), current.Get())) {
        return Damaged("the certificate \"" + name +
                       "\" does not verify with its own key (it was changed after it was made)");
      }
      if (depth == 0) {
        issuer = "a self-signed certificate";
      }
      // The chain may end at a self-signed certificate from the signature itself. That shows the
      // certificates fit together; whether to trust them is left to WindowsTrust.
      return std::nullopt;
    }
    const std::string issuerName = SubjectName(current.Get(), CERT_NAME_ISSUER_FLAG);
    if (depth == 0) {
      issuer = "issued by \"" + issuerName + "\"";
    }
    bool named = false;
    std::optional<Certificate> next =
        FindIssuer(current.Get(), {carried, systemCa.Get(), systemRoot.Get()}, named);
    // An issuer of the right name with no matching key counts as damage, while a missing issuer,
    // handled next, leaves the question open.
    if (!next && named) {
      return Damaged("the certificate \"" + name +
                     "\" does not verify with its issuer's key (it was changed after it was "
                     "issued)");
    }
    if (!next) {
      return NotVerified("the certificate \"" + name + "\" was issued by \"" + issuerName +
                         "\", whose certificate is neither in the signature nor in this system's "
                         "certificate stores");
    }
    // Releases the certificate just checked, so info must not be used after this; the names were
    // copied into strings.
    current = std::move(*next);
  }
  return NotVerified("its certificate chain is longer than " + std::to_string(kMaxChainLength));
}

void FreeLibraryOf(HMODULE module) { FreeLibrary(module); }
using Library = zrk_common::UniqueOwner<HMODULE, FreeLibraryOf>;

// On Windows: whether it trusts the signature (its chain up to a trusted root); not asked of
// Wine, whose WinVerifyTrust does not judge chains as Windows does. Loaded from the system folder
// when needed: the tool links nothing it uses only on Windows.
std::string WindowsTrust(const std::string& path) {
  const std::string notChecked = "whether to trust that certificate is not checked";
  char folder[MAX_PATH];
  const UINT folderLength = GetSystemDirectoryA(folder, sizeof folder);
  // When the buffer is too small, Windows returns the size it needs, so a length that reaches the
  // buffer's size means there is no usable path.
  if (UnderWine() || folderLength == 0 || folderLength >= sizeof folder) {
    return notChecked;
  }
  // The full path keeps the loader from searching other folders for a library of this name.
  const Library wintrust(LoadLibraryA((std::string(folder) + "\\wintrust.dll").c_str()));
  using VerifyTrust = LONG(WINAPI*)(HWND, GUID*, LPVOID);
  const auto verify = wintrust ? reinterpret_cast<VerifyTrust>(reinterpret_cast<void (*)()>(
                                     GetProcAddress(wintrust.Get(), "WinVerifyTrust")))
                               : nullptr;
  // One place more than the path's bytes, for the terminator, which the length of -1 makes Windows
  // convert as well.
  std::wstring widePath(path.size() + 1, L'\0');
  const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, widePath.data(),
                                         static_cast<int>(widePath.size()));
  if (verify == nullptr || length <= 0) {
    return notChecked;
  }
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = widePath.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  // No dialog may appear, and the next line leaves revocation out of the question.
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  // Verifying with this action keeps state allocated behind data, which the second call, with the
  // close action and the same structure, releases.
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // The result is taken from this call, since the closing one returns a status of its own. The
  // invalid handle in place of a window says that no user is there to ask.
  const LONG status = verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return status == 0 ? "Windows trusts that certificate (WinVerifyTrust)"
                     : "Windows does not trust that certificate (WinVerifyTrust: " +
                           zrk_common::Hex(static_cast<uint32_t>(status)) + ")";
}

}  // namespace

// Feeds the ranges to one hash in order, so the result is that of their bytes joined together
// without copying them. Any failure gives an empty vector, which no real digest can be.
std::vector<uint8_t> Digest(const wchar_t* algorithm,
                            const std::vector<std::span<const uint8_t>>& ranges) {
  // Declared before the hash so that it is destroyed after it: the hash has to go while its
  // provider is still open.
  Provider provider;
  Hash hash;
  DWORD length = 0;
  ULONG got = 0;
  if (BCryptOpenAlgorithmProvider(provider.Put(), algorithm, nullptr, 0) != 0 ||
      BCryptGetProperty(provider.Get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                        sizeof length, &got, 0) != 0 ||
      BCryptCreateHash(provider.Get(), hash.Put(), nullptr, 0, nullptr, 0, 0) != 0) {
    return {};
  }
  for (const std::span<const uint8_t> range : ranges) {
    if (BCryptHashData(hash.Get(), const_cast<PUCHAR>(range.data()),
                       static_cast<ULONG>(range.size()), 0) != 0) {
      return {};
    }
  }
  std::vector<uint8_t> digest(length);
  if (BCryptFinishHash(hash.Get(), digest.data(), length, 0) != 0) {
    return {};
  }
  return digest;
}

// Each step relies on the ones before it, and the first that fails decides the verdict. The path
// serves the question to Windows at the end; the checks themselves work on the bytes already read.
Integrity VerifyAuthenticode(std::span<const uint8_t> bytes, const PeImage& image,
                             const std::string& path) {
  if (image.machine != IMAGE_FILE_MACHINE_I386 || !image.isPe32) {
    return NotVerified("the tool reads the signature of a 32-bit image only");
  }
  const PeDigestLayout& layout = image.digestLayout;
  // A file without a signature is not a problem, so both strings stay empty.
  if (layout.tableAt == 0 && layout.tableSize == 0) {
    return {};
  }
  std::span<const uint8_t> signature;
  if (std::optional<Integrity> verdict = ReadCertificateTable(bytes, layout, signature)) {
    return *verdict;
  }

  // The PKCS#7 message, decoded by Windows: one signer, of Authenticode's content.
  const Message message(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
  // TRUE marks this as the last piece: the whole signature is passed at once, and the parameters
  // can be read from here on.
  if (!message || !CryptMsgUpdate(message.Get(), signature.data(),
                                  static_cast<DWORD>(signature.size()), TRUE)) {
    return Damaged("its signature cannot be decoded");
  }
  if (MessageWord(message.Get(), CMSG_TYPE_PARAM) != CMSG_SIGNED) {
    return Damaged("its signature is not a signed message");
  }
  const std::vector<uint8_t> contentType =
      MessageParam(message.Get(), CMSG_INNER_CONTENT_TYPE_PARAM);
  // The parameter is a terminated string, so it can be compared as one; the test for emptiness
  // must come first, as there would be nothing to read.
  if (contentType.empty() ||
      std::strcmp(reinterpret_cast<const char*>(contentType.data()), kIndirectDataOid) != 0) {
    return NotVerified("its signed content is not of the type Authenticode signs");
  }
  const DWORD signers = MessageWord(message.Get(), CMSG_SIGNER_COUNT_PARAM);
  // The parameters below are read for the signer at index 0, so a second signer would go
  // unchecked.
  if (signers != 1) {
    return NotVerified("its signature has " + std::to_string(signers) +
                       " signers; the tool verifies a signature with one");
  }

  // 1. The image against the digest in the signed content.
  const std::vector<uint8_t> content = MessageParam(message.Get(), CMSG_CONTENT_PARAM);
  // Its spans point into content, which therefore has to live until the digest of the second check
  // is made.
  SignedContent signedContent;
  if (std::optional<Integrity> verdict = ReadSignedContent(content, signedContent)) {
    return *verdict;
  }
  if (std::optional<Integrity> verdict = CheckImageDigest(bytes, layout, signedContent)) {
    return *verdict;
  }

  // 2. The signed content against the digest in the signed attributes: PKCS#7 digests the
  // content's DER contents, without its own tag and length.
  const std::vector<uint8_t> signerInfoBytes = MessageParam(message.Get(), CMSG_SIGNER_INFO_PARAM);
  // The buffer must hold at least the structure before it is read as one.
  if (signerInfoBytes.size() < sizeof(CMSG_SIGNER_INFO)) {
    return Damaged("its signer cannot be read");
  }
  // The structure's pointers lead into the same buffer, so signerInfoBytes must stay alive and
  // unchanged while signer is in use.
  const auto& signer = *reinterpret_cast<const CMSG_SIGNER_INFO*>(signerInfoBytes.data());
  // The signer's algorithm may differ from the one for the image, for example SHA-256 here and
  // SHA-1 there, so it is looked up separately.
  const DigestAlgorithm* signerAlgorithm =
      signer.HashAlgorithm.pszObjId ? AlgorithmOf(signer.HashAlgorithm.pszObjId) : nullptr;
  if (signerAlgorithm == nullptr) {
    return NotVerified("its signer uses a digest algorithm the tool does not know");
  }
  // The type is stated twice, by the message and by the signed attributes; the latter is the one
  // the signature covers, so the two must agree.
  const std::span<const uint8_t> signedContentType =
      SingleAttributeValue(signer.AuthAttrs, szOID_RSA_contentType, der::kOid);
  if (DerOidText(signedContentType) != kIndirectDataOid) {
    return Damaged("its signed attributes do not name Authenticode's content type once");
  }
  const std::span<const uint8_t> messageDigest =
      SingleAttributeValue(signer.AuthAttrs, szOID_RSA_messageDigest, der::kOctetString);
  // An absent, repeated or wrongly tagged attribute arrives here as an empty span.
  if (messageDigest.empty()) {
    return Damaged("its signed attributes do not hold one message digest");
  }
  const std::vector<uint8_t> contentDigest = Digest(signerAlgorithm->cng, {signedContent.contents});
  if (contentDigest.empty()) {
    return NotVerified("this Windows offers no provider for the digest its signer uses");
  }
  // Ties the content, and through it the image digest, to the attributes whose signature is
  // verified further down.
  if (!std::ranges::equal(contentDigest, messageDigest)) {
    return Damaged(
        "its signed content was changed after it was signed (it does not give the "
        "digest its signed attributes hold)");
  }
  // A nested signature lies in the unsigned attributes, which the outer signature does not cover,
  // so a good verdict on the outer one would say nothing about it.
  if (CountAttributes(signer.UnauthAttrs, kNestedSignatureOid) > 0) {
    return NotVerified(
        "it holds a second signature nested in the first; the tool verifies a "
        "file with one signature");
  }
  const bool timeStamped =
      std::any_of(std::begin(kTimeStampOids), std::end(kTimeStampOids),
                  [&](const char* oid) { return CountAttributes(signer.UnauthAttrs, oid) > 0; });

  // 3. The signature over the signed attributes, with the key of the signer's certificate.
  const Store carried(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message.Get()));
  // Identifies the signer's certificate by issuer and serial number, which is what the lookup in
  // the carried store goes by.
  const std::vector<uint8_t> signerId = MessageParam(message.Get(), CMSG_SIGNER_CERT_INFO_PARAM);
  Certificate certificate;
  if (carried && signerId.size() >= sizeof(CERT_INFO)) {
    // The pointers of this CERT_INFO lead into signerId, so the buffer has to live through the
    // call. A failed lookup leaves the owner empty, which the next test reports.
    certificate.Reset(CertGetSubjectCertificateFromStore(
        carried.Get(), kEncoding,
        reinterpret_cast<PCERT_INFO>(const_cast<uint8_t*>(signerId.data()))));
  }
  if (!certificate) {
    return NotVerified("the signer's certificate is not in the signature");
  }
  const std::string name = SubjectName(certificate.Get());
  // This makes the two digest checks count: until the key verifies the attributes, they show
  // agreement between parts of the file, not who signed it.
  if (!CryptMsgControl(message.Get(), 0, CMSG_CTRL_VERIFY_SIGNATURE,
                       certificate.Get()->pCertInfo)) {
    return Damaged("its signature does not verify with the key of the certificate \"" + name +
                   "\" it names (the signature or its signed attributes were changed)");
  }

  // 4. The certificate against its issuer's key.
  std::string issuer;
  // Comes last, since the certificate matters once its key is known to have made the signature. It
  // also fills issuer for the sentence below.
  if (std::optional<Integrity> verdict =
          CheckCertificateChain(certificate.Get(), carried.Get(), issuer)) {
    return *verdict;
  }
  // The question of trust is asked after all checks have passed, and its answer is added as words.
  // A time stamp is mentioned so that nobody takes it as verified.
  return {"signed by \"" + name + "\" (" + issuer +
              "): unchanged since the holder of that certificate's key signed it; " +
              WindowsTrust(path) + (timeStamped ? "; its time stamp is not checked" : ""),
          ""};
}

}  // namespace hosttool
