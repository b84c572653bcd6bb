// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "pe_image.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "owned_handle.h"
#include "windows_text.h"
#include "zrk_common/text.h"

namespace hosttool {
namespace {

// No plugin comes near this; a larger file is refused rather than read whole.
constexpr DWORD kMaxFileSize = 256u * 1024 * 1024;
// Table lengths beyond these are a damaged file, not a real table.
constexpr uint32_t kMaxTableRows = 65536;
constexpr size_t kMaxNameLength = 512;

// Bounds-checked reads from the file's bytes.
class FileBytes {
 public:
  explicit FileBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  size_t Size() const { return bytes_.size(); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  template <typename T>
  std::optional<T> Read(size_t offset) const {
    if (offset > bytes_.size() || sizeof(T) > bytes_.size() - offset) {
      return std::nullopt;
    }
    T value;
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }

  std::optional<std::string> Text(size_t offset) const {
    std::string text;
    for (size_t at = offset; at < bytes_.size() && text.size() < kMaxNameLength; ++at) {
      if (bytes_[at] == 0) {
        return text;
      }
      text.push_back(static_cast<char>(bytes_[at]));
    }
    return std::nullopt;
  }

 private:
  std::vector<uint8_t> bytes_;
};

struct Section {
  std::string name;
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t rawOffset;
  uint32_t rawSize;
  uint32_t characteristics;

  bool Executable() const {
    return (characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE)) != 0;
  }
  bool Writable() const { return (characteristics & IMAGE_SCN_MEM_WRITE) != 0; }
};

// The delay-load descriptor as the linker writes it (attribute bit 0: the words are RVAs).
struct DelayLoadDescriptor {
  uint32_t attributes;
  uint32_t dllName;
  uint32_t moduleHandle;
  uint32_t importAddressTable;
  uint32_t importNameTable;
  uint32_t boundImportAddressTable;
  uint32_t unloadInformationTable;
  uint32_t timeDateStamp;
};

class ImageReader {
 public:
  ImageReader(const FileBytes& file, uint32_t sizeOfHeaders, std::vector<Section> sections)
      : file_(file), sizeOfHeaders_(sizeOfHeaders), sections_(std::move(sections)) {}

  // The file offset of a relative virtual address, when the file holds it.
  std::optional<size_t> Offset(uint32_t rva) const {
    if (rva < sizeOfHeaders_) {
      return rva;
    }
    for (const Section& section : sections_) {
      const uint32_t span = std::max(section.virtualSize, section.rawSize);
      if (rva >= section.virtualAddress && rva - section.virtualAddress < span) {
        const uint32_t into = rva - section.virtualAddress;
        if (into >= section.rawSize) {
          return std::nullopt;  // in the section's zero-filled tail: not in the file
        }
        return size_t{section.rawOffset} + into;
      }
    }
    return std::nullopt;
  }

  // Whether `size` bytes from `rva` are all in the file, inside the headers or inside the file
  // bytes of one section.
  bool HoldsRange(uint32_t rva, uint32_t size) const {
    const uint64_t end = uint64_t{rva} + size;
    if (end <= sizeOfHeaders_) {
      return end <= file_.Size();
    }
    for (const Section& section : sections_) {
      if (rva >= section.virtualAddress &&
          end <= uint64_t{section.virtualAddress} + section.rawSize) {
        return uint64_t{section.rawOffset} + (end - section.virtualAddress) <= file_.Size();
      }
    }
    return false;
  }

  // The section whose part of the image holds the address; none for the headers or a gap.
  const Section* SectionOf(uint32_t rva) const {
    for (const Section& section : sections_) {
      const uint32_t span = std::max(section.virtualSize, section.rawSize);
      if (rva >= section.virtualAddress && rva - section.virtualAddress < span) {
        return &section;
      }
    }
    return nullptr;
  }

  template <typename T>
  std::optional<T> ReadAt(uint32_t rva) const {
    const std::optional<size_t> offset = Offset(rva);
    return offset ? file_.Read<T>(*offset) : std::nullopt;
  }

  std::optional<std::string> TextAt(uint32_t rva) const {
    const std::optional<size_t> offset = Offset(rva);
    return offset ? file_.Text(*offset) : std::nullopt;
  }

