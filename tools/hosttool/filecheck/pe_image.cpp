// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "pe_image.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "owned_handle.h"
#include "windows_text.h"
#include "zrk_common/text.h"

namespace hosttool {
namespace {

using zrk_common::Hex;

// No plugin comes near this; a larger file is refused rather than read whole.
constexpr DWORD kMaxFileSize = 256u * 1024 * 1024;
// Table lengths beyond these are a damaged file, not a real table.
constexpr uint32_t kMaxTableRows = 65536;
constexpr size_t kMaxNameLength = 512;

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

// The image as the loader would map it, read from the file's bytes, and what the steps of the
// reading find in it.
class ImageReader {
 public:
  ImageReader(std::span<const uint8_t> file, const IMAGE_OPTIONAL_HEADER32& optional,
              uint32_t directoryCount, std::vector<Section> sections, PeImage& read)
      : read(read),
        file_(file),
        optional_(optional),
        directoryCount_(directoryCount),
        sections_(std::move(sections)) {}

  PeImage& read;
  // The export table's function addresses by index from ordinal `exportBase`: where the loader
  // calls.
  uint32_t exportBase = 0;
  std::vector<uint32_t> exportAddresses;

  std::span<const uint8_t> File() const { return file_; }
  const IMAGE_OPTIONAL_HEADER32& Optional() const { return optional_; }
  const std::vector<Section>& Sections() const { return sections_; }

  // The data directory's entry; zeros past the ones the header has.
  IMAGE_DATA_DIRECTORY Directory(uint32_t index) const {
    return index < directoryCount_ ? optional_.DataDirectory[index] : IMAGE_DATA_DIRECTORY{};
  }
  uint32_t DirectoryCount() const { return directoryCount_; }
  // Whether the image has the table: an address and a size.
  bool Has(uint32_t index) const {
    return Directory(index).VirtualAddress != 0 && Directory(index).Size != 0;
  }

  // The file offset of a relative virtual address, when the file holds it.
  std::optional<size_t> Offset(uint32_t rva) const {
    if (rva < optional_.SizeOfHeaders) {
      return rva;
    }
    const Section* section = SectionOf(rva);
    if (section == nullptr || rva - section->virtualAddress >= section->rawSize) {
      return std::nullopt;  // in no section, or in one's zero-filled tail: not in the file
    }
    return size_t{section->rawOffset} + (rva - section->virtualAddress);
  }

