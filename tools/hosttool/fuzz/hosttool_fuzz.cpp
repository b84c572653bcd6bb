// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// hosttool-fuzz: damaged copies of plugin DLLs, each given to `hosttool check` twice (without and
// with a SHA256SUMS that names the original), every outcome put into a class. A run whose
// outcome is not one the tool promises (a status outside 0-2, no end, a crash in the tool's own
// code, a damaged copy passing the SHA-256, a refusal that is not one line) is a failure: the
// program then lists the copies and ends with status 1.
//
//   hosttool-fuzz [--mutants N] [--seed S] [--time-limit SECONDS] [--keep] HOSTTOOL.exe DLL...
//   hosttool-fuzz --snippets N [--seed S] [--verbose] HOSTTOOL.exe DLL...
//
// N copies per DLL (default 20), made from seed S (default 1) alone, so a run can be repeated.
// The mutations: byte flips, cuts, inserted bytes, changed header and section-table bytes,
// changed data directories, bytes of the import, relocation, TLS, export and resource data,
// swapped aligned words and blocks (which a PE checksum cannot see); after each the checksum is
// kept, recomputed or zeroed in turn. With --snippets: N snippets of the dialect against
// `hosttool run` with the DLLs loaded instead (snippet_fuzz.cpp).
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

namespace {

constexpr DWORD kOuterLimitMs = 90000;  // beyond the tool's own limit: the tool itself hung

using hosttool_fuzz::Has;
using hosttool_fuzz::Outcomes;
using hosttool_fuzz::Random;
using hosttool_fuzz::UnfinishedRun;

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

// Where the parts a mutation aims at lie in the original.
struct Layout {
  size_t optional = 0;
  size_t sectionTable = 0;
  size_t sections = 0;
  size_t headersEnd = 0;
  struct Range {
    size_t at = 0;
    size_t size = 0;
  };
  Range directories[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];

  explicit Layout(const std::string& b) {
    const size_t pe = Get<uint32_t>(b, offsetof(IMAGE_DOS_HEADER, e_lfanew));
    const auto header = Get<IMAGE_FILE_HEADER>(b, pe + 4);
    const auto optionalHeader = Get<IMAGE_OPTIONAL_HEADER32>(b, pe + 4 + sizeof header);
    optional = pe + 4 + sizeof header;
    sections = header.NumberOfSections;
    sectionTable = optional + header.SizeOfOptionalHeader;
    headersEnd = std::min<size_t>(optionalHeader.SizeOfHeaders, b.size());
    for (size_t i = 0; i < IMAGE_NUMBEROF_DIRECTORY_ENTRIES; ++i) {
      const IMAGE_DATA_DIRECTORY& entry = optionalHeader.DataDirectory[i];
      directories[i] = {Offset(b, entry.VirtualAddress), entry.Size};
    }
  }
  size_t Offset(const std::string& b, uint32_t rva) const {
    for (size_t i = 0; i < sections; ++i) {
      const auto section =
          Get<IMAGE_SECTION_HEADER>(b, sectionTable + sizeof(IMAGE_SECTION_HEADER) * i);
      if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
        return section.PointerToRawData + (rva - section.VirtualAddress);
      }
    }
    return 0;
  }
};

const char* const kKinds[] = {
    "byte flip",      "cut",         "insert",      "header byte",   "section table",
    "data directory", "import data", "relocations", "TLS directory", "export data",
    "resource data",  "word swap",   "block swap",
};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];
const char* const kChecksumModes[] = {"checksum kept", "checksum recomputed", "checksum zeroed"};

void FlipIn(std::string& b, Random& r, size_t at, size_t size) {
  if (size == 0 || at >= b.size()) {
    at = 0;
    size = b.size();
  }
  size = std::min(size, b.size() - at);
  b[at + r.Below(size)] ^= static_cast<char>(1 + r.Below(255));
}

std::string Mutate(const std::string& original, const Layout& layout, size_t kind, Random& r) {
  std::string b = original;
  switch (kind) {
    case 0:
      FlipIn(b, r, 0, 0);
      break;
    case 1:
      b.resize(r.Below(b.size()));
      break;
    case 2: {
      std::string bytes(1 + r.Below(64), '\0');
      for (char& c : bytes) {
        c = static_cast<char>(r.Below(256));
      }
      b.insert(r.Below(b.size()), bytes);
      break;
    }
    case 3:
      FlipIn(b, r, 0, layout.headersEnd);
      break;
    case 4:
      FlipIn(b, r, layout.sectionTable, sizeof(IMAGE_SECTION_HEADER) * layout.sections);
      break;
    case 5: {
      const size_t entry = layout.optional + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) +
                           8 * r.Below(16) + 4 * r.Below(2);
      const uint32_t value = Get<uint32_t>(b, entry);
      const uint32_t deltas[] = {1, 4, 0x10, 0x200, 0x1000, 0x80000000u};
      Put32(b, entry,
            r.Below(3) == 0 ? static_cast<uint32_t>(r.Next()) : value + deltas[r.Below(6)]);
      break;
    }
    case 6:
    case 7:
    case 8:
    case 9:
    case 10: {
      const int directory[] = {1, 5, 9, 0, 2};
      const Layout::Range range = layout.directories[directory[kind - 6]];
      // The import data reaches past its descriptors: the lookup tables and names follow.
      FlipIn(b, r, range.at, kind == 6 ? range.size + 512 : range.size);
      break;
    }
    case 11:
    case 12: {
      const size_t size = kind == 11 ? 4 : 64;
      const size_t slots = b.size() / size;
      const size_t x = r.Below(slots) * size;
      const size_t y = r.Below(slots) * size;
      std::string a = b.substr(x, size);
      b.replace(x, size, b.substr(y, size));
      b.replace(y, size, a);
      break;
    }
  }
  return b;
}

