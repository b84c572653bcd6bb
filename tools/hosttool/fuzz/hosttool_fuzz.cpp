// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// hosttool-fuzz: damaged copies of plugin DLLs, each given to `hosttool check` without and with a
// SHA256SUMS that names the original. An outcome the tool does not promise (a status outside 0-2,
// no end, a crash in the tool's own code, a damaged copy passing the SHA-256, a refusal that is
// not one line) is a failure: the copies are listed and the status is 1. The copies come from the
// seed alone, so a run can be repeated. With --snippets: snippets against `hosttool run` with the
// DLLs loaded instead (snippet_fuzz.cpp). Usage: see main.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../filecheck/pe_image.h"
#include "child_program.h"
#include "fuzz_run.h"

namespace hosttool_fuzz {
namespace {

constexpr DWORD kOuterLimitMs = 90000;  // beyond the tool's own limit: the tool itself hung

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A field of the file; zero where the file does not hold it.
template <typename T>
T Get(const std::string& b, size_t at) {
  T value{};
  if (at + sizeof(T) <= b.size()) {
    std::memcpy(&value, &b[at], sizeof(T));
  }
  return value;
}

void Put32(std::string& b, size_t at, uint32_t v) {
  if (at + 4 <= b.size()) {
    std::memcpy(&b[at], &v, 4);
  }
}

struct Range {
  size_t at = 0;
  size_t size = 0;
};

// Where the parts a mutation aims at lie in the original.
struct Layout {
  size_t optional = 0;  // the optional header
  Range headers, sectionTable, imports, relocations, tls, exports, resources;

  explicit Layout(const std::string& b) {
    const size_t pe = Get<uint32_t>(b, offsetof(IMAGE_DOS_HEADER, e_lfanew));
    const auto header = Get<IMAGE_FILE_HEADER>(b, pe + 4);
    optional = pe + 4 + sizeof header;
    const auto optionalHeader = Get<IMAGE_OPTIONAL_HEADER32>(b, optional);
    const size_t table = optional + header.SizeOfOptionalHeader;
    headers = {0, std::min<size_t>(optionalHeader.SizeOfHeaders, b.size())};
    sectionTable = {table, sizeof(IMAGE_SECTION_HEADER) * header.NumberOfSections};
    // A directory's bytes (at 0 where no section holds it) and `extra` bytes after them.
    const auto directory = [&](int index, size_t extra) {
      const IMAGE_DATA_DIRECTORY& entry = optionalHeader.DataDirectory[index];
      const uint32_t rva = entry.VirtualAddress;
      for (size_t i = 0; i < header.NumberOfSections; ++i) {
        const auto section = Get<IMAGE_SECTION_HEADER>(b, table + sizeof(IMAGE_SECTION_HEADER) * i);
        if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
          return Range{section.PointerToRawData + (rva - section.VirtualAddress),
                       entry.Size + extra};
        }
      }
      return Range{0, entry.Size + extra};
    };
    // The import data reaches past its descriptors: the lookup tables and names follow.
    imports = directory(IMAGE_DIRECTORY_ENTRY_IMPORT, 512);
    relocations = directory(IMAGE_DIRECTORY_ENTRY_BASERELOC, 0);
    tls = directory(IMAGE_DIRECTORY_ENTRY_TLS, 0);
    exports = directory(IMAGE_DIRECTORY_ENTRY_EXPORT, 0);
    resources = directory(IMAGE_DIRECTORY_ENTRY_RESOURCE, 0);
  }
};

// A copy of the original being damaged.
struct Mutant {
  std::string b;
  const Layout& layout;
  Random& r;

  // One byte of the range changed; an empty range, or one past the end, stands for the file.
  void Flip(Range range) {
    if (range.size == 0 || range.at >= b.size()) {
      range = {0, b.size()};
    }
    const size_t size = std::min(range.size, b.size() - range.at);
    b[range.at + r.Below(size)] ^= static_cast<char>(1 + r.Below(255));
  }
  void Insert() {
    std::string bytes(1 + r.Below(64), '\0');
    for (char& c : bytes) {
      c = static_cast<char>(r.Below(256));
    }
    b.insert(r.Below(b.size()), bytes);
  }
  // A data directory entry's address or size moved a little or replaced.
  void ChangeDirectoryEntry() {
    // Which half, then which entry: drawn apart, as `+` leaves the order to the compiler.
    const size_t field = 4 * r.Below(2);
    const size_t entry = layout.optional + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) +
                         8 * r.Below(16) + field;
    const uint32_t value = Get<uint32_t>(b, entry);
    const uint32_t deltas[] = {1, 4, 0x10, 0x200, 0x1000, 0x80000000u};
    Put32(b, entry, r.Below(3) == 0 ? static_cast<uint32_t>(r.Next()) : value + deltas[r.Below(6)]);
  }
  // Two aligned blocks swapped, which the PE checksum cannot see.
  void Swap(size_t size) {
    const size_t slots = b.size() / size;
    const size_t x = r.Below(slots) * size;
    const size_t y = r.Below(slots) * size;
    std::string a = b.substr(x, size);
    b.replace(x, size, b.substr(y, size));
    b.replace(y, size, a);
  }
};

