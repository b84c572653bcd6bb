/*
 * Checks a 32-bit DLL from its bytes alone, without loading it, and collects the names it imports
 * and exports. ReadPeImage drives the work: it reads the file whole, checks the headers and
 * sections, then hands an ImageReader to one function for each table. FileBytes bounds every read
 * by file offset, and ImageReader adds the step from an address in the loaded image to such an
 * offset. The order matters, as later steps rely on sizes that earlier ones have checked. The
 * first damage found ends the reading and is the one reported.
 */
#include "pe_image.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "output.h"
#include "owned_handle.h"

namespace hosttool {
namespace {

// No plugin comes near this; a larger file is refused rather than read whole.
constexpr DWORD kMaxFileSize = 256u * 1024 * 1024;
// Table lengths beyond these are a damaged file, not a real table.
constexpr uint32_t kMaxTableRows = 65536;
// The terminating zero counts towards this limit, so the longest name accepted has 511 characters.
constexpr size_t kMaxNameLength = 512;

// Bounds-checked reads from the file's bytes.
class FileBytes {
 public:
  explicit FileBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  size_t Size() const { return bytes_.size(); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  template <typename T>
  std::optional<T> Read(size_t offset) const {
    // Comparing the offset first keeps the subtraction from wrapping, where offset + sizeof(T)
    // could overflow. With a file of 10 bytes, a 4-byte read at offset 6 passes and one at 7
    // fails, as only 3 bytes are left.
    if (offset > bytes_.size() || sizeof(T) > bytes_.size() - offset) {
      return std::nullopt;
    }
    T value;
    // Copied, not cast: an offset taken from the file need not be aligned for T.
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }

  // Gives nothing when no zero byte comes before the end of the file or the length limit, so a
  // name cut short is never returned as if it were whole.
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
  // May be smaller than rawSize (file padding) or larger (a tail that the loader fills with
  // zeros).
  uint32_t virtualSize;
  uint32_t rawOffset;
  uint32_t rawSize;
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
  // Keeps a reference to `file`, which must outlive the reader.
  ImageReader(const FileBytes& file, uint32_t sizeOfHeaders, std::vector<Section> sections)
      : file_(file), sizeOfHeaders_(sizeOfHeaders), sections_(std::move(sections)) {}

  // The file offset of a relative virtual address, when the file holds it.
  std::optional<size_t> Offset(uint32_t rva) const {
    // The headers are mapped at the start of the image just as they lie in the file, so address
    // and offset are the same number there.
    if (rva < sizeOfHeaders_) {
      return rva;
    }
    for (const Section& section : sections_) {
      // The larger of the two sizes decides which section an address belongs to; rawSize alone
      // decides whether the file has its bytes. For a section at 0x2000 with virtual size 0x1000,
      // raw size 0x200 and raw offset 0x600, address 0x2010 gives offset 0x610, while 0x2300 gives
      // nothing.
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
    // Added in 64 bits, as both values come from the file and could wrap around in 32.
    const uint64_t end = uint64_t{rva} + size;
    if (end <= sizeOfHeaders_) {
      return end <= file_.Size();
    }
    for (const Section& section : sections_) {
      // Only rawSize counts here: a range that runs into the zero-filled tail is refused, even
      // though its start has an offset.
      if (rva >= section.virtualAddress &&
          end <= uint64_t{section.virtualAddress} + section.rawSize) {
        return uint64_t{section.rawOffset} + (end - section.virtualAddress) <= file_.Size();
      }
    }
    return false;
  }

  // An address with no place in the file and a value cut off by the file's end both give nothing,
  // so callers have one failure to test.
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

// Padded to eight digits, so that two checksums in one message line up: 0x1A2B prints as
// 0x00001A2B.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// For a file that is no plugin at all; Damaged below is for one that has a PE header but breaks
// its rules.
PeReadResult NotPe(std::string reason) {
  PeReadResult result;
  result.error = PeReadError::NotPe;
  result.reason = std::move(reason);
  return result;
}

// On failure `result` holds the error and its reason, and nothing is returned. An empty file is
// not a failure here: it gives an empty vector, which ReadPeImage refuses when it finds no program
// header.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, PeReadResult& result) {
  const auto fail = [&](PeReadError error, std::string reason) {
    result.error = error;
    result.reason = std::move(reason);
    return std::nullopt;
  };
  // Asked before opening, because CreateFile refuses a folder with an access error that would not
  // tell the user what is wrong.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(PeReadError::NotPe, "a folder, not a DLL");
  }
  const OwnedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    // These codes all mean that the path leads to no file; any other, such as a denied access,
    // means that there may be one that cannot be read.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH) {
      return fail(PeReadError::Missing, "no such file");
    }
    return fail(PeReadError::Unreadable, "cannot be opened (" + WindowsErrorText(error) + ")");
  }
  DWORD high = 0;
  const DWORD size = GetFileSize(file.Get(), &high);
  // INVALID_FILE_SIZE can also be the low half of a real size, so only the last error tells a
  // failure from a very large file.
  if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
    return fail(PeReadError::Unreadable,
                "cannot be read (" + WindowsErrorText(GetLastError()) + ")");
  }
  // A nonzero high half means 4 GB or more, whatever the low half says.
  if (high != 0 || size > kMaxFileSize) {
    return fail(PeReadError::NotPe,
                "larger than any plugin (" + std::to_string(kMaxFileSize >> 20) + " MB)");
  }
  std::vector<uint8_t> bytes(size);
  DWORD read = 0;
  // An empty file has nothing to read, and fewer bytes than asked for count as a failure, so the
  // vector never ends in bytes that were not read.
  if (size > 0 && (!ReadFile(file.Get(), bytes.data(), size, &read, nullptr) || read != size)) {
    return fail(PeReadError::Unreadable,
                "cannot be read (" + WindowsErrorText(GetLastError()) + ")");
  }
  return bytes;
}