 private:
  const FileBytes& file_;
  uint32_t sizeOfHeaders_;
  std::vector<Section> sections_;
};

using zrk_common::Hex;

PeReadResult NotPe(std::string reason) {
  PeReadResult result;
  result.error = PeReadError::NotPe;
  result.reason = std::move(reason);
  return result;
}

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, PeReadResult& result) {
  const auto fail = [&](PeReadError error, std::string reason) {
    result.error = error;
    result.reason = std::move(reason);
    return std::nullopt;
  };
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(PeReadError::NotPe, "a folder, not a DLL");
  }
  const OwnedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH) {
      return fail(PeReadError::Missing, "no such file");
    }
    return fail(PeReadError::Unreadable, "cannot be opened (" + WindowsErrorText(error) + ")");
  }
  DWORD high = 0;
  const DWORD size = GetFileSize(file.Get(), &high);
  if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
    return fail(PeReadError::Unreadable,
                "cannot be read (" + WindowsErrorText(GetLastError()) + ")");
  }
  if (high != 0 || size > kMaxFileSize) {
    return fail(PeReadError::NotPe,
                "larger than any plugin (" + std::to_string(kMaxFileSize >> 20) + " MB)");
  }
  std::vector<uint8_t> bytes(size);
  DWORD read = 0;
  if (size > 0 && (!ReadFile(file.Get(), bytes.data(), size, &read, nullptr) || read != size)) {
    return fail(PeReadError::Unreadable,
                "cannot be read (" + WindowsErrorText(GetLastError()) + ")");
  }
  return bytes;
}

bool ReadExports(const ImageReader& image, const IMAGE_DATA_DIRECTORY& directory,
                 std::vector<PeExport>& exports) {
  if (directory.VirtualAddress == 0 || directory.Size == 0) {
    return true;
  }
  const auto table = image.ReadAt<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
  if (!table || table->NumberOfFunctions > kMaxTableRows || table->NumberOfNames > kMaxTableRows) {
    return false;
  }
  std::vector<bool> named(table->NumberOfFunctions, false);
  for (uint32_t i = 0; i < table->NumberOfNames; ++i) {
    const auto nameRva = image.ReadAt<uint32_t>(table->AddressOfNames + 4 * i);
    const auto index = image.ReadAt<uint16_t>(table->AddressOfNameOrdinals + 2 * i);
    if (!nameRva || !index) {
      return false;
    }
    const std::optional<std::string> name = image.TextAt(*nameRva);
    if (!name) {
      return false;
    }
    if (*index < named.size()) {
      named[*index] = true;
    }
    exports.push_back({*name, table->Base + *index});
  }
  for (uint32_t index = 0; index < table->NumberOfFunctions; ++index) {
    const auto address = image.ReadAt<uint32_t>(table->AddressOfFunctions + 4 * index);
    if (!address) {
      return false;
    }
    if (*address != 0 && !named[index]) {
      exports.push_back({"", table->Base + index});
    }
  }
  return true;
}

// The names of one import's functions (the lookup table, or the address table when the linker
// wrote no lookup table): entries by ordinal have none, the others point at a hint and a name.
bool ReadImportedNames(const ImageReader& image, const IMAGE_IMPORT_DESCRIPTOR& descriptor,
                       std::vector<PeImportedFunction>& functions) {
  const uint32_t table =
      descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
  for (uint32_t i = 0; i < kMaxTableRows; ++i) {
    const auto entry = image.ReadAt<uint32_t>(table + 4 * i);
    if (!entry) {
      return false;
    }
    if (*entry == 0) {
      return true;
    }
    if ((*entry & IMAGE_ORDINAL_FLAG32) != 0) {
      functions.push_back({"", static_cast<uint16_t>(*entry & 0xFFFF)});
      continue;
    }
    const std::optional<std::string> name = image.TextAt(*entry + 2);
    if (!name) {
      return false;
    }
    functions.push_back({*name, 0});
  }
  return false;
}