  // Whether `size` bytes from `rva` are all in the file, inside the headers or inside the file
  // bytes of one section.
  bool HoldsRange(uint32_t rva, uint32_t size) const {
    const uint64_t end = uint64_t{rva} + size;
    if (end <= optional_.SizeOfHeaders) {
      return end <= file_.size();
    }
    for (const Section& section : sections_) {
      if (rva >= section.virtualAddress &&
          end <= uint64_t{section.virtualAddress} + section.rawSize) {
        return uint64_t{section.rawOffset} + (end - section.virtualAddress) <= file_.size();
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
    return offset ? ReadBytes<T>(file_, *offset) : std::nullopt;
  }

  // The NUL-ended text at the address, shorter than kMaxNameLength characters.
  std::optional<std::string> TextAt(uint32_t rva) const {
    const std::optional<size_t> offset = Offset(rva);
    std::string text;
    for (size_t at = offset.value_or(file_.size());
         at < file_.size() && text.size() < kMaxNameLength; ++at) {
      if (file_[at] == 0) {
        return text;
      }
      text.push_back(static_cast<char>(file_[at]));
    }
    return std::nullopt;
  }

 private:
  std::span<const uint8_t> file_;
  IMAGE_OPTIONAL_HEADER32 optional_;
  uint32_t directoryCount_;
  std::vector<Section> sections_;
};

// One step: the damage it found, or nothing.
using Step = std::optional<std::string> (*)(ImageReader& image);

PeReadResult Failed(std::string reason) {
  PeReadResult result;
  result.error = PeReadError::Failed;
  result.reason = std::move(reason);
  return result;
}

PeReadResult Damaged(const std::string& reason) { return Failed("damaged file: " + reason); }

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

// Each row of the table at `rva` to `take`, up to the row `isEnd` says ends it; false when a row
// is not in the file, `take` refuses one, or no row ends the table within kMaxTableRows.
template <typename Row, typename IsEnd, typename Take>
bool ForEachRow(const ImageReader& image, uint32_t rva, IsEnd isEnd, Take take) {
  for (uint32_t i = 0; i < kMaxTableRows; ++i) {
    const std::optional<Row> row = image.ReadAt<Row>(rva + i * sizeof(Row));
    if (!row) {
      return false;
    }
    if (isEnd(*row)) {
      return true;
    }
    if (!take(*row)) {
      return false;
    }
  }
  return false;
}

// Every table the loader reads must lie in the file (the certificate table alone is placed by
// file offset: it is not mapped).
std::optional<std::string> FindDirectoryDamage(ImageReader& image) {
  for (uint32_t index = 0; index < image.DirectoryCount(); ++index) {
    const IMAGE_DATA_DIRECTORY entry = image.Directory(index);
    if (!image.Has(index) || index == IMAGE_DIRECTORY_ENTRY_ARCHITECTURE ||
        index == IMAGE_DIRECTORY_ENTRY_GLOBALPTR) {
      continue;
    }
    const bool certificates = index == IMAGE_DIRECTORY_ENTRY_SECURITY;
    const bool inFile = certificates
                            ? uint64_t{entry.VirtualAddress} + entry.Size <= image.File().size()
                            : image.HoldsRange(entry.VirtualAddress, entry.Size);
    if (!inFile) {
      return std::string("the ") + kDirectoryNames[index] + " (" + std::to_string(entry.Size) +
             " bytes at " + (certificates ? "offset " : "address ") +
             std::to_string(entry.VirtualAddress) + ") is not within the file";
    }
  }
  return std::nullopt;
}

// The names, then the functions exported by ordinal only. The loader finds a name by binary
// search: out of order, a name is there but not found.
std::optional<std::string> ReadExports(ImageReader& image) {
  const std::string outside = "the export table points outside the file";
  const auto table = image.ReadAt<IMAGE_EXPORT_DIRECTORY>(
      image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
  if (!table || table->NumberOfFunctions > kMaxTableRows || table->NumberOfNames > kMaxTableRows) {
    return outside;
  }
  std::vector<PeExport>& exports = image.read.exports;
  image.exportBase = table->Base;
  std::vector<bool> named(table->NumberOfFunctions, false);
  for (uint32_t i = 0; i < table->NumberOfNames; ++i) {
    const auto nameRva = image.ReadAt<uint32_t>(table->AddressOfNames + 4 * i);
    const auto index = image.ReadAt<uint16_t>(table->AddressOfNameOrdinals + 2 * i);
    const std::optional<std::string> name = nameRva ? image.TextAt(*nameRva) : std::nullopt;
    if (!index || !name) {
      return outside;
    }
    if (*index < named.size()) {
      named[*index] = true;
    }
    exports.push_back({*name, table->Base + *index});
  }
  for (uint32_t index = 0; index < table->NumberOfFunctions; ++index) {
    const auto address = image.ReadAt<uint32_t>(table->AddressOfFunctions + 4 * index);
    if (!address) {
      return outside;
    }
    image.exportAddresses.push_back(*address);
    if (*address != 0 && !named[index]) {
      exports.push_back({"", table->Base + index});
    }
  }
  for (size_t i = 1; i < exports.size() && !exports[i].name.empty(); ++i) {
    if (exports[i - 1].name.compare(exports[i].name) >= 0) {
      return "the export names are not in order, so Windows cannot look them up";
    }
  }
  return std::nullopt;
}

// Each DLL and the names of its functions (from the lookup table, or the address table when the
// linker wrote no lookup table): entries by ordinal have none, the others point at a hint and a
// name.
std::optional<std::string> ReadImports(ImageReader& image) {
  const auto readNames = [&](const IMAGE_IMPORT_DESCRIPTOR& row,
                             std::vector<PeImportedFunction>& functions) {
    return ForEachRow<uint32_t>(
        image, row.OriginalFirstThunk != 0 ? row.OriginalFirstThunk : row.FirstThunk,
        [](uint32_t entry) { return entry == 0; },
        [&](uint32_t entry) {
          if ((entry & IMAGE_ORDINAL_FLAG32) != 0) {
            functions.push_back({"", static_cast<uint16_t>(entry & 0xFFFF)});
            return true;
          }
          const std::optional<std::string> name = image.TextAt(entry + 2);
          if (name) {
            functions.push_back({*name, 0});
          }
          return name.has_value();
        });
  };
  const bool read = ForEachRow<IMAGE_IMPORT_DESCRIPTOR>(
      image, image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress,
      [](const IMAGE_IMPORT_DESCRIPTOR& row) { return row.Name == 0 && row.FirstThunk == 0; },
      [&](const IMAGE_IMPORT_DESCRIPTOR& row) {
        const std::optional<std::string> name = image.TextAt(row.Name);
        if (!name) {
          return false;
        }
        image.read.imports.push_back(*name);
        image.read.importedFunctions.push_back({*name, {}});
        return readNames(row, image.read.importedFunctions.back().functions);
      });
  return read ? std::nullopt
              : std::optional<std::string>("the import table points outside the file");
}

std::optional<std::string> ReadDelayedImports(ImageReader& image) {
  const bool read = ForEachRow<IMAGE_DELAYLOAD_DESCRIPTOR>(
      image, image.Directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).VirtualAddress,
      [](const IMAGE_DELAYLOAD_DESCRIPTOR& row) { return row.DllNameRVA == 0; },
      [&](const IMAGE_DELAYLOAD_DESCRIPTOR& row) {
        // Attribute bit 0: the descriptor's words are relative addresses, else addresses.
        const bool relative = (row.Attributes.AllAttributes & 1) != 0;
        const std::optional<std::string> name =
            image.TextAt(relative ? row.DllNameRVA : row.DllNameRVA - image.Optional().ImageBase);
        if (name) {
          image.read.delayedImports.push_back(*name);
        }
        return name.has_value();
      });
  return read ? std::nullopt
              : std::optional<std::string>("the delay-load import table points outside the file");
}

// Last, as the damage it finds has no more precise name: a changed byte anywhere.
std::optional<std::string> FindChecksumDamage(ImageReader& image) {
  const uint32_t expected = image.Optional().CheckSum;
  const uint32_t actual =
      expected != 0 ? PeChecksum(image.File(), image.read.digestLayout.checksumAt) : 0;
  if (actual == expected) {
    return std::nullopt;
  }
  return "the PE checksum in its header is " + Hex(expected) + ", its contents give " +
         Hex(actual) + ": it was changed or cut short";
}

// The resource tree: type, name and language, each directory and entry inside the resource
// table, a bounded number of entries, and each resource's bytes in the file. The first version
// resource is kept.
class ResourceWalk {
 public:
  explicit ResourceWalk(ImageReader& image)
      : image_(image),
        base_(image_.Directory(IMAGE_DIRECTORY_ENTRY_RESOURCE).VirtualAddress),
        size_(image_.Directory(IMAGE_DIRECTORY_ENTRY_RESOURCE).Size),
        version_(image.read.versionResource) {}

  std::optional<std::string> Directory(uint32_t offset, int level, bool versionType) {
    const std::string where = "the resource directory at offset " + std::to_string(offset);
    const auto directory = Read<IMAGE_RESOURCE_DIRECTORY>(offset);
    if (!directory) {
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
      const auto entry = Read<IMAGE_RESOURCE_DIRECTORY_ENTRY>(
          static_cast<uint32_t>(entriesAt) + i * sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY));
      if (!entry) {
        return where + " is cut short";
      }
      const bool named = (entry->Name & IMAGE_RESOURCE_NAME_IS_STRING) != 0;
      if (named) {
        const uint32_t nameAt = entry->Name & ~IMAGE_RESOURCE_NAME_IS_STRING;
        const auto length = Read<uint16_t>(nameAt);
        if (!length || uint64_t{nameAt} + 2 + uint64_t{*length} * 2 > size_) {
          return "a resource name at offset " + std::to_string(nameAt) +
                 " lies outside the resource table";
        }
      }
      const bool directoryEntry = (entry->OffsetToData & IMAGE_RESOURCE_DATA_IS_DIRECTORY) != 0;
      const uint32_t target = entry->OffsetToData & ~IMAGE_RESOURCE_DATA_IS_DIRECTORY;
      if (directoryEntry != (level < 3)) {
        return where + (directoryEntry ? " is nested deeper than type, name and language"
                                       : " holds a resource where a directory belongs");
      }
      const bool version = level == 1 ? !named && entry->Name == kVersionType : versionType;
      if (std::optional<std::string> damage =
              directoryEntry ? Directory(target, level + 1, version) : Data(target, version)) {
        return damage;
      }
    }
    return std::nullopt;
  }

 private:
  static constexpr uint32_t kMaxEntries = 4096;
  static constexpr uint16_t kVersionType = 16;

  // A structure at an offset into the resource table, when the table and the file hold it.
  template <typename T>
  std::optional<T> Read(uint32_t offset) const {
    return uint64_t{offset} + sizeof(T) <= size_ ? image_.ReadAt<T>(base_ + offset) : std::nullopt;
  }

  std::optional<std::string> Data(uint32_t offset, bool version) {
    const auto data = Read<IMAGE_RESOURCE_DATA_ENTRY>(offset);
    if (!data) {
      return "a resource entry at offset " + std::to_string(offset) +
             " lies outside the resource table";
    }
    if (!image_.HoldsRange(data->OffsetToData, data->Size)) {
      return "a resource (" + std::to_string(data->Size) + " bytes at address " +
             std::to_string(data->OffsetToData) + ") is not within the file";
    }
    const std::optional<size_t> at = image_.Offset(data->OffsetToData);
    if (version && version_.empty() && data->Size > 0 && at) {
      const std::span<const uint8_t> bytes = image_.File().subspan(*at, data->Size);
      version_.assign(bytes.begin(), bytes.end());
    }
    return std::nullopt;
  }

  const ImageReader& image_;
  uint32_t base_;
  uint32_t size_;
  std::vector<uint8_t>& version_;
  uint32_t entries_ = 0;
};

// The loader applies every relocation when the DLL does not get its preferred address: each
// block must be whole, and each entry must be one the loader knows and inside the image.
std::optional<std::string> FindRelocationDamage(ImageReader& image) {
  const IMAGE_DATA_DIRECTORY directory = image.Directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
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
      if (type == IMAGE_REL_BASED_HIGHLOW && target + 4 > image.Optional().SizeOfImage) {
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
std::optional<std::string> FindTlsDamage(ImageReader& image) {
  const uint32_t imageBase = image.Optional().ImageBase;
  const auto tls = image.ReadAt<IMAGE_TLS_DIRECTORY32>(
      image.Directory(IMAGE_DIRECTORY_ENTRY_TLS).VirtualAddress);
  if (!tls) {
    return "the TLS directory is not in the file";
  }
  const auto inImage = [&](uint32_t address) {
    return address == 0 ||
           (address >= imageBase && address - imageBase < image.Optional().SizeOfImage);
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
std::optional<std::string> FindSectionDamage(ImageReader& image) {
  const std::vector<Section>& sections = image.Sections();
  const IMAGE_OPTIONAL_HEADER32& optional = image.Optional();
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
std::optional<std::string> FindCodeAddressDamage(ImageReader& image) {
  const auto inCode = [&](uint32_t rva) {
    const Section* section = image.SectionOf(rva);
    return section != nullptr && section->Executable();
  };
  const uint32_t entryPoint = image.Optional().AddressOfEntryPoint;
  if (entryPoint != 0 && !inCode(entryPoint)) {
    return "the entry point lies outside the image's code";
  }
  const IMAGE_DATA_DIRECTORY exports = image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  for (uint32_t index = 0; index < image.exportAddresses.size(); ++index) {
    const uint32_t address = image.exportAddresses[index];
    const bool forwarder =
        address >= exports.VirtualAddress && address - exports.VirtualAddress < exports.Size;
    if (address != 0 && !forwarder && !inCode(address)) {
      return "export ordinal " + std::to_string(image.exportBase + index) +
             " points outside the image's code";
    }
  }
  return std::nullopt;
}

std::optional<std::string> FindResourceDamage(ImageReader& image) {
  return ResourceWalk(image).Directory(0, 1, false);
}

// The steps in order (a file damaged in several ways is reported for the first), each with the
// table it reads: taken only when the image has that table.
constexpr uint32_t kEveryImage = UINT32_MAX;
constexpr struct {
  uint32_t table;
  Step step;
} kSteps[] = {
    {kEveryImage, FindSectionDamage},
    {kEveryImage, FindDirectoryDamage},
    {IMAGE_DIRECTORY_ENTRY_EXPORT, ReadExports},
    {IMAGE_DIRECTORY_ENTRY_IMPORT, ReadImports},
    {IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT, ReadDelayedImports},
    {kEveryImage, FindCodeAddressDamage},
    {IMAGE_DIRECTORY_ENTRY_RESOURCE, FindResourceDamage},
    {IMAGE_DIRECTORY_ENTRY_BASERELOC, FindRelocationDamage},
    {IMAGE_DIRECTORY_ENTRY_TLS, FindTlsDamage},
    {kEveryImage, FindChecksumDamage},
};

}  // namespace

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, PeReadResult& result) {
  const auto fail = [&](std::string reason) {
    result = Failed(std::move(reason));
    return std::nullopt;
  };
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail("a folder, not a DLL");
  }
  const OwnedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH) {
      return fail("no such file");
    }
    return fail("cannot be opened (" + WindowsErrorText(error) + ")");
  }
  DWORD high = 0;
  const DWORD size = GetFileSize(file.Get(), &high);
  if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
    return fail("cannot be read (" + WindowsErrorText(GetLastError()) + ")");
  }
  if (high != 0 || size > kMaxFileSize) {
    return fail("larger than any plugin (" + std::to_string(kMaxFileSize >> 20) + " MB)");
  }
  std::vector<uint8_t> bytes(size);
  DWORD read = 0;
  if (size > 0 && (!ReadFile(file.Get(), bytes.data(), size, &read, nullptr) || read != size)) {
    return fail("cannot be read (" + WindowsErrorText(GetLastError()) + ")");
  }
  return bytes;
}

PeReadResult ReadPeImage(const std::string& path) {
  PeReadResult result;
  const std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(path, result);
  return bytes ? ReadPeImage(*bytes) : result;
}

PeReadResult ReadPeImage(std::span<const uint8_t> bytes) {
  PeReadResult result;
  const std::string fileSize = std::to_string(bytes.size()) + " bytes";
  const auto dos = ReadBytes<IMAGE_DOS_HEADER>(bytes, 0);
  if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE) {
    return Failed("not a DLL (no Windows program header)");
  }
  const size_t peOffset = static_cast<uint32_t>(dos->e_lfanew);
  const auto signature = ReadBytes<uint32_t>(bytes, peOffset);
  const auto header = ReadBytes<IMAGE_FILE_HEADER>(bytes, peOffset + 4);
  if (!signature || *signature != IMAGE_NT_SIGNATURE || !header) {
    return Failed("not a DLL (an MS-DOS program or a damaged file, no PE header)");
  }
  PeImage& image = result.image;
  image.machine = header->Machine;
  image.isDll = (header->Characteristics & IMAGE_FILE_DLL) != 0;
  const size_t optionalOffset = peOffset + 4 + sizeof(IMAGE_FILE_HEADER);
  const auto magic = ReadBytes<uint16_t>(bytes, optionalOffset);
  if (!magic) {
    return Damaged("the PE header is cut short");
  }
  image.isPe32 = *magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  image.isPe32Plus = *magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  if (header->Machine != IMAGE_FILE_MACHINE_I386 || !image.isPe32) {
    return result;  // the caller refuses it for what it is; its tables do not matter
  }
  const auto optional = ReadBytes<IMAGE_OPTIONAL_HEADER32>(bytes, optionalOffset);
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
  if (optional->SizeOfHeaders > bytes.size()) {
    return Damaged("the headers (" + std::to_string(optional->SizeOfHeaders) +
                   " bytes) reach past the end of the file (" + fileSize +
                   "): the file is cut short");
  }
  if (optional->AddressOfEntryPoint >= optional->SizeOfImage) {
    return Damaged("the entry point lies outside the image");
  }

