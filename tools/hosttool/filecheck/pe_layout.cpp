// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "pe_reader.h"

namespace hosttool::pe {
namespace {

// The resource tree: type, name and language, each directory and entry inside the resource
// table, a bounded number of entries, and each resource's bytes in the file. The first version
// resource is kept.
class ResourceWalk {
 public:
  // The object keeps references into `walk`, so `walk` must outlive it, and the version bytes land
  // directly in the image being read.
  explicit ResourceWalk(ImageWalk& walk)
      : image_(walk.image),
        base_(image_.Directory(IMAGE_DIRECTORY_ENTRY_RESOURCE).VirtualAddress),
        size_(image_.Directory(IMAGE_DIRECTORY_ENTRY_RESOURCE).Size),
        version_(walk.read.versionResource) {}

  // Checks one directory and, by recursion, all below it, and stops at the first damage. Level 1
  // is type, 2 is name and 3 is language; `versionType` tells whether the branch above was the
  // version type.
  std::optional<std::string> Directory(uint32_t offset, int level, bool versionType) {
    const std::string where = "the resource directory at offset " + std::to_string(offset);
    const auto directory = Read<IMAGE_RESOURCE_DIRECTORY>(offset);
    if (!directory) {
      return where + " lies outside the resource table";
    }
    const uint32_t count = uint32_t{directory->NumberOfNamedEntries} + directory->NumberOfIdEntries;
    // The total runs over the whole walk, not one directory, so a directory reached by several
    // entries counts again at each visit. It is tested after every addition, which also keeps the
    // 32-bit sum from overflowing.
    entries_ += count;
    if (entries_ > kMaxEntries) {
      return "the resource table has more than " + std::to_string(kMaxEntries) + " entries";
    }
    // The sum is made in 64 bits so that it cannot wrap. At offset 0, three entries need 16 + 3 *
    // 8 = 40 bytes. Once the test has passed, the cast of `entriesAt` to 32 bits below loses
    // nothing.
    const uint64_t entriesAt = uint64_t{offset} + sizeof(IMAGE_RESOURCE_DIRECTORY);
    if (entriesAt + uint64_t{count} * sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY) > size_) {
      return where + " holds more entries than fit in the resource table";
    }
    for (uint32_t i = 0; i < count; ++i) {
      const auto entry = Read<IMAGE_RESOURCE_DIRECTORY_ENTRY>(
          static_cast<uint32_t>(entriesAt) + i * sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY));
      // The table's stated size can reach past what the file holds, so a read can still fail here.
      if (!entry) {
        return where + " is cut short";
      }
      const bool named = (entry->Name & IMAGE_RESOURCE_NAME_IS_STRING) != 0;
      if (named) {
        // The name is a 16-bit length followed by that many two-byte characters: length 5 at
        // offset 100 needs the table to reach 112. The text itself is not kept.
        const uint32_t nameAt = entry->Name & ~IMAGE_RESOURCE_NAME_IS_STRING;
        const auto length = Read<uint16_t>(nameAt);
        if (!length || uint64_t{nameAt} + 2 + uint64_t{*length} * 2 > size_) {
          return "a resource name at offset " + std::to_string(nameAt) +
                 " lies outside the resource table";
        }
      }
      const bool directoryEntry = (entry->OffsetToData & IMAGE_RESOURCE_DATA_IS_DIRECTORY) != 0;
      const uint32_t target = entry->OffsetToData & ~IMAGE_RESOURCE_DATA_IS_DIRECTORY;
      // Levels 1 and 2 may hold only directories and level 3 only resources. This also ends the
      // recursion when an entry points back at a directory above it.
      if (directoryEntry != (level < 3)) {
        return where + (directoryEntry ? " is nested deeper than type, name and language"
                                       : " holds a resource where a directory belongs");
      }
      // The type is decided once, at level 1, and handed down unchanged. A type given by name
      // never counts as the version type.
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
    // The 64-bit sum keeps a large offset from wrapping round and passing the size test.
    return uint64_t{offset} + sizeof(T) <= size_ ? image_.ReadAt<T>(base_ + offset) : std::nullopt;
  }