bool ReadImports(const ImageReader& image, const IMAGE_DATA_DIRECTORY& directory,
                 std::vector<std::string>& imports, std::vector<PeImportedDll>& functions) {
  if (directory.VirtualAddress == 0 || directory.Size == 0) {
    return true;
  }
  for (uint32_t i = 0; i < kMaxTableRows; ++i) {
    const auto descriptor = image.ReadAt<IMAGE_IMPORT_DESCRIPTOR>(
        directory.VirtualAddress + i * sizeof(IMAGE_IMPORT_DESCRIPTOR));
    if (!descriptor) {
      return false;
    }
    if (descriptor->Name == 0 && descriptor->FirstThunk == 0) {
      return true;
    }
    const std::optional<std::string> name = image.TextAt(descriptor->Name);
    if (!name) {
      return false;
    }
    functions.push_back({*name, {}});
    if (!ReadImportedNames(image, *descriptor, functions.back().functions)) {
      return false;
    }
    imports.push_back(*name);
  }
  return false;
}

bool ReadDelayedImports(const ImageReader& image, const IMAGE_DATA_DIRECTORY& directory,
                        uint32_t imageBase, std::vector<std::string>& imports) {
  if (directory.VirtualAddress == 0 || directory.Size == 0) {
    return true;
  }
  for (uint32_t i = 0; i < kMaxTableRows; ++i) {
    const auto descriptor = image.ReadAt<DelayLoadDescriptor>(directory.VirtualAddress +
                                                              i * sizeof(DelayLoadDescriptor));
    if (!descriptor) {
      return false;
    }
    if (descriptor->dllName == 0) {
      return true;
    }
    const bool relative = (descriptor->attributes & 1) != 0;
    const uint32_t nameRva = relative ? descriptor->dllName : descriptor->dllName - imageBase;
    const std::optional<std::string> name = image.TextAt(nameRva);
    if (!name) {
      return false;
    }
    imports.push_back(*name);
  }
  return false;
}

// The loader applies every relocation when the DLL does not get its preferred address: each
// block must be whole, and each entry must be one the loader knows and inside the image.
std::optional<std::string> FindRelocationDamage(const ImageReader& image,
                                                const IMAGE_DATA_DIRECTORY& directory,
                                                uint32_t sizeOfImage) {
  uint32_t at = 0;
  while (at < directory.Size) {
    const auto page = image.ReadAt<uint32_t>(directory.VirtualAddress + at);
    const auto blockSize = image.ReadAt<uint32_t>(directory.VirtualAddress + at + 4);
    const std::string where = "the relocation block at offset " + std::to_string(at);
    if (!page || !blockSize) {
      return where + " is cut short";
    }
    if (*blockSize < 8 || *blockSize % 2 != 0 || *blockSize > directory.Size - at) {
      return where + " has a size of " + std::to_string(*blockSize) + " bytes, which does not fit";
    }
    for (uint32_t entry = 8; entry < *blockSize; entry += 2) {
      const auto value = image.ReadAt<uint16_t>(directory.VirtualAddress + at + entry);
      if (!value) {
        return where + " is cut short";
      }
      const uint32_t type = *value >> 12;
      const uint64_t target = uint64_t{*page} + (*value & 0xFFF);
      if (type != IMAGE_REL_BASED_ABSOLUTE && type != IMAGE_REL_BASED_HIGHLOW) {
        return where + " has an entry of type " + std::to_string(type) +
               ", which a 32-bit DLL does not use";
      }
      if (type == IMAGE_REL_BASED_HIGHLOW && target + 4 > sizeOfImage) {
        return where + " points outside the image";
      }
    }
    at += *blockSize;
  }
  return std::nullopt;
}