std::vector<std::string> ToolLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (text.compare(start, 10, "hosttool: ") == 0) {
      lines.push_back(text.substr(start, end - start));
    }
  }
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
  const std::string last = lines.empty() ? "" : lines.back();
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
        if (Has(last, says)) {
          return outcome;
        }
      }
      const size_t why = last.find(": ", 10);
      return "2 refused: not a plugin (" + last.substr(why == std::string::npos ? 0 : why + 2, 24) +
             "...)";
    }
  }
  return "FAIL: exit status " + std::to_string(run.status);
}

// `mutants` damaged copies of each DLL from `seed` alone, each checked without and with a
// SHA256SUMS that names the original; prints the tables of outcomes. 0 when every outcome was one
// the tool promises, else 1; 2 when a DLL cannot be read.
int FuzzMutants(const std::string& tool, const std::vector<std::string>& dlls, size_t mutants,
                uint64_t seed, const std::string& timeLimit, bool keep) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string folder =
      std::string(temp) + "hosttool_fuzz_" + std::to_string(GetCurrentProcessId());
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
      const size_t kind = i % kKindCount;
      const size_t mode = (i / kKindCount + f) % 3;  // each DLL starts with another
      std::string bytes = Mutate(original, layout, kind, random);
      const size_t checksum = layout.optional + offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum);
      if (mode == 1 && checksum + 4 <= bytes.size() && Get<uint32_t>(original, checksum) != 0) {
        Put32(bytes, checksum,
              hosttool::PeChecksum({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                                   checksum));
      } else if (mode == 2) {
        Put32(bytes, checksum, 0);
      }
      const std::string label =
          name + " #" + std::to_string(i) + " (" + kKinds[kind] + ", " + kChecksumModes[mode] + ")";
      const std::string mutantName = "m" + std::to_string(i) + "_" + name;
      const std::string path = folder + "\\" + mutantName;
      std::ofstream(path, std::ios::binary) << bytes;
      const zrk_test::ProgramRun plain = zrk_test::RunProgram(
          zrk_test::CommandLine(tool, {"check", "--time-limit", timeLimit, path}), kOuterLimitMs);
      const std::string outcome = Classify(plain);
      if (outcomes.Count("check (without the sums)", outcome)) {
        outcomes.AddFailure(label + ": " + outcome + "\n" + plain.out + plain.err);
      }
      // With a SHA256SUMS naming the original: any change is refused before loading.
      if (bytes != original) {
        const std::string sums = folder + "\\SHA256SUMS.txt";
        std::ofstream(sums, std::ios::binary) << originalSum << "  " << mutantName << "\n";
        const zrk_test::ProgramRun checked = zrk_test::RunProgram(
            zrk_test::CommandLine(tool, {"check", "--sums", sums, "--time-limit", timeLimit, path}),
            kOuterLimitMs);
        const std::vector<std::string> lines = ToolLines(checked.err);
        std::string sumsOutcome = "FAIL: not refused with one line";
        if (checked.started && !checked.timedOut && checked.status == 2 && lines.size() == 1 &&
            checked.out.empty()) {
          sumsOutcome = Has(lines[0], "its SHA-256 is ") ? "2 refused: the SHA-256 differs"
                        : Has(lines[0], ": damaged file: ")
                            ? "2 refused: damaged structure (seen first)"
                            : "2 refused: not a plugin (seen first)";
        }
        if (outcomes.Count("check --sums (every changed copy)", sumsOutcome)) {
          outcomes.AddFailure(label + " with the sums: " + sumsOutcome + "\n" + checked.out +
                              checked.err);
        }
      }
      if (!keep) {
        DeleteFileA(path.c_str());
      }
    }
  }
  DeleteFileA((folder + "\\SHA256SUMS.txt").c_str());
  RemoveDirectoryA(folder.c_str());
  return outcomes.Print("mutants");
}

}  // namespace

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
                      : FuzzMutants(tool, dlls, mutants, seed, timeLimit, keep);
}