  std::optional<std::string> Data(uint32_t offset, bool version) {
    const auto data = Read<IMAGE_RESOURCE_DATA_ENTRY>(offset);
    if (!data) {
      return "a resource entry at offset " + std::to_string(offset) +
             " lies outside the resource table";
    }
    // Unlike the offsets in the directories, this one is a relative address in the image, so it is
    // checked against the headers and sections and not against the resource table.
    if (!image_.HoldsRange(data->OffsetToData, data->Size)) {
      return "a resource (" + std::to_string(data->Size) + " bytes at address " +
             std::to_string(data->OffsetToData) + ") is not within the file";
    }
    const std::optional<size_t> at = image_.Offset(data->OffsetToData);
    // An empty version resource is passed over, so a later one with bytes can still be taken.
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

}  // namespace

// The loader applies every relocation when the DLL does not get its preferred address: each
// block must be whole, and each entry must be one the loader knows and inside the image.
std::optional<std::string> FindRelocationDamage(ImageWalk& walk) {
  const ImageReader& image = walk.image;
  const IMAGE_DATA_DIRECTORY directory = image.Directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
  uint32_t at = 0;
  // An image without relocations has a directory size of 0, so the loop does not run and no damage
  // is found.
  while (at < directory.Size) {
    const auto page = image.ReadAt<uint32_t>(directory.VirtualAddress + at);
    const auto blockSize = image.ReadAt<uint32_t>(directory.VirtualAddress + at + 4);
    const std::string where = "the relocation block at offset " + std::to_string(at);
    if (!page || !blockSize) {
      return where + " is cut short";
    }
    // The minimum of 8 is the block's own header and makes `at` move forward each time; a size of
    // 0 would otherwise loop forever. The upper limit keeps `at` from passing the directory's end.
    // A block of 12 bytes holds two entries.
    if (*blockSize < 8 || *blockSize % 2 != 0 || *blockSize > directory.Size - at) {
      return where + " has a size of " + std::to_string(*blockSize) + " bytes, which does not fit";
    }
    for (uint32_t entry = 8; entry < *blockSize; entry += 2) {
      const auto value = image.ReadAt<uint16_t>(directory.VirtualAddress + at + entry);
      if (!value) {
        return where + " is cut short";
      }
      // The top four bits are the type and the low twelve the place in the page: 0x3004 in the
      // block of page 0x1000 is type 3 at 0x1004.
      const uint32_t type = *value >> 12;
      const uint64_t target = uint64_t{*page} + (*value & 0xFFF);
      if (type != IMAGE_REL_BASED_ABSOLUTE && type != IMAGE_REL_BASED_HIGHLOW) {
        return where + " has an entry of type " + std::to_string(type) +
               ", which a 32-bit DLL does not use";
      }
      // A HIGHLOW entry changes four bytes, so all four must fit: in an image of 0x5000 bytes the
      // last target allowed is 0x4FFC. ABSOLUTE entries are padding and change nothing, so their
      // target is not checked.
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
std::optional<std::string> FindTlsDamage(ImageWalk& walk) {
  const ImageReader& image = walk.image;
  const uint32_t imageBase = image.Optional().ImageBase;
  // The image must have a TLS directory. Without one the address would be 0, and the file's
  // headers would be read as the table.
  const auto tls = image.ReadAt<IMAGE_TLS_DIRECTORY32>(
      image.Directory(IMAGE_DIRECTORY_ENTRY_TLS).VirtualAddress);
  if (!tls) {
    return "the TLS directory is not in the file";
  }
  // The TLS fields hold addresses with the preferred base included, and 0 stands for an absent
  // one. With a base of 0x10000000 and a size of 0x5000, 0x10004FFF passes and 0x10005000 does
  // not. The comparison with the base comes first so that the subtraction cannot wrap.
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
    // `inImage` has passed this address, so taking off the base cannot wrap. An address in the
    // headers or in a gap still has no section.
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
  // A zero word ends the list. The limit stops the search in a file where that word never comes.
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
std::optional<std::string> FindSectionDamage(ImageWalk& walk) {
  const std::vector<Section>& sections = walk.image.Sections();
  const IMAGE_OPTIONAL_HEADER32& optional = walk.image.Optional();
  // A power of two has one bit set, so 0x1000 & 0xFFF is 0, while 0x1800 & 0x17FF is not. Zero
  // must be refused before the loop, which divides by both alignments.
  const auto powerOfTwo = [](uint32_t value) { return value != 0 && (value & (value - 1)) == 0; };
  if (!powerOfTwo(optional.FileAlignment) || !powerOfTwo(optional.SectionAlignment) ||
      optional.FileAlignment > optional.SectionAlignment || optional.FileAlignment > 0x10000) {
    return "the file and section alignments (" + std::to_string(optional.FileAlignment) + ", " +
           std::to_string(optional.SectionAlignment) + ") are not ones a loader takes";
  }
  // Holds the end of what is placed so far, at first the headers. After a section at 0x1000 with
  // 0x1800 bytes it is 0x2800, so at an alignment of 0x1000 the next may start at 0x3000.
  uint64_t imageEnd = optional.SizeOfHeaders;
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section& section = sections[i];
    const std::string name = "section " + section.name;
    if (section.virtualAddress % optional.SectionAlignment != 0 ||
        section.virtualAddress < imageEnd) {
      return name + " starts at address " + std::to_string(section.virtualAddress) +
             ", which is not after the one before it at the section alignment";
    }
    // The larger of the two sizes counts, as in ImageReader::SectionOf, so an address falls in one
    // section at most.
    imageEnd = uint64_t{section.virtualAddress} + std::max(section.virtualSize, section.rawSize);
    // A section without bytes in the file, such as zero-filled data, has no file offset to hold to
    // the rules below.
    if (section.rawSize == 0) {
      continue;
    }
    if (section.rawOffset % optional.FileAlignment != 0 ||
        section.rawOffset < optional.SizeOfHeaders) {
      return name + " starts at file offset " + std::to_string(section.rawOffset) +
             ", which is inside the headers or off the file alignment";
    }
    // File order may differ from address order, so each section is compared with every earlier
    // one. Two ranges overlap when each starts before the other ends; ranges that only touch, such
    // as 0x400 to 0x600 and 0x600 to 0x800, pass.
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
std::optional<std::string> FindCodeAddressDamage(ImageWalk& walk) {
  const auto inCode = [&](uint32_t rva) {
    const Section* section = walk.image.SectionOf(rva);
    return section != nullptr && section->Executable();
  };
  const uint32_t entryPoint = walk.image.Optional().AddressOfEntryPoint;
  // An entry point of 0 means that the DLL has none, which is allowed.
  if (entryPoint != 0 && !inCode(entryPoint)) {
    return "the entry point lies outside the image's code";
  }
  const IMAGE_DATA_DIRECTORY exports = walk.image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  // The export addresses must be in `walk` before this step; with an empty list only the entry
  // point is checked.
  for (uint32_t index = 0; index < walk.exportAddresses.size(); ++index) {
    const uint32_t address = walk.exportAddresses[index];
    // A forwarder's address lies inside the export directory itself, where text names another
    // DLL's function. With the directory at 0x3000 and a size of 0x100, 0x3080 is a forwarder and
    // 0x3100 must be code.
    const bool forwarder =
        address >= exports.VirtualAddress && address - exports.VirtualAddress < exports.Size;
    if (address != 0 && !forwarder && !inCode(address)) {
      return "export ordinal " + std::to_string(walk.exportBase + index) +
             " points outside the image's code";
    }
  }
  return std::nullopt;
}

// Starts at the root, offset 0 and level 1. The image must have a resource table: with a size of 0
// the root itself is reported as outside it.
std::optional<std::string> FindResourceDamage(ImageWalk& walk) {
  return ResourceWalk(walk).Directory(0, 1, false);
}

}  // namespace hosttool::pe