// The loader calls the TLS callbacks before the DLL's own start-up code and writes the TLS
// index: the directory and the callbacks' list must be readable, the index must lie where the
// image may be written, and every callback in code.
std::optional<std::string> FindTlsDamage(const ImageReader& image,
                                         const IMAGE_DATA_DIRECTORY& directory, uint32_t imageBase,
                                         uint32_t sizeOfImage) {
  const auto tls = image.ReadAt<IMAGE_TLS_DIRECTORY32>(directory.VirtualAddress);
  if (!tls) {
    return "the TLS directory is not in the file";
  }
  const auto inImage = [&](uint32_t address) {
    return address == 0 || (address >= imageBase && address - imageBase < sizeOfImage);
  };
  if (!inImage(tls->StartAddressOfRawData) || !inImage(tls->EndAddressOfRawData) ||
      !inImage(tls->AddressOfIndex) || !inImage(tls->AddressOfCallBacks)) {
    return "the TLS directory points outside the image";
  }
  if (tls->EndAddressOfRawData < tls->StartAddressOfRawData) {
    return "the TLS directory's data ends before it starts";
  }
  if (tls->AddressOfIndex != 0) {
    const Section* section = image.SectionOf(tls->AddressOfIndex - imageBase);
    if (section == nullptr || !section->Writable()) {
      return "the TLS index lies in " +
             (section == nullptr ? std::string("no section")
                                 : "read-only section " + section->name) +
             ", where the loader cannot write it";
    }
  }
  if (tls->AddressOfCallBacks == 0) {
    return std::nullopt;
  }
  for (uint32_t i = 0; i < kMaxTableRows; ++i) {
    const auto callback = image.ReadAt<uint32_t>(tls->AddressOfCallBacks - imageBase + 4 * i);
    if (!callback) {
      return "the list of TLS callbacks is not in the file";
    }
    if (*callback == 0) {
      return std::nullopt;
    }
    if (!inImage(*callback)) {
      return "a TLS callback points outside the image";
    }
    const Section* section = image.SectionOf(*callback - imageBase);
    if (section == nullptr || !section->Executable()) {
      return "a TLS callback points outside the image's code";
    }
  }
  return "the list of TLS callbacks has no end";
}

// What the loader maps: sections in address order at multiples of the section alignment, each
// on bytes of its own in the file, after the headers and at multiples of the file alignment.
std::optional<std::string> FindSectionDamage(const std::vector<Section>& sections,
                                             const IMAGE_OPTIONAL_HEADER32& optional) {
  const auto powerOfTwo = [](uint32_t value) { return value != 0 && (value & (value - 1)) == 0; };
  if (!powerOfTwo(optional.FileAlignment) || !powerOfTwo(optional.SectionAlignment) ||
      optional.FileAlignment > optional.SectionAlignment || optional.FileAlignment > 0x10000) {
    return "the file and section alignments (" + std::to_string(optional.FileAlignment) + ", " +
           std::to_string(optional.SectionAlignment) + ") are not ones a loader takes";
  }
  uint64_t imageEnd = optional.SizeOfHeaders;
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section& section = sections[i];
    const std::string name = "section " + section.name;
    if (section.virtualAddress % optional.SectionAlignment != 0 ||
        section.virtualAddress < imageEnd) {
      return name + " starts at address " + std::to_string(section.virtualAddress) +
             ", which is not after the one before it at the section alignment";
    }
    imageEnd = uint64_t{section.virtualAddress} + std::max(section.virtualSize, section.rawSize);
    if (section.rawSize == 0) {
      continue;
    }
    if (section.rawOffset % optional.FileAlignment != 0 ||
        section.rawOffset < optional.SizeOfHeaders) {
      return name + " starts at file offset " + std::to_string(section.rawOffset) +
             ", which is inside the headers or off the file alignment";
    }
    for (size_t j = 0; j < i; ++j) {
      const Section& other = sections[j];
      if (other.rawSize != 0 && section.rawOffset < uint64_t{other.rawOffset} + other.rawSize &&
          other.rawOffset < uint64_t{section.rawOffset} + section.rawSize) {
        return name + " and section " + other.name + " lie on the same bytes of the file";
      }
    }
  }
  return std::nullopt;
}

// Where control goes into the DLL: the entry point and every export that is not a forwarder
// must be in code.
std::optional<std::string> FindCodeAddressDamage(const ImageReader& image,
                                                 const IMAGE_OPTIONAL_HEADER32& optional,
                                                 const IMAGE_DATA_DIRECTORY& exports) {
  const auto inCode = [&](uint32_t rva) {
    const Section* section = image.SectionOf(rva);
    return section != nullptr && section->Executable();
  };
  if (optional.AddressOfEntryPoint != 0 && !inCode(optional.AddressOfEntryPoint)) {
    return "the entry point lies outside the image's code";
  }
  if (exports.VirtualAddress == 0 || exports.Size == 0) {
    return std::nullopt;
  }
  const auto table = image.ReadAt<IMAGE_EXPORT_DIRECTORY>(exports.VirtualAddress);
  if (!table) {
    return std::nullopt;  // reported with the export table
  }
  for (uint32_t index = 0; index < table->NumberOfFunctions && index < kMaxTableRows; ++index) {
    const auto address = image.ReadAt<uint32_t>(table->AddressOfFunctions + 4 * index);
    const bool forwarder = address && *address >= exports.VirtualAddress &&
                           *address - exports.VirtualAddress < exports.Size;
    if (address && *address != 0 && !forwarder && !inCode(*address)) {
      return "export ordinal " + std::to_string(table->Base + index) +
             " points outside the image's code";
    }
  }
  return std::nullopt;
}