// The mutations, taken in turn.
constexpr struct {
  const char* name;
  void (*apply)(Mutant&);
} kMutations[] = {
    {"byte flip", [](Mutant& m) { m.Flip({}); }},
    {"cut", [](Mutant& m) { m.b.resize(m.r.Below(m.b.size())); }},
    {"insert", [](Mutant& m) { m.Insert(); }},
    {"header byte", [](Mutant& m) { m.Flip(m.layout.headers); }},
    {"section table", [](Mutant& m) { m.Flip(m.layout.sectionTable); }},
    {"data directory", [](Mutant& m) { m.ChangeDirectoryEntry(); }},
    {"import data", [](Mutant& m) { m.Flip(m.layout.imports); }},
    {"relocations", [](Mutant& m) { m.Flip(m.layout.relocations); }},
    {"TLS directory", [](Mutant& m) { m.Flip(m.layout.tls); }},
    {"export data", [](Mutant& m) { m.Flip(m.layout.exports); }},
    {"resource data", [](Mutant& m) { m.Flip(m.layout.resources); }},
    {"word swap", [](Mutant& m) { m.Swap(4); }},
    {"block swap", [](Mutant& m) { m.Swap(64); }},
};
const char* const kChecksumModes[] = {"checksum kept", "checksum recomputed", "checksum zeroed"};

// The lines of the tool's own ("hosttool: ...").
std::vector<std::string> ToolLines(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  std::erase_if(lines, [](const std::string& line) { return line.rfind("hosttool: ", 0) != 0; });
  return lines;
}

// What the one line of a refusal with status 2 says, and its class: the first that matches.
constexpr std::pair<const char*, const char*> kRefusals[] = {
    {"(in the tool's own code)", "FAIL: a crash in the tool's own code"},
    {": damaged file: ", "2 refused before loading: damaged file"},
    {"(in the tool's code, with the plugin loaded)",
     "2 loaded, then a crash in the tool's code reported (the plugin loaded)"},
    {": crashed ", "2 loaded, then a crash in the plugin reported"},
    {": did not finish within ", "2 loaded, then a hang reported and ended"},
    {"process for it ended early", "2 loaded, then an early end of the process reported"},
    {"process for it ended with status", "2 loaded, then an abnormal end of the process reported"},
    {"Windows cannot load it", "2 refused by the loader"},
    {"the host cannot load it", "2 refused by the loader"},
};

// The class of a run of `check` without the sums; "FAIL: ..." for one the tool does not promise.
std::string Classify(const zrk_test::ProgramRun& run) {
  if (std::string unfinished = UnfinishedRun(run); !unfinished.empty()) {
    return unfinished;
  }
  const std::vector<std::string> lines = ToolLines(run.err);
  switch (run.status) {
    case 0:
      return "0 ok";
    case 1:
      return Has(run.err, "only as a stub") ? "1 calls a function Wine has only as a stub"
                                            : "1 problems found";
    case 2: {
      if (lines.size() != 1) {
        return "FAIL: status 2 without exactly one line of the tool";
      }
      for (const auto& [says, outcome] : kRefusals) {
        if (Has(lines[0], says)) {
          return outcome;
        }
      }
      const size_t why = lines[0].find(": ", 10);
      return "2 refused: not a plugin (" +
             lines[0].substr(why == std::string::npos ? 0 : why + 2, 24) + "...)";
    }
  }
  return "FAIL: exit status " + std::to_string(run.status);
}

// The class of a run of `check` with a SHA256SUMS that names the original: any change is refused
// with one line before loading.
std::string ClassifyWithSums(const zrk_test::ProgramRun& run) {
  const std::vector<std::string> lines = ToolLines(run.err);
  if (!run.started || run.timedOut || run.status != 2 || lines.size() != 1 || !run.out.empty()) {
    return "FAIL: not refused with one line";
  }
  return Has(lines[0], "its SHA-256 is ")    ? "2 refused: the SHA-256 differs"
         : Has(lines[0], ": damaged file: ") ? "2 refused: damaged structure (seen first)"
                                             : "2 refused: not a plugin (seen first)";
}