  std::vector<Section> sections;
  const size_t sectionOffset = optionalOffset + header->SizeOfOptionalHeader;
  const size_t sectionEnd =
      sectionOffset + size_t{header->NumberOfSections} * sizeof(IMAGE_SECTION_HEADER);
  if (sectionEnd > bytes.size()) {
    return Damaged("the section table (" + std::to_string(header->NumberOfSections) +
                   " sections) reaches past the end of the file (" + fileSize + ")");
  }
  if (sectionEnd > optional->SizeOfHeaders) {
    return Damaged("the section table (" + std::to_string(header->NumberOfSections) +
                   " sections) does not fit in the headers (" +
                   std::to_string(optional->SizeOfHeaders) + " bytes)");
  }
  for (uint32_t i = 0; i < header->NumberOfSections; ++i) {
    // Within the file: the table's end is checked above.
    const auto section =
        ReadBytes<IMAGE_SECTION_HEADER>(bytes, sectionOffset + i * sizeof(IMAGE_SECTION_HEADER));
    const char* rawName = reinterpret_cast<const char*>(section->Name);
    std::string name(rawName, strnlen(rawName, IMAGE_SIZEOF_SHORT_NAME));
    for (char& c : name) {
      c = c < 0x20 || c >= 0x7F ? '?' : c;  // for the message: a damaged name may hold anything
    }
    const uint64_t rawEnd = uint64_t{section->PointerToRawData} + section->SizeOfRawData;
    if (section->SizeOfRawData > 0 && rawEnd > bytes.size()) {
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
        stringTable < bytes.size() ? ReadBytes<uint32_t>(bytes, stringTable) : std::nullopt;
    if (!stringTableSize || stringTable + *stringTableSize > bytes.size()) {
      return Damaged("the symbol table reaches past the end of the file (" + fileSize +
                     "): the file is cut short");
    }
  }

  PeDigestLayout& layout = image.digestLayout;
  layout.checksumAt = optionalOffset + offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum);
  layout.certificateEntryAt = optionalOffset + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) +
                              IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(IMAGE_DATA_DIRECTORY);
  layout.headersEnd = optional->SizeOfHeaders;
  for (const Section& section : sections) {
    if (section.rawSize != 0) {
      layout.sections.emplace_back(section.rawOffset, section.rawSize);
    }
  }
  std::sort(layout.sections.begin(), layout.sections.end());
  ImageReader reader(bytes, *optional, directoryCount, std::move(sections), image);
  layout.tableAt = reader.Directory(IMAGE_DIRECTORY_ENTRY_SECURITY).VirtualAddress;
  layout.tableSize = reader.Directory(IMAGE_DIRECTORY_ENTRY_SECURITY).Size;
  for (const auto& [table, step] : kSteps) {
    if (table != kEveryImage && !reader.Has(table)) {
      continue;
    }
    if (std::optional<std::string> damage = step(reader)) {
      return Damaged(*damage);
    }
  }
  return result;
}

std::string MachineName(uint16_t machine) {
  constexpr std::pair<uint16_t, const char*> kMachines[] = {{IMAGE_FILE_MACHINE_I386, "i386"},
                                                            {IMAGE_FILE_MACHINE_AMD64, "x64"},
                                                            {0xAA64, "ARM64"},
                                                            {IMAGE_FILE_MACHINE_ARMNT, "ARM"},
                                                            {IMAGE_FILE_MACHINE_IA64, "Itanium"}};
  for (const auto& [code, name] : kMachines) {
    if (code == machine) {
      return name;
    }
  }
  char hex[24];
  std::snprintf(hex, sizeof hex, "machine 0x%04X", machine);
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