// The resource tree: type, name and language, each directory and entry inside the resource
// table, a bounded number of entries, and each resource's bytes in the file. The first version
// resource is kept.
class ResourceWalk {
 public:
  ResourceWalk(const ImageReader& image, const IMAGE_DATA_DIRECTORY& directory,
               const FileBytes& file)
      : image_(image), base_(directory.VirtualAddress), size_(directory.Size), file_(file) {}

  std::optional<std::string> Run(std::vector<uint8_t>& version) {
    version_ = &version;
    return Directory(0, 1, false);
  }

 private:
  static constexpr uint32_t kMaxEntries = 4096;
  static constexpr uint16_t kVersionType = 16;

  std::optional<std::string> Directory(uint32_t offset, int level, bool versionType) {
    const std::string where = "the resource directory at offset " + std::to_string(offset);
    const auto directory = image_.ReadAt<IMAGE_RESOURCE_DIRECTORY>(base_ + offset);
    if (!directory || uint64_t{offset} + sizeof(IMAGE_RESOURCE_DIRECTORY) > size_) {
      return where + " lies outside the resource table";
    }
    const uint32_t count = uint32_t{directory->NumberOfNamedEntries} + directory->NumberOfIdEntries;
    entries_ += count;
    if (entries_ > kMaxEntries) {
      return "the resource table has more than " + std::to_string(kMaxEntries) + " entries";
    }
    const uint64_t entriesAt = uint64_t{offset} + sizeof(IMAGE_RESOURCE_DIRECTORY);
    if (entriesAt + uint64_t{count} * sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY) > size_) {
      return where + " holds more entries than fit in the resource table";
    }
    for (uint32_t i = 0; i < count; ++i) {
      const auto entry = image_.ReadAt<IMAGE_RESOURCE_DIRECTORY_ENTRY>(
          base_ + static_cast<uint32_t>(entriesAt) + i * sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY));
      if (!entry) {
        return where + " is cut short";
      }
      if ((entry->Name & 0x80000000) != 0) {
        const uint32_t nameAt = entry->Name & 0x7FFFFFFF;
        const auto length = image_.ReadAt<uint16_t>(base_ + nameAt);
        if (!length || uint64_t{nameAt} + 2 + uint64_t{*length} * 2 > size_) {
          return "a resource name at offset " + std::to_string(nameAt) +
                 " lies outside the resource table";
        }
      }
      const bool directoryEntry = (entry->OffsetToData & 0x80000000) != 0;
      const uint32_t target = entry->OffsetToData & 0x7FFFFFFF;
      if (directoryEntry != (level < 3)) {
        return where + (directoryEntry ? " is nested deeper than type, name and language"
                                       : " holds a resource where a directory belongs");
      }
      const bool version =
          level == 1 ? (entry->Name & 0x80000000) == 0 && entry->Name == kVersionType : versionType;
      if (directoryEntry) {
        if (std::optional<std::string> damage = Directory(target, level + 1, version)) {
          return damage;
        }
      } else if (std::optional<std::string> damage = Data(target, version)) {
        return damage;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> Data(uint32_t offset, bool version) {
    const auto data = image_.ReadAt<IMAGE_RESOURCE_DATA_ENTRY>(base_ + offset);
    if (!data || uint64_t{offset} + sizeof(IMAGE_RESOURCE_DATA_ENTRY) > size_) {
      return "a resource entry at offset " + std::to_string(offset) +
             " lies outside the resource table";
    }
    if (!image_.HoldsRange(data->OffsetToData, data->Size)) {
      return "a resource (" + std::to_string(data->Size) + " bytes at address " +
             std::to_string(data->OffsetToData) + ") is not within the file";
    }
    if (version && version_->empty() && data->Size > 0) {
      const std::optional<size_t> at = image_.Offset(data->OffsetToData);
      if (at) {
        version_->assign(file_.Bytes().begin() + static_cast<std::ptrdiff_t>(*at),
                         file_.Bytes().begin() + static_cast<std::ptrdiff_t>(*at + data->Size));
      }
    }
    return std::nullopt;
  }

  const ImageReader& image_;
  uint32_t base_;
  uint32_t size_;
  const FileBytes& file_;
  uint32_t entries_ = 0;
  std::vector<uint8_t>* version_ = nullptr;
};

// The PE checksum as the linker and Windows compute it: the file's 16-bit words added with the
// carry folded back in, the checksum field itself counted as zero, plus the file's length.
uint32_t PeChecksum(const std::vector<uint8_t>& bytes, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t at = 0; at < bytes.size(); at += 2) {
    uint32_t word = bytes[at];
    if (at + 1 < bytes.size()) {
      word |= uint32_t{bytes[at + 1]} << 8;
    }
    if (at >= checksumOffset && at < checksumOffset + 4) {
      word = 0;
    }
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + bytes.size());
}