// Lists the named exports first, then those with an ordinal only, under an empty name. A DLL
// without an export table passes with an empty list; false means that some part of the table could
// not be read.
bool ReadExports(const ImageReader& image, const IMAGE_DATA_DIRECTORY& directory,
                 std::vector<PeExport>& exports) {
  if (directory.VirtualAddress == 0 || directory.Size == 0) {
    return true;
  }
  const auto table = image.ReadAt<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
  // Checked before the counts are used, as they size the vector and bound the loops below.
  if (!table || table->NumberOfFunctions > kMaxTableRows || table->NumberOfNames > kMaxTableRows) {
    return false;
  }
  // Marks the functions that have a name, so that the second loop adds only the others. With Base
  // 1, three functions and names for indexes 0 and 2, the first loop lists ordinals 1 and 3 and
  // the second adds ordinal 2.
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
    // The index comes from the file and may lie beyond the function table, so it is compared
    // before it is used.
    if (*index < named.size()) {
      named[*index] = true;
    }
    // The name ordinal table holds indexes counted from zero; Base turns them into the ordinals
    // that importers use.
    exports.push_back({*name, table->Base + *index});
  }
  for (uint32_t index = 0; index < table->NumberOfFunctions; ++index) {
    const auto address = image.ReadAt<uint32_t>(table->AddressOfFunctions + 4 * index);
    if (!address) {
      return false;
    }
    // An address of zero is a gap in the ordinals, not an export.
    if (*address != 0 && !named[index]) {
      exports.push_back({"", table->Base + index});
    }
  }
  return true;
}

// The names of one import's functions (the lookup table, or the address table when the linker
// wrote no lookup table): entries by ordinal have none, the others point at a hint and a name.
bool ReadImportedNames(const ImageReader& image, const IMAGE_IMPORT_DESCRIPTOR& descriptor) {
  const uint32_t table =
      descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
  for (uint32_t i = 0; i < kMaxTableRows; ++i) {
    const auto entry = image.ReadAt<uint32_t>(table + 4 * i);
    if (!entry) {
      return false;
    }
    // A zero entry ends the table.
    if (*entry == 0) {
      return true;
    }
    // The top bit marks an import by ordinal. Otherwise the entry is the address of a 16-bit hint
    // with the name after it, hence the 2. The name is only checked to be readable, not kept.
    if ((*entry & IMAGE_ORDINAL_FLAG32) == 0 && !image.TextAt(*entry + 2)) {
      return false;
    }
  }
  // No zero entry within the limit: the table has no end.
  return false;
}