// `mutants` damaged copies of each DLL from `seed` alone, each checked without and with the sums;
// prints the tables. 0 when every outcome was one the tool promises, else 1; 2 when a DLL cannot
// be read.
int FuzzMutants(const std::string& tool, const std::vector<std::string>& dlls, size_t mutants,
                uint64_t seed, const std::string& timeLimit, bool keep) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string folder =
      std::string(temp) + "hosttool_fuzz_" + std::to_string(GetCurrentProcessId());
  const std::string sums = folder + "\\SHA256SUMS.txt";
  CreateDirectoryA(folder.c_str(), nullptr);
  Outcomes outcomes;
  for (size_t f = 1; f <= dlls.size(); ++f) {
    const std::string& dll = dlls[f - 1];
    const std::string original = ReadAll(dll);
    if (original.empty()) {
      std::fprintf(stderr, "hosttool-fuzz: cannot read %s\n", dll.c_str());
      return 2;
    }
    const Layout layout(original);
    const std::string originalSum = zrk_test::ReferenceSha256(original);
    const std::string name = dll.substr(dll.find_last_of("/\\") + 1);
    Random random{seed * 1000003 + f};
    for (size_t i = 0; i < mutants; ++i) {
      const auto& mutation = kMutations[i % std::size(kMutations)];
      const size_t mode = (i / std::size(kMutations) + f) % 3;  // each DLL starts with another
      Mutant mutant{original, layout, random};
      mutation.apply(mutant);
      std::string& bytes = mutant.b;
      const size_t checksum = layout.optional + offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum);
      if (mode == 1 && checksum + 4 <= bytes.size() && Get<uint32_t>(original, checksum) != 0) {
        Put32(bytes, checksum,
              hosttool::PeChecksum({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                                   checksum));
      } else if (mode == 2) {
        Put32(bytes, checksum, 0);
      }
      const std::string label = name + " #" + std::to_string(i) + " (" + mutation.name + ", " +
                                kChecksumModes[mode] + ")";
      const std::string mutantName = "m" + std::to_string(i) + "_" + name;
      const std::string path = folder + "\\" + mutantName;
      std::ofstream(path, std::ios::binary) << bytes;
      const zrk_test::ProgramRun plain = zrk_test::RunProgram(
          zrk_test::CommandLine(tool, {"check", "--time-limit", timeLimit, path}), kOuterLimitMs);
      outcomes.Add("check (without the sums)", Classify(plain), label, plain.out + plain.err);
      if (bytes != original) {
        std::ofstream(sums, std::ios::binary) << originalSum << "  " << mutantName << "\n";
        const zrk_test::ProgramRun checked = zrk_test::RunProgram(
            zrk_test::CommandLine(tool, {"check", "--sums", sums, "--time-limit", timeLimit, path}),
            kOuterLimitMs);
        outcomes.Add("check --sums (every changed copy)", ClassifyWithSums(checked),
                     label + " with the sums", checked.out + checked.err);
      }
      if (!keep) {
        DeleteFileA(path.c_str());
      }
    }
  }
  DeleteFileA(sums.c_str());
  RemoveDirectoryA(folder.c_str());
  return outcomes.Print("mutants");
}

}  // namespace
}  // namespace hosttool_fuzz

int main(int argc, char** argv) {
  size_t mutants = 20;
  uint64_t seed = 1;
  std::string timeLimit = "10";
  bool keep = false;
  size_t snippets = 0;
  bool verbose = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--mutants" && i + 1 < argc) {
      mutants = std::strtoul(argv[++i], nullptr, 10);
    } else if (word == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (word == "--time-limit" && i + 1 < argc) {
      timeLimit = argv[++i];
    } else if (word == "--keep") {
      keep = true;
    } else if (word == "--snippets" && i + 1 < argc) {
      snippets = std::strtoul(argv[++i], nullptr, 10);
    } else if (word == "--verbose") {
      verbose = true;
    } else {
      files.push_back(word);
    }
  }
  if (files.size() < 2) {
    std::fputs(
        "usage: hosttool-fuzz [--mutants N] [--seed S] [--time-limit SECONDS] [--keep] "
        "HOSTTOOL.exe DLL...\n"
        "       hosttool-fuzz --snippets N [--seed S] [--verbose] HOSTTOOL.exe DLL...\n",
        stderr);
    return 2;
  }
  const std::string tool = files.front();
  const std::vector<std::string> dlls(files.begin() + 1, files.end());
  return snippets > 0 ? hosttool_fuzz::FuzzSnippets(tool, dlls, snippets, seed, verbose)
                      : hosttool_fuzz::FuzzMutants(tool, dlls, mutants, seed, timeLimit, keep);
}