constexpr const char* kDirectoryNames[IMAGE_NUMBEROF_DIRECTORY_ENTRIES] = {
    "export table",         "import table",
    "resource table",       "exception table",
    "certificate table",    "relocation data",
    "debug directory",      "architecture data",
    "global pointer",       "TLS directory",
    "load configuration",   "bound import table",
    "import address table", "delay-load import table",
    "CLR header",           "reserved directory",
};

std::string ByteRange(uint64_t offset, uint64_t size) {
  return "bytes " + std::to_string(offset) + "-" + std::to_string(offset + size - 1);
}

PeReadResult Damaged(std::string reason) {
  PeReadResult result;
  result.error = PeReadError::Damaged;
  result.reason = "damaged file: " + std::move(reason);
  return result;
}

}  // namespace

PeReadResult ReadPeImage(const std::string& path) {
  PeReadResult result;
  std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(path, result);
  if (!bytes) {
    return result;
  }
  const FileBytes file(std::move(*bytes));
  const std::string fileSize = std::to_string(file.Size()) + " bytes";
  const auto dos = file.Read<IMAGE_DOS_HEADER>(0);
  if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE) {
    return NotPe("not a DLL (no Windows program header)");
  }
  const size_t peOffset = static_cast<uint32_t>(dos->e_lfanew);
  const auto signature = file.Read<uint32_t>(peOffset);
  const auto header = file.Read<IMAGE_FILE_HEADER>(peOffset + 4);
  if (!signature || *signature != IMAGE_NT_SIGNATURE || !header) {
    return NotPe("not a DLL (an MS-DOS program or a damaged file, no PE header)");
  }
  PeImage& image = result.image;
  image.machine = header->Machine;
  image.isDll = (header->Characteristics & IMAGE_FILE_DLL) != 0;
  const size_t optionalOffset = peOffset + 4 + sizeof(IMAGE_FILE_HEADER);
  const auto magic = file.Read<uint16_t>(optionalOffset);
  if (!magic) {
    return Damaged("the PE header is cut short");
  }
  image.isPe32 = *magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  image.isPe32Plus = *magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  if (header->Machine != IMAGE_FILE_MACHINE_I386 || !image.isPe32) {
    return result;  // the caller refuses it for what it is; its tables do not matter
  }
  const auto optional = file.Read<IMAGE_OPTIONAL_HEADER32>(optionalOffset);
  if (!optional) {
    return Damaged("the optional header is cut short");
  }
  const uint32_t directoryCount =
      std::min<uint32_t>(optional->NumberOfRvaAndSizes, IMAGE_NUMBEROF_DIRECTORY_ENTRIES);
  if (header->SizeOfOptionalHeader < offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) +
                                         directoryCount * sizeof(IMAGE_DATA_DIRECTORY)) {
    return Damaged("the optional header's size (" + std::to_string(header->SizeOfOptionalHeader) +
                   ") is too small for its " + std::to_string(directoryCount) + " directories");
  }
  if (optional->SizeOfHeaders > file.Size()) {
    return Damaged("the headers (" + std::to_string(optional->SizeOfHeaders) +
                   " bytes) reach past the end of the file (" + fileSize +
                   "): the file is cut short");
  }
  if (optional->AddressOfEntryPoint >= optional->SizeOfImage) {
    return Damaged("the entry point lies outside the image");
  }
  const auto directory = [&](uint32_t index) {
    return index < directoryCount ? optional->DataDirectory[index] : IMAGE_DATA_DIRECTORY{};
  };

  std::vector<Section> sections;
  const size_t sectionOffset = optionalOffset + header->SizeOfOptionalHeader;
  const size_t sectionEnd =
      sectionOffset + size_t{header->NumberOfSections} * sizeof(IMAGE_SECTION_HEADER);
  if (sectionEnd > file.Size()) {
    return Damaged("the section table (" + std::to_string(header->NumberOfSections) +
                   " sections) reaches past the end of the file (" + fileSize + ")");
  }
  if (sectionEnd > optional->SizeOfHeaders) {
    return Damaged("the section table (" + std::to_string(header->NumberOfSections) +
                   " sections) does not fit in the headers (" +
                   std::to_string(optional->SizeOfHeaders) + " bytes)");
  }
  for (uint32_t i = 0; i < header->NumberOfSections; ++i) {
    const auto section =
        file.Read<IMAGE_SECTION_HEADER>(sectionOffset + i * sizeof(IMAGE_SECTION_HEADER));
    if (!section) {
      return Damaged("the section table reaches past the end of the file (" + fileSize + ")");
    }
    const char* rawName = reinterpret_cast<const char*>(section->Name);
    std::string name(rawName, strnlen(rawName, IMAGE_SIZEOF_SHORT_NAME));
    for (char& c : name) {
      c = c < 0x20 || c >= 0x7F ? '?' : c;  // for the message: a damaged name may hold anything
    }
    const uint64_t rawEnd = uint64_t{section->PointerToRawData} + section->SizeOfRawData;
    if (section->SizeOfRawData > 0 && rawEnd > file.Size()) {
      return Damaged(
          "section " + name + " (" + ByteRange(section->PointerToRawData, section->SizeOfRawData) +
          ") reaches past the end of the file (" + fileSize + "): the file is cut short");
    }
    const uint64_t span = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
    if (section->VirtualAddress + span > optional->SizeOfImage) {
      return Damaged("section " + name + " lies outside the image's " +
                     std::to_string(optional->SizeOfImage) + " bytes");
    }
    sections.push_back({std::move(name), section->VirtualAddress, section->Misc.VirtualSize,
                        section->PointerToRawData, section->SizeOfRawData,
                        section->Characteristics});
  }
  if (header->PointerToSymbolTable != 0) {
    const uint64_t stringTable =
        uint64_t{header->PointerToSymbolTable} + uint64_t{header->NumberOfSymbols} * 18;
    const auto stringTableSize =
        stringTable < file.Size() ? file.Read<uint32_t>(stringTable) : std::nullopt;
    if (!stringTableSize || stringTable + *stringTableSize > file.Size()) {
      return Damaged("the symbol table reaches past the end of the file (" + fileSize +
                     "): the file is cut short");
    }
  }

  if (std::optional<std::string> damage = FindSectionDamage(sections, *optional)) {
    return Damaged(*damage);
  }
  const ImageReader reader(file, optional->SizeOfHeaders, std::move(sections));
  for (uint32_t index = 0; index < directoryCount; ++index) {
    const IMAGE_DATA_DIRECTORY entry = directory(index);
    if (entry.VirtualAddress == 0 || entry.Size == 0 ||
        index == IMAGE_DIRECTORY_ENTRY_ARCHITECTURE || index == IMAGE_DIRECTORY_ENTRY_GLOBALPTR) {
      continue;
    }
    // The certificate table alone is placed by file offset; it is not mapped.
    const bool inFile = index == IMAGE_DIRECTORY_ENTRY_SECURITY
                            ? uint64_t{entry.VirtualAddress} + entry.Size <= file.Size()
                            : reader.HoldsRange(entry.VirtualAddress, entry.Size);
    if (!inFile) {
      return Damaged(std::string("the ") + kDirectoryNames[index] + " (" +
                     std::to_string(entry.Size) + " bytes at " +
                     (index == IMAGE_DIRECTORY_ENTRY_SECURITY ? "offset " : "address ") +
                     std::to_string(entry.VirtualAddress) + ") is not within the file");
    }
  }
  if (!ReadExports(reader, directory(IMAGE_DIRECTORY_ENTRY_EXPORT), image.exports)) {
    return Damaged("the export table points outside the file");
  }
  // The loader finds a name by binary search: out of order, a name is there but not found.
  for (size_t i = 1; i < image.exports.size() && !image.exports[i].name.empty(); ++i) {
    if (image.exports[i - 1].name.compare(image.exports[i].name) >= 0) {
      return Damaged("the export names are not in order, so Windows cannot look them up");
    }
  }
  if (!ReadImports(reader, directory(IMAGE_DIRECTORY_ENTRY_IMPORT), image.imports,
                   image.importedFunctions)) {
    return Damaged("the import table points outside the file");
  }
  if (!ReadDelayedImports(reader, directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT),
                          optional->ImageBase, image.delayedImports)) {
    return Damaged("the delay-load import table points outside the file");
  }
  if (std::optional<std::string> damage =
          FindCodeAddressDamage(reader, *optional, directory(IMAGE_DIRECTORY_ENTRY_EXPORT))) {
    return Damaged(*damage);
  }
  const IMAGE_DATA_DIRECTORY resources = directory(IMAGE_DIRECTORY_ENTRY_RESOURCE);
  if (resources.VirtualAddress != 0 && resources.Size != 0) {
    if (std::optional<std::string> damage =
            ResourceWalk(reader, resources, file).Run(image.versionResource)) {
      return Damaged(*damage);
    }
  }
  const IMAGE_DATA_DIRECTORY relocations = directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
  if (relocations.VirtualAddress != 0 && relocations.Size != 0) {
    if (std::optional<std::string> damage =
            FindRelocationDamage(reader, relocations, optional->SizeOfImage)) {
      return Damaged(*damage);
    }
  }
  const IMAGE_DATA_DIRECTORY tls = directory(IMAGE_DIRECTORY_ENTRY_TLS);
  if (tls.VirtualAddress != 0 && tls.Size != 0) {
    if (std::optional<std::string> damage =
            FindTlsDamage(reader, tls, optional->ImageBase, optional->SizeOfImage)) {
      return Damaged(*damage);
    }
  }
  // Last, as the damage it finds has no more precise name: a changed byte anywhere.
  const size_t checksumOffset = optionalOffset + offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum);
  if (optional->CheckSum != 0) {
    const uint32_t actual = PeChecksum(file.Bytes(), checksumOffset);
    if (actual != optional->CheckSum) {
      return Damaged("the PE checksum in its header is " + Hex(optional->CheckSum) +
                     ", its contents give " + Hex(actual) + ": it was changed or cut short");
    }
  }
  return result;
}

std::string MachineName(uint16_t machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_I386:
      return "i386";
    case IMAGE_FILE_MACHINE_AMD64:
      return "x64";
    case 0xAA64:
      return "ARM64";
    case IMAGE_FILE_MACHINE_ARMNT:
      return "ARM";
    case IMAGE_FILE_MACHINE_IA64:
      return "Itanium";
  }
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex = "machine 0x";
  for (int shift = 12; shift >= 0; shift -= 4) {
    hex.push_back(kDigits[(machine >> shift) & 0xF]);
  }
  return hex;
}

bool IsSystemDll(const std::string& name) {
  // The DLLs of Windows itself that a plugin may import (cmake/system_dlls.txt, the dist test's
  // list too); anything else (a compiler's runtime DLL above all) would have to be shipped next
  // to the plugin.
  static const char* const kSystemDlls[] = {
#include "system_dlls.inc"
  };
  return std::any_of(std::begin(kSystemDlls), std::end(kSystemDlls),
                     [&](const char* system) { return zrk_common::EqualsNoCase(name, system); });
}

}  // namespace hosttool