// Collects the DLL names in table order. Each one's function names must be readable too, so a DLL
// is listed only after its whole entry has been checked.
bool ReadImports(const ImageReader& image, const IMAGE_DATA_DIRECTORY& directory,
                 std::vector<std::string>& imports) {
  if (directory.VirtualAddress == 0 || directory.Size == 0) {
    return true;
  }
  for (uint32_t i = 0; i < kMaxTableRows; ++i) {
    const auto descriptor = image.ReadAt<IMAGE_IMPORT_DESCRIPTOR>(
        directory.VirtualAddress + i * sizeof(IMAGE_IMPORT_DESCRIPTOR));
    if (!descriptor) {
      return false;
    }
    // The table ends with an empty descriptor, not after directory.Size bytes; without one the
    // loop stops at the row limit and fails.
    if (descriptor->Name == 0 && descriptor->FirstThunk == 0) {
      return true;
    }
    const std::optional<std::string> name = image.TextAt(descriptor->Name);
    if (!name || !ReadImportedNames(image, *descriptor)) {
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
    // With bit 0 clear the word is a full address based on the preferred load address, so that
    // base is taken off: 0x10003000 with a base of 0x10000000 gives 0x3000.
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
  // Offset of the current block from the start of the directory. It never passes directory.Size,
  // because each block is checked against the bytes that are left.
  uint32_t at = 0;
  while (at < directory.Size) {
    const auto page = image.ReadAt<uint32_t>(directory.VirtualAddress + at);
    const auto blockSize = image.ReadAt<uint32_t>(directory.VirtualAddress + at + 4);
    const std::string where = "the relocation block at offset " + std::to_string(at);
    if (!page || !blockSize) {
      return where + " is cut short";
    }
    // A block holds at least its 8-byte header, and its entries take 2 bytes each. The lower limit
    // also keeps the loop moving: a size of 0 would leave `at` where it is for ever.
    if (*blockSize < 8 || *blockSize % 2 != 0 || *blockSize > directory.Size - at) {
      return where + " has a size of " + std::to_string(*blockSize) + " bytes, which does not fit";
    }
    for (uint32_t entry = 8; entry < *blockSize; entry += 2) {
      const auto value = image.ReadAt<uint16_t>(directory.VirtualAddress + at + entry);
      if (!value) {
        return where + " is cut short";
      }
      // The top 4 bits are the type and the low 12 the offset in the page: 0x3A10 on page 0x1000
      // is type 3 at address 0x1A10.
      const uint32_t type = *value >> 12;
      const uint64_t target = uint64_t{*page} + (*value & 0xFFF);
      if (type != IMAGE_REL_BASED_ABSOLUTE && type != IMAGE_REL_BASED_HIGHLOW) {
        return where + " has an entry of type " + std::to_string(type) +
               ", which a 32-bit DLL does not use";
      }
      // This type patches 4 bytes, and all of them must be inside the image.
      // IMAGE_REL_BASED_ABSOLUTE is padding that patches nothing, so its target is not checked.
      if (type == IMAGE_REL_BASED_HIGHLOW && target + 4 > sizeOfImage) {
        return where + " points outside the image";
      }
    }
    at += *blockSize;
  }
  return std::nullopt;
}

// The loader calls the TLS callbacks before the DLL's own start-up code: the directory and the
// callbacks' list must be readable and every address inside the image.
std::optional<std::string> FindTlsDamage(const ImageReader& image,
                                         const IMAGE_DATA_DIRECTORY& directory, uint32_t imageBase,
                                         uint32_t sizeOfImage) {
  const auto tls = image.ReadAt<IMAGE_TLS_DIRECTORY32>(directory.VirtualAddress);
  if (!tls) {
    return "the TLS directory is not in the file";
  }
  // The TLS directory holds full addresses based on the preferred load address, not relative ones.
  // Zero stands for a field that is not used.
  const auto inImage = [&](uint32_t address) {
    return address == 0 || (address >= imageBase && address - imageBase < sizeOfImage);
  };
  if (!inImage(tls->StartAddressOfRawData) || !inImage(tls->EndAddressOfRawData) ||
      !inImage(tls->AddressOfIndex) || !inImage(tls->AddressOfCallBacks)) {
    return "the TLS directory points outside the image";
  }
  if (tls->AddressOfCallBacks == 0) {
    return std::nullopt;
  }
  for (uint32_t i = 0; i < kMaxTableRows; ++i) {
    // The subtraction cannot wrap: inImage has shown the list to start at or above imageBase, and
    // zero was returned on above.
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
  }
  return "the list of TLS callbacks has no end";
}

// The PE checksum as the linker and Windows compute it: the file's 16-bit words added with the
// carry folded back in, the checksum field itself counted as zero, plus the file's length.
uint32_t PeChecksum(const std::vector<uint8_t>& bytes, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t at = 0; at < bytes.size(); at += 2) {
    uint32_t word = bytes[at];
    // Words are little-endian: bytes 34 12 make 0x1234. A last odd byte is a word with a zero high
    // half.
    if (at + 1 < bytes.size()) {
      word |= uint32_t{bytes[at + 1]} << 8;
    }
    if (at >= checksumOffset && at < checksumOffset + 4) {
      word = 0;
    }
    sum += word;
    // The carry goes back in at the low end: 0xFFFF + 0x0002 is 0x10001, which folds to 0x0002.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  // The length is added after the folding, so the result can be wider than 16 bits.
  return static_cast<uint32_t>(sum + bytes.size());
}

// Looked up by directory index in messages, so the order must stay that of the
// IMAGE_DIRECTORY_ENTRY_ constants.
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

// Both ends are included: offset 1024 and size 512 give "bytes 1024-1535". The size must not be 0.
std::string ByteRange(uint64_t offset, uint64_t size) {
  return "bytes " + std::to_string(offset) + "-" + std::to_string(offset + size - 1);
}

// Starts from a fresh result, so names gathered before the damage was found are not passed on.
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
  // A negative offset turns into a huge one, which Read refuses as past the end of the file.
  const size_t peOffset = static_cast<uint32_t>(dos->e_lfanew);
  const auto signature = file.Read<uint32_t>(peOffset);
  const auto header = file.Read<IMAGE_FILE_HEADER>(peOffset + 4);
  if (!signature || *signature != IMAGE_NT_SIGNATURE || !header) {
    return NotPe("not a DLL (an MS-DOS program or a damaged file, no PE header)");
  }
  PeImage& image = result.image;
  // Filled in before the test for a 32-bit DLL below, so the caller can still say what kind of
  // file it was given.
  image.machine = header->Machine;
  image.isDll = (header->Characteristics & IMAGE_FILE_DLL) != 0;
  const size_t optionalOffset = peOffset + 4 + sizeof(IMAGE_FILE_HEADER);
  // Read on its own because the 32-bit and 64-bit optional headers differ in layout; this word
  // tells which one follows.
  const auto magic = file.Read<uint16_t>(optionalOffset);
  if (!magic) {
    return Damaged("the PE header is cut short");
  }
  image.isPe32 = *magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  image.isPe32Plus = *magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  if (header->Machine != IMAGE_FILE_MACHINE_I386 || !image.isPe32 || !image.isDll) {
    return result;  // the caller refuses it for what it is; its tables do not matter
  }
  const auto optional = file.Read<IMAGE_OPTIONAL_HEADER32>(optionalOffset);
  if (!optional) {
    return Damaged("the optional header is cut short");
  }
  // The count comes from the file; the cap keeps every index below it inside the DataDirectory
  // array.
  const uint32_t directoryCount =
      std::min<uint32_t>(optional->NumberOfRvaAndSizes, IMAGE_NUMBEROF_DIRECTORY_ENTRIES);
  // With all 16 directories this needs 96 + 16 * 8 = 224 bytes.
  if (header->SizeOfOptionalHeader < offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) +
                                         directoryCount * sizeof(IMAGE_DATA_DIRECTORY)) {
    return Damaged("the optional header's size (" + std::to_string(header->SizeOfOptionalHeader) +
                   ") is too small for its " + std::to_string(directoryCount) + " directories");
  }
  // ImageReader takes any address below SizeOfHeaders as a file offset, so that size has to fit in
  // the file.
  if (optional->SizeOfHeaders > file.Size()) {
    return Damaged("the headers (" + std::to_string(optional->SizeOfHeaders) +
                   " bytes) reach past the end of the file (" + fileSize +
                   "): the file is cut short");
  }
  if (optional->AddressOfEntryPoint >= optional->SizeOfImage) {
    return Damaged("the entry point lies outside the image");
  }
  // A directory that the header does not count reads as an empty one, so the code below treats
  // both alike.
  const auto directory = [&](uint32_t index) {
    return index < directoryCount ? optional->DataDirectory[index] : IMAGE_DATA_DIRECTORY{};
  };

  std::vector<Section> sections;
  // The section table follows the optional header at the size the file declares, which need not be
  // that of the structure.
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
    // A name of the full 8 characters has no terminating zero, so its length must be bounded.
    std::string name(rawName, strnlen(rawName, IMAGE_SIZEOF_SHORT_NAME));
    for (char& c : name) {
      c = c < 0x20 || c >= 0x7F ? '?' : c;  // for the message: a damaged name may hold anything
    }
    const uint64_t rawEnd = uint64_t{section->PointerToRawData} + section->SizeOfRawData;
    // A section without file bytes, such as one for zeroed data, may have any raw offset, so it is
    // not checked.
    if (section->SizeOfRawData > 0 && rawEnd > file.Size()) {
      return Damaged(
          "section " + name + " (" + ByteRange(section->PointerToRawData, section->SizeOfRawData) +
          ") reaches past the end of the file (" + fileSize + "): the file is cut short");
    }
    // Held in 64 bits, so that adding the section's address below cannot wrap around.
    const uint64_t span = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
    if (section->VirtualAddress + span > optional->SizeOfImage) {
      return Damaged("section " + name + " lies outside the image's " +
                     std::to_string(optional->SizeOfImage) + " bytes");
    }
    sections.push_back({std::move(name), section->VirtualAddress, section->Misc.VirtualSize,
                        section->PointerToRawData, section->SizeOfRawData});
  }
  if (header->PointerToSymbolTable != 0) {
    // A symbol takes 18 bytes, and the string table follows the last one, starting with its own
    // length in 4 bytes. Ten symbols at offset 32768 put it at 32948. It is checked to its end,
    // since it may be the last thing in the file.
    const uint64_t stringTable =
        uint64_t{header->PointerToSymbolTable} + uint64_t{header->NumberOfSymbols} * 18;
    const auto stringTableSize =
        stringTable < file.Size() ? file.Read<uint32_t>(stringTable) : std::nullopt;
    if (!stringTableSize || stringTable + *stringTableSize > file.Size()) {
      return Damaged("the symbol table reaches past the end of the file (" + fileSize +
                     "): the file is cut short");
    }
  }

  const ImageReader reader(file, optional->SizeOfHeaders, std::move(sections));
  // Covers tables that nothing here reads further, such as the resources. It proves only that a
  // directory's own range is in the file; the readers below check the addresses found inside it.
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
  if (!ReadImports(reader, directory(IMAGE_DIRECTORY_ENTRY_IMPORT), image.imports)) {
    return Damaged("the import table points outside the file");
  }
  if (!ReadDelayedImports(reader, directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT),
                          optional->ImageBase, image.delayedImports)) {
    return Damaged("the delay-load import table points outside the file");
  }
  const IMAGE_DATA_DIRECTORY relocations = directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
  if (relocations.VirtualAddress != 0 && relocations.Size != 0) {
    if (std::optional<std::string> damage =
            FindRelocationDamage(reader, relocations, optional->SizeOfImage)) {
      return Damaged(*damage);
    }
  }
  const IMAGE_DATA_DIRECTORY tls = directory(IMAGE_DIRECTORY_ENTRY_TLS);
  // FindTlsDamage does not test for an absent directory itself: at address 0 it would take the
  // start of the file for one.
  if (tls.VirtualAddress != 0 && tls.Size != 0) {
    if (std::optional<std::string> damage =
            FindTlsDamage(reader, tls, optional->ImageBase, optional->SizeOfImage)) {
      return Damaged(*damage);
    }
  }
  // Last, as the damage it finds has no more precise name: a changed byte anywhere.
  const size_t checksumOffset = optionalOffset + offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum);
  // Zero means that the linker wrote no checksum, so there is nothing to compare.
  if (optional->CheckSum != 0) {
    const uint32_t actual = PeChecksum(file.Bytes(), checksumOffset);
    if (actual != optional->CheckSum) {
      return Damaged("the PE checksum in its header is " + Hex(optional->CheckSum) +
                     ", its contents give " + Hex(actual) + ": it was changed or cut short");
    }
  }
  return result;
}

// A machine that is not listed is given by number, so that a message can still name it.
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
  // Takes the four hex digits from the highest down, zeros kept: 0x01C0 gives "machine 0x01C0".
  for (int shift = 12; shift >= 0; shift -= 4) {
    hex.push_back(kDigits[(machine >> shift) & 0xF]);
  }
  return hex;
}

// The whole name is compared in lower case, so the entries of the list must be lower case with
// their extension, and a name with a folder in front does not match.
bool IsSystemDll(const std::string& name) {
  // The DLLs of Windows itself that a plugin may import (cmake/system_dlls.txt, the dist test's
  // list too); anything else (a compiler's runtime DLL above all) would have to be shipped next
  // to the plugin.
  static const char* const kSystemDlls[] = {
#include "system_dlls.inc"
  };
  std::string lower;
  for (char c : name) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a char above 0x7F can have.
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return std::any_of(std::begin(kSystemDlls), std::end(kSystemDlls),
                     [&](const char* system) { return lower == system; });
}

}  // namespace hosttool
