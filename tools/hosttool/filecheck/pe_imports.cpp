#include "pe_reader.h"

namespace hosttool::pe {
namespace {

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

}  // namespace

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

}  // namespace hosttool::pe
