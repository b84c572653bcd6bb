// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "pe_reader.h"

namespace hosttool::pe {
namespace {

// The names of one import's functions (the lookup table, or the address table when the linker
// wrote no lookup table): entries by ordinal have none, the others point at a hint and a name.
bool ReadImportedNames(const ImageReader& image, const IMAGE_IMPORT_DESCRIPTOR& descriptor,
                       std::vector<PeImportedFunction>& functions) {
  // Either table ends at a zero entry, and its other entries take the same two forms told apart
  // below.
  const uint32_t table =
      descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
  return ForEachRow<uint32_t>(
      image, table, [](uint32_t entry) { return entry == 0; },
      [&](uint32_t entry) {
        // The top bit marks an import by ordinal: 0x80000010 becomes ordinal 16 with an empty
        // name.
        if ((entry & IMAGE_ORDINAL_FLAG32) != 0) {
          functions.push_back({"", static_cast<uint16_t>(entry & 0xFFFF)});
          return true;
        }
        // Without the top bit, the entry is the relative address of a 16-bit hint with the name
        // right behind it, so entry 0x2000 has its text at 0x2002.
        const std::optional<std::string> name = image.TextAt(entry + 2);
        if (name) {
          functions.push_back({*name, 0});
        }
        return name.has_value();
      });
}

}  // namespace
// Lists the named exports first, then the functions that no name refers to. A false return can
// leave both outputs partly filled.
bool ReadExports(const ImageReader& image, const IMAGE_DATA_DIRECTORY& directory,
                 std::vector<PeExport>& exports, ExportedFunctions& functions) {
  if (directory.VirtualAddress == 0 || directory.Size == 0) {
    return true;
  }
  const auto table = image.ReadAt<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
  // Both counts come from the file, so they are limited before they size `named` and drive the
  // loops.
  if (!table || table->NumberOfFunctions > kMaxTableRows || table->NumberOfNames > kMaxTableRows) {
    return false;
  }
  functions.base = table->Base;
  std::vector<bool> named(table->NumberOfFunctions, false);
  // The two tables run in parallel: name i belongs to the function whose index is word i. That
  // index is not yet the ordinal: with a base of 1, index 4 is ordinal 5.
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
    // The index comes from the file, so it is checked before it is used to write into `named`.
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
    // Zero addresses are kept too, so that a position in the list plus the base is still the
    // ordinal.
    functions.addresses.push_back(*address);
    if (*address != 0 && !named[index]) {
      exports.push_back({"", table->Base + index});
    }
  }
  return true;
}

bool ReadImports(const ImageReader& image, const IMAGE_DATA_DIRECTORY& directory,
                 std::vector<std::string>& imports, std::vector<PeImportedDll>& functions) {
  return directory.VirtualAddress == 0 || directory.Size == 0 ||
         ForEachRow<IMAGE_IMPORT_DESCRIPTOR>(
             image, directory.VirtualAddress,
             [](const IMAGE_IMPORT_DESCRIPTOR& row) {
               return row.Name == 0 && row.FirstThunk == 0;
             },
             [&](const IMAGE_IMPORT_DESCRIPTOR& row) {
               const std::optional<std::string> name = image.TextAt(row.Name);
               if (!name) {
                 return false;
               }
               // The DLL goes in before its functions are read, so that ReadImportedNames fills
               // the new element in place. Nothing may be added to `functions` during that call,
               // or the reference could dangle.
               functions.push_back({*name, {}});
               imports.push_back(*name);
               return ReadImportedNames(image, row, functions.back().functions);
             });
}

bool ReadDelayedImports(const ImageReader& image, const IMAGE_DATA_DIRECTORY& directory,
                        uint32_t imageBase, std::vector<std::string>& imports) {
  return directory.VirtualAddress == 0 || directory.Size == 0 ||
         ForEachRow<IMAGE_DELAYLOAD_DESCRIPTOR>(
             image, directory.VirtualAddress,
             [](const IMAGE_DELAYLOAD_DESCRIPTOR& row) { return row.DllNameRVA == 0; },
             [&](const IMAGE_DELAYLOAD_DESCRIPTOR& row) {
               // Attribute bit 0: the descriptor's words are relative addresses, else addresses.
               const bool relative = (row.Attributes.AllAttributes & 1) != 0;
               // An absolute address loses the preferred base first: 0x10003000 with a base of
               // 0x10000000 becomes 0x3000.
               const std::optional<std::string> name =
                   image.TextAt(relative ? row.DllNameRVA : row.DllNameRVA - imageBase);
               if (name) {
                 imports.push_back(*name);
               }
               return name.has_value();
             });
}

}  // namespace hosttool::pe
