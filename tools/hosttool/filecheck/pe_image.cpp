// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "pe_image.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "owned_handle.h"
#include "pe_reader.h"
#include "windows_text.h"
#include "zrk_common/text.h"

namespace hosttool {

using namespace pe;

namespace {

using zrk_common::Hex;

PeReadResult Failed(PeReadError error, std::string reason) {
  PeReadResult result;
  result.error = error;
  result.reason = std::move(reason);
  return result;
}

PeReadResult NotPe(std::string reason) { return Failed(PeReadError::NotPe, std::move(reason)); }

PeReadResult Damaged(const std::string& reason) {
  return Failed(PeReadError::Damaged, "damaged file: " + reason);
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

}  // namespace

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, PeReadResult& result) {
  const auto fail = [&](PeReadError error, std::string reason) {
    result = Failed(error, std::move(reason));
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

PeReadResult ReadPeImage(const std::string& path) {
  PeReadResult result;
  const std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(path, result);
  return bytes ? ReadPeImage(*bytes) : result;
}

PeReadResult ReadPeImage(std::span<const uint8_t> bytes) {
  PeReadResult result;
  const FileBytes file(bytes);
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
    // Within the file: the table's end is checked above.
    const auto section =
        file.Read<IMAGE_SECTION_HEADER>(sectionOffset + i * sizeof(IMAGE_SECTION_HEADER));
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
  PeDigestLayout& layout = image.digestLayout;
  layout.checksumAt = optionalOffset + offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum);
  layout.certificateEntryAt = optionalOffset + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) +
                              IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(IMAGE_DATA_DIRECTORY);
  layout.headersEnd = optional->SizeOfHeaders;
  layout.tableAt = directory(IMAGE_DIRECTORY_ENTRY_SECURITY).VirtualAddress;
  layout.tableSize = directory(IMAGE_DIRECTORY_ENTRY_SECURITY).Size;
  for (const Section& section : sections) {
    if (section.rawSize != 0) {
      layout.sections.emplace_back(section.rawOffset, section.rawSize);
    }
  }
  std::sort(layout.sections.begin(), layout.sections.end());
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
  ExportedFunctions exported;
  if (!ReadExports(reader, directory(IMAGE_DIRECTORY_ENTRY_EXPORT), image.exports, exported)) {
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
  const auto present = [&](uint32_t index) {
    return directory(index).VirtualAddress != 0 && directory(index).Size != 0;
  };
  std::optional<std::string> damage =
      FindCodeAddressDamage(reader, *optional, directory(IMAGE_DIRECTORY_ENTRY_EXPORT), exported);
  if (!damage && present(IMAGE_DIRECTORY_ENTRY_RESOURCE)) {
    damage = FindResourceDamage(reader, directory(IMAGE_DIRECTORY_ENTRY_RESOURCE),
                                image.versionResource);
  }
  if (!damage && present(IMAGE_DIRECTORY_ENTRY_BASERELOC)) {
    damage = FindRelocationDamage(reader, directory(IMAGE_DIRECTORY_ENTRY_BASERELOC),
                                  optional->SizeOfImage);
  }
  if (!damage && present(IMAGE_DIRECTORY_ENTRY_TLS)) {
    damage = FindTlsDamage(reader, directory(IMAGE_DIRECTORY_ENTRY_TLS), optional->ImageBase,
                           optional->SizeOfImage);
  }
  if (damage) {
    return Damaged(*damage);
  }
  // Last, as the damage it finds has no more precise name: a changed byte anywhere.
  if (optional->CheckSum != 0) {
    const uint32_t actual = PeChecksum(bytes, layout.checksumAt);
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
