// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The host tool run as a user runs it, a child process per call: bad input, damaged copies of the
// project's plugins, several files in one call, the faults check must catch (one fixture DLL per
// fault), describe's two formats, call, and every plugin of the project checked, demonstrated
// and compared with its committed reference page.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "child_program.h"
#include "project_plugins.h"

namespace {

constexpr DWORD kTimeoutMs = 60000;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string Tool() { return Env("ZRK_HOSTTOOL"); }
std::string Fixture(const std::string& name) {
  return Env("ZRK_FIXTURES") + "/fixture_" + name + ".dll";
}
std::string DistDll(const std::string& name) { return Env("ZRK_DIST") + "/" + name + ".dll"; }

struct ToolRun {
  int status = -1;
  bool timedOut = false;
  std::string out;
  std::string err;
};

ToolRun RunTool(const std::vector<std::string>& args, const std::string& tool = Tool()) {
  ToolRun run;
  const std::string commandLine = zrk_test::CommandLine(tool, args);
  const zrk_test::ProgramRun program = zrk_test::RunProgram(commandLine, kTimeoutMs);
  run.timedOut = program.timedOut;
  run.out = program.out;
  run.err = program.err;
  if (!program.started) {
    ADD_FAILURE() << "cannot start " << commandLine;
  } else if (program.timedOut) {
    ADD_FAILURE() << commandLine << " did not end within " << kTimeoutMs / 1000 << " s";
  } else {
    run.status = static_cast<int>(program.status);
  }
  // A Windows message whose inserts were left unfilled ("%1 is not a valid Win32 application").
  for (const std::string* text : {&run.out, &run.err}) {
    for (size_t at = text->find('%'); at != std::string::npos; at = text->find('%', at + 1)) {
      if (at + 1 < text->size() && (*text)[at + 1] >= '1' && (*text)[at + 1] <= '9') {
        ADD_FAILURE() << "an unfilled message insert in: " << *text;
      }
    }
  }
  return run;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A file in the temporary folder with the given bytes, removed when the owner goes.
class ScratchFile {
 public:
  ScratchFile(const std::string& name, const std::string& bytes) {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    path_ =
        std::string(folder) + "hosttool_test_" + std::to_string(GetCurrentProcessId()) + "_" + name;
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { DeleteFileA(path_.c_str()); }
  const std::string& Path() const { return path_; }
  std::string Name() const { return path_.substr(path_.find_last_of("\\/") + 1); }

 private:
  std::string path_;
};

// The headers of a 64-bit DLL (x64, PE32+): enough for any loader to see what it is.
std::string SixtyFourBitDllHeaders() {
  std::string pe(0x200, '\0');
  const auto put16 = [&](size_t at, uint16_t value) { std::memcpy(&pe[at], &value, 2); };
  const auto put32 = [&](size_t at, uint32_t value) { std::memcpy(&pe[at], &value, 4); };
  pe[0] = 'M';
  pe[1] = 'Z';
  put32(0x3C, 0x80);
  std::memcpy(&pe[0x80], "PE\0\0", 4);
  put16(0x84, 0x8664);  // machine: x64
  put16(0x94, 0xF0);    // size of the optional header
  put16(0x96, 0x2022);  // executable image, large-address aware, DLL
  put16(0x98, 0x20B);   // PE32+
  return pe;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) {
    lines.push_back(text.substr(start));
  }
  return lines;
}

// --- Bad input: one clear line on stderr and status 2, for every command --------------------

struct BadInput {
  const char* label;
  std::string file;  // empty: made by the test (see below)
  const char* expected;
};

uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, &bytes[at], 4);
  return value;
}

// The clean fixture with one 16-bit word of its headers changed (`at` counts from the PE
// signature) and no checksum, so that only the changed field can tell.
std::string CleanWithHeaderWord(size_t at, uint16_t value) {
  std::string bytes = ReadFileText(Fixture("clean"));
  uint32_t pe = 0;
  std::memcpy(&pe, &bytes[0x3C], 4);
  std::memcpy(&bytes[pe + at], &value, 2);
  std::memset(&bytes[pe + 24 + offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum)], 0, 4);
  return bytes;
}

TEST(HostToolBadInput, OneLineErrorAndStatusTwoForEveryCommand) {
  const ScratchFile text("notes.dll", "These are notes, not a program.\n");
  const ScratchFile sixtyFour("x64.dll", SixtyFourBitDllHeaders());
  const size_t characteristics = 4 + offsetof(IMAGE_FILE_HEADER, Characteristics);
  const std::string clean = ReadFileText(Fixture("clean"));
  uint16_t flags = 0;
  std::memcpy(&flags, &clean[Get32(clean, 0x3C) + characteristics], 2);
  const ScratchFile notDll("notdll.dll",
                           CleanWithHeaderWord(characteristics, flags & ~IMAGE_FILE_DLL));
  const ScratchFile noMachine("nomachine.dll", CleanWithHeaderWord(4, 0x1234));
  const ScratchFile wideHeader("wideheader.dll", CleanWithHeaderWord(24, 0x20B));
  const ScratchFile noMagic("nomagic.dll", CleanWithHeaderWord(24, 0x1234));
  const BadInput kCases[] = {
      // A changed header is named as damage, not taken for what it now says.
      {"a plugin whose header says program", notDll.Path(),
       "damaged file: the header says it is a program, yet it exports REALPluginMain"},
      {"a machine code no Windows has", noMachine.Path(),
       "damaged file: the header names no machine Windows runs on (machine 0x1234)"},
      {"a 64-bit optional header for i386", wideHeader.Path(),
       "damaged file: the header names a 64-bit optional header for i386"},
      {"an optional header of no kind", noMagic.Path(),
       "damaged file: the optional header is neither a 32-bit nor a 64-bit one"},
      {"missing file", "Z:/no-such-folder/libZRKMissing.dll", "no such file"},
      {"text file", text.Path(), "not a DLL"},
      {"a program, not a DLL", Tool(), "not a DLL (a Windows program)"},
      {"64-bit DLL", sixtyFour.Path(), "a 64-bit DLL (x64)"},
      {"no REALPluginMain", Fixture("no_entry"), "without a REALPluginMain export"},
      {"crash in REALPluginMain", Fixture("crash_in_entry"),
       "crashed inside REALPluginMain: exception 0xC0000005 (access violation) at "
       "fixture_crash_in_entry.dll+0x"},
      // The loader catches a fault in the DLL's start-up code and fails the load: still a crash.
      {"crash in its start-up code", Fixture("crash_in_startup"),
       "crashed while Windows loaded it (in its start-up code): exception 0xC0000005 (access "
       "violation) at fixture_crash_in_startup.dll+0x"},
  };
  for (const BadInput& input : kCases) {
    for (const char* command : {"describe", "check", "demo"}) {
      SCOPED_TRACE(std::string(input.label) + ", " + command);
      const ToolRun run = RunTool({command, input.file});
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      const std::vector<std::string> lines = Lines(run.err);
      ASSERT_EQ(lines.size(), 1u) << run.err;
      EXPECT_EQ(lines[0].rfind("hosttool: " + input.file + ": ", 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find(input.expected), std::string::npos) << lines[0];
    }
  }
}

TEST(HostToolBadInput, UsageErrorsNameWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } kCases[] = {
      {{}, "no command given"},
      {{"describe"}, "describe needs a plugin file"},
      {{"frobnicate", Fixture("clean")}, "unknown command \"frobnicate\""},
      {{"check", "--markdown", Fixture("clean")}, "unknown option \"--markdown\" for check"},
      {{"demo", "--verbose", Fixture("clean")}, "unknown option \"--verbose\" for demo"},
      {{"call", Fixture("clean")}, "call needs CLASS.METHOD after the plugin file"},
      {{"call", Fixture("clean"), "--set", "Value", "FixtureItemZRK.Get", "1"},
       "--set needs PROPERTY=VALUE"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Lines(run.err).front(), std::string("hosttool: ") + c.error);
    EXPECT_NE(run.err.find("usage: hosttool"), std::string::npos);
  }
}

// --- The child process: a hang, an early end or a stub call is reported with what it was doing

TEST(HostToolChild, WhatGoesWrongInTheChildIsOneLineWithWhatTheToolWasDoing) {
  const struct {
    const char* fixture;
    const char* command;
    const char* out;    // what the child printed before it went wrong
    const char* error;  // a part of the one line on stderr
  } kCases[] = {
      {"hang_in_entry", "check", "",
       ": did not finish within 2 s (inside REALPluginMain), so the tool ended it"},
      {"hang_in_entry", "describe", "",
       ": did not finish within 2 s (inside REALPluginMain), so the tool ended it"},
      {"hang_at_exit", "check", "check fixture_hang_at_exit.dll: ok\n",
       ": did not finish within 2 s (after the work was done, while the process ended and "
       "Windows unloaded it), so the tool ended it"},
      {"abort_in_entry", "check", "",
       ": the tool's process for it ended with status 3 (abort: the C or C++ runtime stopped "
       "the program), inside REALPluginMain, before the work was done"},
      // A status of 0 is not success when the work never ended.
      {"exit_in_entry", "check", "",
       ": the tool's process for it ended early, with status 0, inside REALPluginMain, before "
       "the work was done"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.fixture) + ", " + c.command);
    const ToolRun run = RunTool({c.command, "--time-limit", "2", Fixture(c.fixture)});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, c.out);
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    // The runtime may say something of its own before an abort; the tool's line comes last.
    EXPECT_EQ(lines.back(), "hosttool: " + Fixture(c.fixture) + c.error);
  }
  // A call into a function Wine has only as a stub is a problem of the plugin (under Wine).
  const ToolRun stub = RunTool({"check", Fixture("stub_in_entry")});
  EXPECT_EQ(stub.status, 1);
  EXPECT_EQ(stub.out, "");
  EXPECT_EQ(stub.err, "hosttool: " + Fixture("stub_in_entry") +
                          ": calls kernel32.dll.FixtureStub, which Wine implements only as a stub "
                          "that stops the program (inside REALPluginMain)\n");
  // A hang ends only its own file's work.
  const ToolRun several =
      RunTool({"check", "--time-limit", "2", Fixture("hang_in_entry"), Fixture("clean")});
  EXPECT_EQ(several.status, 2);
  EXPECT_EQ(several.out, "check fixture_clean.dll: ok\n");
}

// --- Damaged files: every copy cut short or with a changed header is refused before loading --

// Where the fields and tables a case changes lie in a 32-bit DLL's bytes.
struct PeLayout {
  size_t fileHeader = 0;
  size_t optionalHeader = 0;
  size_t sectionTable = 0;
  IMAGE_OPTIONAL_HEADER32 optional{};
  std::vector<IMAGE_SECTION_HEADER> sections;

  explicit PeLayout(const std::string& bytes) {
    uint32_t peOffset = 0;
    std::memcpy(&peOffset, &bytes[0x3C], 4);
    fileHeader = peOffset + 4;
    IMAGE_FILE_HEADER header;
    std::memcpy(&header, &bytes[fileHeader], sizeof header);
    optionalHeader = fileHeader + sizeof header;
    std::memcpy(&optional, &bytes[optionalHeader], sizeof optional);
    sectionTable = optionalHeader + header.SizeOfOptionalHeader;
    sections.resize(header.NumberOfSections);
    std::memcpy(sections.data(), &bytes[sectionTable], sections.size() * sizeof(sections[0]));
  }
  size_t Field(size_t offsetInOptionalHeader) const {
    return optionalHeader + offsetInOptionalHeader;
  }
  size_t Directory(int index) const {
    return Field(offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory)) +
           index * sizeof(IMAGE_DATA_DIRECTORY);
  }
  // The file offset of an address of the image (0 when no section holds it).
  size_t Offset(uint32_t rva) const {
    for (const IMAGE_SECTION_HEADER& section : sections) {
      if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
        return section.PointerToRawData + (rva - section.VirtualAddress);
      }
    }
    return 0;
  }
  size_t DirectoryData(int index) const {
    return Offset(optional.DataDirectory[index].VirtualAddress);
  }
  // The file offset of the first section that is not code (0 when there is none).
  const IMAGE_SECTION_HEADER* DataSection() const {
    for (const IMAGE_SECTION_HEADER& section : sections) {
      if ((section.Characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE)) == 0 &&
          section.SizeOfRawData > 0) {
        return &section;
      }
    }
    return nullptr;
  }
};

// The file offset of the first resource of a type: the first entry of each level followed.
size_t FirstResource(const PeLayout& layout, const std::string& bytes, uint16_t type) {
  const size_t root = layout.DirectoryData(IMAGE_DIRECTORY_ENTRY_RESOURCE);
  if (root == 0) {
    return 0;
  }
  const auto entryAt = [&](size_t directory, size_t index) {
    return directory + sizeof(IMAGE_RESOURCE_DIRECTORY) +
           index * sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY);
  };
  IMAGE_RESOURCE_DIRECTORY top;
  std::memcpy(&top, &bytes[root], sizeof top);
  for (size_t i = 0; i < size_t{top.NumberOfNamedEntries} + top.NumberOfIdEntries; ++i) {
    IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
    std::memcpy(&entry, &bytes[entryAt(root, i)], sizeof entry);
    if (entry.Name != type) {
      continue;
    }
    size_t at = root + (entry.OffsetToData & 0x7FFFFFFF);  // the names
    std::memcpy(&entry, &bytes[entryAt(at, 0)], sizeof entry);
    at = root + (entry.OffsetToData & 0x7FFFFFFF);  // the languages
    std::memcpy(&entry, &bytes[entryAt(at, 0)], sizeof entry);
    IMAGE_RESOURCE_DATA_ENTRY data;
    std::memcpy(&data, &bytes[root + entry.OffsetToData], sizeof data);
    return layout.Offset(data.OffsetToData);
  }
  return 0;
}

template <typename T>
void Put(std::string& bytes, size_t at, T value) {
  std::memcpy(&bytes[at], &value, sizeof value);
}

template <typename T>
T Get(const std::string& bytes, size_t at) {
  T value;
  std::memcpy(&value, &bytes[at], sizeof value);
  return value;
}

void ExpectDamaged(const ToolRun& run, const std::string& path, const char* reason) {
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_EQ(lines[0].rfind("hosttool: " + path + ": damaged file: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(reason), std::string::npos) << lines[0];
}

class HostToolDamagedFile : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    original_ = ReadFileText(DistDll(GetParam()));
    if (original_.empty()) {
      GTEST_SKIP() << GetParam() << ".dll is not built";
    }
  }
  std::string original_;
};

TEST_P(HostToolDamagedFile, EveryCutIsDamage) {
  const PeLayout layout(original_);
  const IMAGE_SECTION_HEADER& last = layout.sections.back();
  const struct {
    std::string label;
    size_t length;  // what is left of the file
  } kCuts[] = {
      {"1 byte off the end", original_.size() - 1},
      {"10 bytes off the end", original_.size() - 10},
      {"100 bytes off the end", original_.size() - 100},
      {"400 bytes off the end", original_.size() - 400},
      {"600 bytes off the end", original_.size() - 600},
      {"3000 bytes off the end", original_.size() - 3000},
      {"8 bytes into the last section", last.PointerToRawData + 8},
      {"at the start of the last section", last.PointerToRawData},
      {"in the middle of the first section",
       layout.sections[0].PointerToRawData + layout.sections[0].SizeOfRawData / 2},
      {"at the end of the headers", layout.optional.SizeOfHeaders},
      {"inside the section table", layout.sectionTable + sizeof(IMAGE_SECTION_HEADER) + 4},
  };
  for (const auto& cut : kCuts) {
    SCOPED_TRACE(cut.label);
    const ScratchFile copy("cut.dll", original_.substr(0, cut.length));
    ExpectDamaged(RunTool({"check", copy.Path()}), copy.Path(), "");
  }
}

TEST_P(HostToolDamagedFile, ChangedHeadersAreDamage) {
  const PeLayout layout(original_);
  const size_t checksum = layout.Field(offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum));
  const size_t lastSection =
      layout.sectionTable + (layout.sections.size() - 1) * sizeof(IMAGE_SECTION_HEADER);
  const size_t relocations = layout.DirectoryData(IMAGE_DIRECTORY_ENTRY_BASERELOC);
  const size_t tls = layout.DirectoryData(IMAGE_DIRECTORY_ENTRY_TLS);
  const size_t imports = layout.DirectoryData(IMAGE_DIRECTORY_ENTRY_IMPORT);
  const size_t exports = layout.DirectoryData(IMAGE_DIRECTORY_ENTRY_EXPORT);
  const size_t resources = layout.DirectoryData(IMAGE_DIRECTORY_ENTRY_RESOURCE);
  const IMAGE_SECTION_HEADER* data = layout.DataSection();
  ASSERT_NE(relocations, 0u);
  ASSERT_NE(tls, 0u);
  ASSERT_NE(imports, 0u);
  ASSERT_NE(exports, 0u);
  ASSERT_NE(resources, 0u);
  ASSERT_NE(data, nullptr);
  const size_t version = FirstResource(layout, original_, 16);
  ASSERT_NE(version, 0u);
  const IMAGE_IMPORT_DESCRIPTOR firstImport = Get<IMAGE_IMPORT_DESCRIPTOR>(original_, imports);
  const uint32_t firstLookup =
      firstImport.OriginalFirstThunk != 0 ? firstImport.OriginalFirstThunk : firstImport.FirstThunk;
  const size_t firstImportName =
      layout.Offset(Get<uint32_t>(original_, layout.Offset(firstLookup))) + 2;
  const uint32_t imageBase = layout.optional.ImageBase;
  const auto sectionField = [&](size_t index, size_t field) {
    return layout.sectionTable + index * sizeof(IMAGE_SECTION_HEADER) + field;
  };
  const struct {
    const char* label;
    std::function<void(std::string&)> change;
    const char* reason;
  } kCases[] = {
      {"a section placed past the end",
       [&](std::string& b) {
         Put<uint32_t>(b, lastSection + offsetof(IMAGE_SECTION_HEADER, PointerToRawData),
                       static_cast<uint32_t>(b.size()));
       },
       "reaches past the end of the file"},
      {"headers larger than the file",
       [&](std::string& b) {
         Put<uint32_t>(b, layout.Field(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders)),
                       static_cast<uint32_t>(b.size() + 0x200));
       },
       "the headers ("},
      {"65535 sections",
       [&](std::string& b) {
         Put<uint16_t>(b, layout.fileHeader + offsetof(IMAGE_FILE_HEADER, NumberOfSections),
                       0xFFFF);
       },
       "the section table (65535 sections) reaches past the end of the file"},
      {"an export table outside the image",
       [&](std::string& b) { Put<uint32_t>(b, layout.Directory(0), 0x7FFF0000); },
       "the export table ("},
      {"a relocation block of 3 bytes",
       [&](std::string& b) { Put<uint32_t>(b, relocations + 4, 3); },
       "the relocation block at offset 0 has a size of 3 bytes"},
      {"a relocation entry of a 64-bit type",
       [&](std::string& b) {
         Put<uint16_t>(b, relocations + 8,
                       static_cast<uint16_t>(0xA000 | (Get<uint16_t>(b, relocations + 8) & 0xFFF)));
       },
       "has an entry of type 10"},
      {"an imported DLL's name outside the image",
       [&](std::string& b) {
         Put<uint32_t>(b, imports + offsetof(IMAGE_IMPORT_DESCRIPTOR, Name), 0x7FFF0000);
       },
       "the import table points outside the file"},
      {"TLS callbacks outside the image",
       [&](std::string& b) {
         Put<uint32_t>(b, tls + offsetof(IMAGE_TLS_DIRECTORY32, AddressOfCallBacks), 0x10);
       },
       "the TLS directory points outside the image"},
      {"an entry point outside the image",
       [&](std::string& b) {
         Put<uint32_t>(b, layout.Field(offsetof(IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint)),
                       0x7FFFFFFF);
       },
       "the entry point lies outside the image"},
      // What Windows' loader holds a DLL to, where Wine's would load it and fault later.
      {"a TLS index in read-only data",
       [&](std::string& b) {
         Put<uint32_t>(b, tls + offsetof(IMAGE_TLS_DIRECTORY32, AddressOfIndex),
                       imageBase + layout.sections[0].VirtualAddress);
       },
       "the TLS index lies in read-only section"},
      {"a TLS callback in data",
       [&](std::string& b) {
         const uint32_t list =
             Get<uint32_t>(b, tls + offsetof(IMAGE_TLS_DIRECTORY32, AddressOfCallBacks));
         ASSERT_NE(list, 0u);
         Put<uint32_t>(b, layout.Offset(list - imageBase), imageBase + data->VirtualAddress);
       },
       "a TLS callback points outside the image's code"},
      {"an export address in data",
       [&](std::string& b) {
         const uint32_t functions =
             Get<uint32_t>(b, exports + offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfFunctions));
         Put<uint32_t>(b, layout.Offset(functions), data->VirtualAddress);
       },
       "points outside the image's code"},
      {"the first section's bytes moved onto the next one's",
       [&](std::string& b) {
         Put<uint32_t>(b, sectionField(0, offsetof(IMAGE_SECTION_HEADER, PointerToRawData)),
                       layout.sections[0].PointerToRawData + layout.optional.FileAlignment);
       },
       "lie on the same bytes of the file"},
      {"the first section's bytes moved by one byte",
       [&](std::string& b) {
         Put<uint32_t>(b, sectionField(0, offsetof(IMAGE_SECTION_HEADER, PointerToRawData)),
                       layout.sections[0].PointerToRawData + 1);
       },
       "off the file alignment"},
      {"the sections out of address order",
       [&](std::string& b) {
         Put<uint32_t>(b, sectionField(1, offsetof(IMAGE_SECTION_HEADER, VirtualAddress)),
                       layout.sections[0].VirtualAddress);
       },
       "which is not after the one before it"},
      {"an imported name that no system DLL function has",
       [&](std::string& b) { b[firstImportName] = '~'; },
       "does not export, so Windows refuses to load it"},
      {"a resource directory that holds itself",
       [&](std::string& b) {
         Put<uint32_t>(b,
                       resources + sizeof(IMAGE_RESOURCE_DIRECTORY) +
                           offsetof(IMAGE_RESOURCE_DIRECTORY_ENTRY, OffsetToData),
                       0x80000000);
       },
       "is nested deeper than type, name and language"},
      {"the entry point's name with one letter changed",
       [&](std::string& b) {
         const size_t names = layout.Offset(
             Get<uint32_t>(b, exports + offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNames)));
         b[layout.Offset(Get<uint32_t>(b, names)) + 4] ^= 0x20;  // REALplugin...
       },
       "where a plugin exports REALPluginMain"},
      {"65535 resource types",
       [&](std::string& b) {
         Put<uint16_t>(b, resources + offsetof(IMAGE_RESOURCE_DIRECTORY, NumberOfIdEntries),
                       0xFFFF);
       },
       "the resource table has more than 4096 entries"},
      {"a version resource longer than its data",
       [&](std::string& b) { Put<uint16_t>(b, version, 0xFFF0); },
       "its version resource's blocks do not hold together"},
      {"a version resource string longer than its block",
       [&](std::string& b) {
         // The first block inside the root: its length reaches past the root's end.
         const uint16_t rootLength = Get<uint16_t>(b, version);
         const size_t firstChild = version + 0x5C;  // after the key and the fixed info
         ASSERT_LT(firstChild, version + rootLength);
         Put<uint16_t>(b, firstChild, rootLength);
       },
       "its version resource's blocks do not hold together"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    std::string bytes = original_;
    c.change(bytes);
    Put<uint32_t>(bytes, checksum, 0);  // no checksum: the damage itself must be found
    const ScratchFile copy("changed.dll", bytes);
    ExpectDamaged(RunTool({"check", copy.Path()}), copy.Path(), c.reason);
  }

  // The checksum finds a change no table shows: every plugin carries one, whichever linker
  // made it (the build writes it after the link). A file without a checksum is not damaged.
  EXPECT_NE(Get<uint32_t>(original_, checksum), 0u) << "no PE checksum";
  const size_t changedAt[] = {size_t{layout.sections[0].PointerToRawData} + 16,
                              original_.size() - 1};
  for (const size_t at : changedAt) {
    SCOPED_TRACE(testing::Message() << "byte " << at << " changed");
    std::string changedBytes = original_;
    changedBytes[at] ^= 0x01;
    const ScratchFile changed("code.dll", changedBytes);
    ExpectDamaged(RunTool({"check", changed.Path()}), changed.Path(),
                  "the PE checksum in its header");
  }
  std::string unsummed = original_;
  Put<uint32_t>(unsummed, checksum, 0);
  const ScratchFile noChecksum("nochecksum.dll", unsummed);
  const ToolRun run = RunTool({"check", noChecksum.Path()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "check " + noChecksum.Name() + ": ok\n");
}

// The fixture keeps its COFF symbol table; a cut one byte short of the string table's end is
// damage (lld pads the file after the table, so the file's own last byte may be padding).
TEST(HostToolDamagedFixture, ACutSymbolTableIsDamage) {
  const std::string original = ReadFileText(Fixture("clean"));
  ASSERT_GT(original.size(), 0x40u);
  const size_t coffHeader = Get<uint32_t>(original, 0x3C) + 4;
  const uint32_t symbolTable = Get<uint32_t>(original, coffHeader + 8);
  if (symbolTable == 0) {
    GTEST_SKIP() << "the fixture has no symbol table";
  }
  const size_t stringTable = symbolTable + size_t{Get<uint32_t>(original, coffHeader + 12)} * 18;
  ASSERT_LE(stringTable + 4, original.size());
  const size_t end = stringTable + Get<uint32_t>(original, stringTable);
  ASSERT_LE(end, original.size());
  const ScratchFile copy("symbols.dll", original.substr(0, end - 1));
  ExpectDamaged(RunTool({"check", copy.Path()}), copy.Path(),
                "the symbol table reaches past the end of the file");
}

// --- Integrity: what no structure check can see, a SHA-256 or a signature does -----------------

// A folder of files in the temporary folder, removed with them when the owner goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    path_ =
        std::string(temp) + "hosttool_test_" + std::to_string(GetCurrentProcessId()) + "_" + name;
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
      if (!DeleteFileA(it->c_str())) {
        RemoveDirectoryA(it->c_str());
      }
    }
    RemoveDirectoryA(path_.c_str());
  }
  // Writes the file (its folders made first); the path.
  std::string Put(const std::string& relative, const std::string& bytes) {
    const size_t slash = relative.find('/');
    if (slash != std::string::npos) {
      const std::string folder = path_ + "\\" + relative.substr(0, slash);
      if (CreateDirectoryA(folder.c_str(), nullptr)) {
        files_.push_back(folder);
      }
    }
    std::string path = path_ + "\\" + relative;
    std::replace(path.begin(), path.end(), '/', '\\');
    std::ofstream(path, std::ios::binary) << bytes;
    files_.push_back(path);
    return path;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Two import lookup entries swapped: every table still holds together and the PE checksum (a
// sum of 16-bit words) is the same, yet the loader binds each name's address to the other.
std::string WithImportsSwapped(const std::string& original) {
  const PeLayout layout(original);
  const size_t imports = layout.DirectoryData(IMAGE_DIRECTORY_ENTRY_IMPORT);
  const IMAGE_IMPORT_DESCRIPTOR first = Get<IMAGE_IMPORT_DESCRIPTOR>(original, imports);
  const size_t lookup =
      layout.Offset(first.OriginalFirstThunk != 0 ? first.OriginalFirstThunk : first.FirstThunk);
  std::string bytes = original;
  Put<uint32_t>(bytes, lookup, Get<uint32_t>(original, lookup + 4));
  Put<uint32_t>(bytes, lookup + 4, Get<uint32_t>(original, lookup));
  return bytes;
}

TEST(HostToolIntegrity, ASha256FromTheSumsFileSeesWhatTheStructureCannot) {
  const std::string original = ReadFileText(DistDll("libZRKWindowsINI"));
  if (original.empty()) {
    GTEST_SKIP() << "libZRKWindowsINI.dll is not built";
  }
  const std::string swapped = WithImportsSwapped(original);
  ASSERT_NE(swapped, original);
  const std::string name = "libZRKWindowsINI.dll";
  const std::string sum = zrk_test::ReferenceSha256(original);
  ASSERT_EQ(sum.size(), 64u);
  const struct {
    const char* label;
    const char* dll;   // where the DLL lies in the folder
    const char* sums;  // where SHA256SUMS lies; its line names the DLL as `listed`
    const char* listed;
    bool swap;
    bool givenSums;  // --sums, else found beside the DLL
    int status;
    const char* line;  // the first line of stdout, or a part of the one on stderr
  } kCases[] = {
      {"beside the DLL", "libZRKWindowsINI.dll", "SHA256SUMS", "libZRKWindowsINI.dll", false, false,
       0, "libZRKWindowsINI.dll: SHA-256 matches SHA256SUMS; not signed"},
      {"as in the release package", "plugins/libZRKWindowsINI.dll", "SHA256SUMS",
       "plugins/libZRKWindowsINI.dll", false, false, 0,
       "libZRKWindowsINI.dll: SHA-256 matches SHA256SUMS; not signed"},
      {"given", "libZRKWindowsINI.dll", "other/sums.txt", "libZRKWindowsINI.dll", false, true, 0,
       "libZRKWindowsINI.dll: SHA-256 matches sums.txt; not signed"},
      {"swapped, beside", "libZRKWindowsINI.dll", "SHA256SUMS", "libZRKWindowsINI.dll", true, false,
       2, ": damaged file: its SHA-256 is "},
      {"swapped, release package", "plugins/libZRKWindowsINI.dll", "SHA256SUMS",
       "plugins/libZRKWindowsINI.dll", true, false, 2, ": damaged file: its SHA-256 is "},
      {"swapped, given", "libZRKWindowsINI.dll", "other/sums.txt", "libZRKWindowsINI.dll", true,
       true, 2, ": damaged file: its SHA-256 is "},
      {"given, without a line for it", "libZRKWindowsINI.dll", "other/sums.txt", "another.dll",
       false, true, 2, "sums.txt has no line for it"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    ScratchFolder folder("integrity");
    const std::string dll = folder.Put(c.dll, c.swap ? swapped : original);
    const std::string sums =
        folder.Put(c.sums, sum + "  " + c.listed + "\n" + std::string(64, '0') + "  other.dll\n");
    std::vector<std::string> args = {"check"};
    if (c.givenSums) {
      args.insert(args.end(), {"--sums", sums});
    }
    args.push_back(dll);
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.out, std::string(c.line) + "\ncheck " + name + ": ok\n");
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.out, "");
      const std::vector<std::string> lines = Lines(run.err);
      ASSERT_EQ(lines.size(), 1u) << run.err;
      EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
      EXPECT_EQ(lines[0].rfind("hosttool: " + dll + ": ", 0), 0u) << lines[0];
    }
  }
}

TEST(HostToolIntegrity, ASignatureIsVerifiedAgainstTheContents) {
  const std::string signedDll = ReadFileText(Fixture("signed"));
  if (signedDll.empty()) {
    GTEST_SKIP() << "no signed fixture (osslsigncode or openssl is not installed)";
  }
  const PeLayout layout(signedDll);
  std::string changed = signedDll;
  changed[layout.sections[0].PointerToRawData + 16] ^= 0x01;
  // The checksum is not part of what is signed: zeroed, only the signature can tell.
  Put<uint32_t>(changed, layout.Field(offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum)), 0);
  const ScratchFile tampered("tampered.dll", changed);
  const ToolRun good = RunTool({"check", Fixture("signed")});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out,
            "fixture_signed.dll: signed by \"ZRK test signer\" (a self-signed certificate): "
            "unchanged since the holder of that certificate's key signed it; whether to trust "
            "that certificate is not checked\ncheck fixture_signed.dll: ok\n");
  ExpectDamaged(RunTool({"check", tampered.Path()}), tampered.Path(),
                "it was changed after it was signed");
}

// Windows looks an export up by binary search over its names: out of order, a name that is
// there is not found.
TEST(HostToolDamagedFixture, ExportNamesOutOfOrderAreDamage) {
  std::string bytes = ReadFileText(Fixture("extra_export"));
  ASSERT_FALSE(bytes.empty());
  const PeLayout layout(bytes);
  const size_t exports = layout.DirectoryData(IMAGE_DIRECTORY_ENTRY_EXPORT);
  const IMAGE_EXPORT_DIRECTORY table = Get<IMAGE_EXPORT_DIRECTORY>(bytes, exports);
  ASSERT_EQ(table.NumberOfNames, 2u);
  const size_t names = layout.Offset(table.AddressOfNames);
  const uint32_t first = Get<uint32_t>(bytes, names);
  Put<uint32_t>(bytes, names, Get<uint32_t>(bytes, names + 4));
  Put<uint32_t>(bytes, names + 4, first);
  Put<uint32_t>(bytes, layout.Field(offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum)), 0);
  const ScratchFile copy("unsorted.dll", bytes);
  ExpectDamaged(RunTool({"check", copy.Path()}), copy.Path(), "the export names are not in order");
}

// --- check: each fixture has exactly one fault, and check reports exactly that -----------------

struct CheckCase {
  const char* fixture;
  const char* problem;  // a part of the one problem line
};

const CheckCase kCheckCases[] = {
    {"bad_declaration", "\"Get(name as string\""},
    {"later_class", "unknown type \"FixtureListZRK\""},
    {"field_outside", "\"Flag\": field at 16 lies outside the 16 bytes"},
    {"field_overlap", "properties \"Value\" (bytes 0-3) and \"Flag\" (byte 2) overlap"},
    {"same_overloads",
     "\"Get(index as integer) as integer\" and \"get(other as Integer)\" have the same "
     "parameter list"},
    {"unrounded", "class FixtureItemZRK: data size 12 is not rounded up to a multiple of 16"},
    {"unoffered_name", "asks the host for \"REALNoSuchFunction\", a function the host does not"},
    {"extra_export", "exports \"FixtureExtra\" besides REALPluginMain"},
    {"foreign_import", "imports fixture_helper.dll, which is not a Windows system DLL"},
};

class HostToolCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(HostToolCheck, ReportsTheOneFault) {
  const CheckCase& c = GetParam();
  const std::string name = std::string("fixture_") + c.fixture + ".dll";
  const ToolRun run = RunTool({"check", Fixture(c.fixture)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0].rfind(name + ": ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(c.problem), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "check " + name + ": 1 problem");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostToolCheck, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.fixture); });

TEST(HostToolCheckClean, APluginWithoutFaultsPasses) {
  const ToolRun run = RunTool({"check", Fixture("clean")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "check fixture_clean.dll: ok\n");
  EXPECT_EQ(run.err, "");
}

// --- describe: both formats of one plugin with one of each kind of member ----------------------

const char kCleanText[] = R"(fixture_clean.dll: plugin interface version 9
version resource: none
registers: global method FixtureVersion, class FixtureItemZRK, class FixtureListZRK and module Fixture

global methods
  FixtureVersion as string

class FixtureItemZRK
  properties
    Value as Integer
    Name as String
    Flag as Boolean
    Total as Integer (read-only)
  methods
    Get(index as integer) as integer
    Get(name as string) as integer

class FixtureListZRK
  properties
    First as FixtureItemZRK
  methods
    Item(index as integer) as FixtureItemZRK
  events
    Changed() as integer
  constants
    kOne = 1
    kMask = &hFF
    kName = "list"

module Fixture
  methods
    Answer as integer
  constants
    Year = 2024
)";

const char kCleanMarkdown[] =
    R"(<!-- Generated from the plugin's records by `hosttool describe --markdown`. -->
# fixture_clean

`fixture_clean.dll` announces plugin interface version 9 and registers, in this order, the global method `FixtureVersion`, the class `FixtureItemZRK`, the class `FixtureListZRK` and the module `Fixture`.

## Global methods

- `FixtureVersion as string`

## Class `FixtureItemZRK`

### Properties

| Property | Type | Assignable |
|---|---|---|
| `Value` | `Integer` | yes |
| `Name` | `String` | yes |
| `Flag` | `Boolean` | yes |
| `Total` | `Integer` | no (read-only) |

### Methods

- `Get(index as integer) as integer`
- `Get(name as string) as integer`

## Class `FixtureListZRK`

### Properties

| Property | Type | Assignable |
|---|---|---|
| `First` | `FixtureItemZRK` | yes |

### Methods

- `Item(index as integer) as FixtureItemZRK`

### Events

- `Changed() as integer`

### Constants

| Constant | Value |
|---|---|
| `kOne` | `1` |
| `kMask` | `&hFF` |
| `kName` | `"list"` |

## Module `Fixture`

### Methods

- `Answer as integer`

### Constants

| Constant | Value |
|---|---|
| `Year` | `2024` |
)";

TEST(HostToolDescribe, TextAndMarkdownShowEveryMemberInRegistrationOrder) {
  const struct {
    std::vector<std::string> args;
    const char* expected;
  } kFormats[] = {
      {{"describe", Fixture("clean")}, kCleanText},
      {{"describe", "--markdown", Fixture("clean")}, kCleanMarkdown},
  };
  for (const auto& format : kFormats) {
    const ToolRun run = RunTool(format.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, format.expected);
  }
}

// Roles say what a program does with each assignable property; one left out is named, a line
// that is not a role is refused.
TEST(HostToolDescribe, PropertyRolesCoverEveryAssignableProperty) {
  const std::string ini = DistDll("libZRKWindowsINI");
  const struct {
    std::string roles;
    int status;
    const char* inOut;
    const char* inErr;
  } kCases[] = {
      {"# both\nWindowsIniZRK.BufferSize set\r\nWindowsIniZRK.Filename read\n", 0,
       "| `Filename` | `String` | yes | only reads it |", ""},
      {"WindowsIniZRK.BufferSize set\n", 1, "| `BufferSize` | `Integer` | yes | sets it |",
       "no role for WindowsIniZRK.Filename"},
      {"WindowsIniZRK.BufferSize maybe\n", 2, "", ":1: expected \"CLASS.PROPERTY set\""},
      // Not read into memory: a line of 2 MB without an end.
      {std::string(2 << 20, '#'), 2, "", "larger than any property roles file"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.roles.substr(0, 60));
    const ScratchFile roles("roles.txt", row.roles);
    const ToolRun run = RunTool({"describe", "--markdown", "--roles", roles.Path(), ini});
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE(run.out.find(row.inOut), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(row.inErr), std::string::npos) << run.err;
  }
}

// --- Several files in one call, a plugin file without an extension ----------------------------

TEST(HostToolSeveralFiles, EachFileInTurnAndTheWorstStatus) {
  const std::string clean = ReadFileText(Fixture("clean"));
  const ScratchFile cut("several_cut.dll", clean.substr(0, clean.size() / 2));
  struct Case {
    std::vector<std::string> files;
    int status;
    std::vector<std::string> out;  // each line's start
    size_t errLines;
  };
  const Case kCases[] = {
      {{Fixture("clean"), Fixture("clean")},
       0,
       {"check fixture_clean.dll: ok", "check fixture_clean.dll: ok"},
       0},
      {{Fixture("clean"), Fixture("unrounded"), Fixture("clean")},
       1,
       {"check fixture_clean.dll: ok", "fixture_unrounded.dll: class FixtureItemZRK",
        "check fixture_unrounded.dll: 1 problem", "check fixture_clean.dll: ok"},
       0},
      // A crash or a damaged file ends only its own check.
      {{Fixture("crash_in_entry"), cut.Path(), Fixture("unrounded")},
       2,
       {"fixture_unrounded.dll: class FixtureItemZRK", "check fixture_unrounded.dll: 1 problem"},
       2},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), c.out.size()) << run.out;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind(c.out[i], 0), 0u) << lines[i];
    }
    EXPECT_EQ(Lines(run.err).size(), c.errLines) << run.err;
  }
  // describe and demo take several files too.
  const ToolRun described = RunTool({"describe", Fixture("clean"), Fixture("clean")});
  EXPECT_EQ(described.status, 0) << described.err;
  EXPECT_EQ(described.out, std::string(kCleanText) + kCleanText);
}

TEST(HostToolFileName, APluginWithoutAnExtensionLoadsByItsOwnName) {
  const ScratchFile copy("plugin_without_extension", ReadFileText(Fixture("clean")));
  const ToolRun run = RunTool({"check", copy.Path()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "check " + copy.Name() + ": ok\n");
}

// --- call: one method with the user's arguments --------------------------------------------

TEST(HostToolCall, RealMethodsPrintTheResultAndWhatTheyLeft) {
  const ScratchFile ini("call.ini", "[Section]\nKey=hello\nNumber=&h10\n");
  const std::string filename = "Filename=" + ini.Path();
  const struct {
    const char* plugin;
    std::vector<std::string> call;
    std::vector<std::string> lines;  // each a line of the output, in that order
  } kCases[] = {
      {"libZRKCPUID",
       {"CPUIDZRK.CPUID", "0"},
       {"CPUIDZRK.CPUID(0) -> true", "CPUIDZRK after the call:", "  ProcessorVendor = \"",
        "call libZRKCPUID.dll CPUIDZRK.CPUID: ok"}},
      // The overload is picked by the number of arguments.
      {"libZRKWindowsINI",
       {"--set", filename, "WindowsIniZRK.GetPrivateProfileString", "Section", "Key"},
       {"GetPrivateProfileString(appname as string, keyname as string) as string",
        "WindowsIniZRK.GetPrivateProfileString(\"Section\", \"Key\") -> \"hello\" (Windows Latin "
        "1)",
        "  Filename = \"" + ini.Path() + "\"",
        "call libZRKWindowsINI.dll WindowsIniZRK.GetPrivateProfileString: ok"}},
      {"libZRKWindowsINI",
       {"--set", filename, "--set", "BufferSize=&h40", "WindowsIniZRK.GetPrivateProfileInt",
        "Section", "Missing", "-7"},
       {"WindowsIniZRK.GetPrivateProfileInt(\"Section\", \"Missing\", -7) -> -7 (0xFFFFFFF9)",
        "  BufferSize = 64 (0x00000040)"}},
      // --set after the method is still an assignment, not an argument.
      {"libZRKWindowsINI",
       {"WindowsIniZRK.GetPrivateProfileString", "Section", "--set", filename, "Key"},
       {"WindowsIniZRK.GetPrivateProfileString(\"Section\", \"Key\") -> \"hello\""}},
      {"libZRKEthernet",
       {"WindowsEthernetZRK.Item", "100000"},
       {"WindowsEthernetZRK.Item(100000) -> nil", "WindowsEthernetZRK after the call:"}},
      {"libZRKPluginVersion", {"ZRK.Target"}, {"ZRK.Target() -> \"Win32\" (ASCII)"}},
      // A result of Wine's own limits is shown as the plugin gave it: call states no
      // expectations (a demo's expected output marks such results).
      {"libZRKWindowsTaskbarList",
       {"WindowsTaskbarListZRK.SetTabProperties", "0", "0"},
       {"WindowsTaskbarListZRK.SetTabProperties(0, 0) -> (no result)",
        "  Lasterror = -2147467263 (0x80004001)",
        "call libZRKWindowsTaskbarList.dll WindowsTaskbarListZRK.SetTabProperties: ok"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.call.front() == "--set" ? c.call[2] : c.call.front());
    if (!FileExists(DistDll(c.plugin))) {
      continue;
    }
    std::vector<std::string> args = {"call", DistDll(c.plugin)};
    args.insert(args.end(), c.call.begin(), c.call.end());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(run.out);
    size_t next = 0;
    for (const std::string& expected : c.lines) {
      while (next < lines.size() && lines[next].rfind(expected, 0) != 0) {
        ++next;
      }
      EXPECT_LT(next, lines.size()) << "no line \"" << expected << "\" (in order) in\n" << run.out;
    }
  }
}

TEST(HostToolCall, AnArgumentThatReadsAsANumberPicksTheNumberOverload) {
  for (const auto& [argument, declaration] : {std::pair{"1", "Get(index as integer) as integer"},
                                              {"&hFF", "Get(index as integer) as integer"},
                                              {"abc", "Get(name as string) as integer"},
                                              {"\"1\"", "Get(name as string) as integer"},
                                              {"", "Get(name as string) as integer"},
                                              {"nil", "Get(name as string) as integer"}}) {
    const ToolRun run = RunTool({"call", Fixture("clean"), "FixtureItemZRK.Get", argument});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out).front(), declaration) << argument;
  }
}

TEST(HostToolCall, ARequestThatDoesNotFitIsRefusedWithOneLine) {
  const struct {
    std::vector<std::string> call;
    const char* error;
  } kCases[] = {
      {{"NoSuchClass.Get", "1"},
       "no class or module \"NoSuchClass\"; it registers FixtureItemZRK, FixtureListZRK, Fixture"},
      {{"FixtureItemZRK.Put", "1"}, "no method \"Put\" in FixtureItemZRK; its methods: Get, Get"},
      {{"FixtureItemZRK.Get"}, "FixtureItemZRK.Get takes 1 argument, not 0"},
      {{"FixtureItemZRK.Get", "1", "2"}, "FixtureItemZRK.Get takes 1 argument, not 2"},
      {{"FixtureListZRK.Item", "one"},
       "argument 1 (index) \"one\" is not an Integer (Item(index as integer) as FixtureItemZRK)"},
      {{"--set", "Nothing=1", "FixtureItemZRK.Get", "1"},
       "--set Nothing: class FixtureItemZRK has no such property"},
      {{"--set", "Flag=maybe", "FixtureItemZRK.Get", "1"},
       "--set Flag: \"maybe\" is not a Boolean"},
      {{"--set", "Total=1", "FixtureItemZRK.Get", "1"}, "--set Total: "},
      {{"--set", "Value=1", "Fixture.Answer"}, "--set needs a class method"},
      // A name that is no method: what it is instead.
      {{"FixtureItemZRK"},
       "FixtureItemZRK is a class: write FixtureItemZRK.METHOD; its methods: Get, Get"},
      {{"Fixture"}, "Fixture is a module: write Fixture.METHOD; its methods: Answer"},
      {{"Get", "1"}, "no global method \"Get\": write FixtureItemZRK.Get"},
      {{"NoSuch"}, "no global method \"NoSuch\"; its methods: FixtureVersion"},
      {{"FixtureItemZRK.value"},
       "Value is a property of FixtureItemZRK (Integer), not a method: call prints every property "
       "after the call, and --set Value=VALUE assigns it before"},
      {{"FixtureItemZRK.Total"},
       "Total is a property of FixtureItemZRK (Integer), not a method: call prints every property "
       "after the call\n"},
      {{"FixtureListZRK.kMask"},
       "kMask is a constant of FixtureListZRK (kMask = &hFF), not a method"},
      {{"Fixture.Year"}, "Year is a constant of Fixture (Year = 2024), not a method"},
      {{"FixtureListZRK.Changed"},
       "Changed is an event of FixtureListZRK (Changed() as integer), not a method"},
      // Which argument does not fit.
      {{"FixtureListZRK.Item", "\"1\""},
       "argument 1 (index) \"\\\"1\\\"\" is text in quotes, not an Integer"},
      {{"FixtureListZRK.Item", ""}, "argument 1 (index) \"\" is not an Integer"},
      {{"--set", "Flag=", "FixtureItemZRK.Get", "1"}, "--set Flag: \"\" is not a Boolean"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = {"call", Fixture("clean")};
    args.insert(args.end(), c.call.begin(), c.call.end());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ((lines[0] + "\n").rfind("hosttool: " + Fixture("clean") + ": " + c.error, 0), 0u)
        << lines[0];
  }
}

// Decimal within the type's range; hexadecimal gives its bits as they stand (32 for an Integer,
// 64 for a UInt64), so &hFFFFFFFF is -1 and 2147483648 is no Integer at all.
TEST(HostToolCall, NumbersAreReadAsTheHostReadsThem) {
  const std::string taskbar = DistDll("libZRKWindowsTaskbarList");
  const struct {
    bool uint64;
    const char* word;
    const char* passed;  // as the echo shows it; nullptr: refused as outside the range
  } kCases[] = {
      {false, "2147483647", "2147483647"},
      {false, "-2147483648", "-2147483648"},
      {false, "2147483648", nullptr},
      {false, "4294967295", nullptr},
      {false, "-2147483649", nullptr},
      {false, "99999999999999999999999", nullptr},
      {false, "&hFFFFFFFF", "-1"},
      {false, "0x80000000", "-2147483648"},
      {false, "&h7fffffff", "2147483647"},
      {false, "-&h1", "-1"},
      {false, "&h100000000", nullptr},
      {false, "0x0000000000000001", "1"},
      {true, "18446744073709551615", "18446744073709551615"},
      {true, "0", "0"},
      {true, "18446744073709551616", nullptr},
      {true, "-1", nullptr},
      {true, "&hFFFFFFFFFFFFFFFF", "18446744073709551615"},
      {true, "0x10000000000000000", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.word);
    if (c.uint64 && !FileExists(taskbar)) {
      continue;
    }
    const ToolRun run =
        c.uint64
            ? RunTool({"call", taskbar, "WindowsTaskbarListZRK.SetProgressValue", "0", c.word, "1"})
            : RunTool({"call", Fixture("clean"), "FixtureListZRK.Item", c.word});
    if (c.passed != nullptr) {
      EXPECT_EQ(run.status, 0) << run.err;
      const std::string echo = c.uint64 ? "WindowsTaskbarListZRK.SetProgressValue(0, " +
                                              std::string(c.passed) + ", 1) -> "
                                        : "FixtureListZRK.Item(" + std::string(c.passed) + ") -> ";
      EXPECT_NE(run.out.find("\n" + echo), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      const std::string range =
          c.uint64 ? "is outside the UInt64 range (0 to 18446744073709551615, or up to 64 bits in "
                     "hexadecimal (&h or 0x))"
                   : "is outside the Integer range (-2147483648 to 2147483647, or up to 32 bits "
                     "in hexadecimal (&h or 0x))";
      // Appended piece by piece: gcc 12 sees a false overlap in "\"" + ... (-Wrestrict).
      std::string refusal = "\"";
      refusal += c.word;
      refusal += "\" ";
      refusal += range;
      EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
    }
  }
}

// Overloads of one count that all refuse the arguments: each says which argument did not fit.
TEST(HostToolCall, EveryOverloadSaysWhichArgumentDidNotFit) {
  const ToolRun misfit = RunTool({"call", Fixture("same_overloads"), "FixtureItemZRK.Get", "x"});
  EXPECT_EQ(misfit.status, 2);
  EXPECT_NE(misfit.err.find(": no overload of FixtureItemZRK.Get fits: argument 1 (index) \"x\" is "
                            "not an Integer (Get(index as integer) as integer); argument 1 (other) "
                            "\"x\" is not an Integer (get(other as Integer))\n"),
            std::string::npos)
      << misfit.err;
  const ToolRun tie = RunTool({"call", Fixture("same_overloads"), "FixtureItemZRK.Get", "1"});
  EXPECT_EQ(tie.status, 2);
  EXPECT_NE(tie.err.find(": the arguments fit more than one overload of FixtureItemZRK.Get"),
            std::string::npos)
      << tie.err;
}

// Each kind of argument as the plugin gets it, and what the plugin does with it: the host
// passes nil for empty text, so an empty or nil value is missing and nothing is written; only
// quoted "nil" is the text. The echo shows each argument as passed.
TEST(HostToolCall, ArgumentsReachThePluginAsTheHostPassesThem) {
  constexpr char kIni[] = "[Sec]\nKey=Zo\xC3\xAB\nS=616263648A\n";  // S: 4 bytes and their sum
  const struct {
    const char* plugin;
    std::vector<std::string> call;  // after the class name's "Class." and the method
    const char* line;               // the echo and the result
    const char* written;            // a line the INI file then holds; "": the file is unchanged
  } kCases[] = {
      // Strings.
      {"libZRKWindowsINI",
       {"WritePrivateProfileString", "Sec", "Key", ""},
       "(\"Sec\", \"Key\", nil) -> false",
       ""},
      {"libZRKWindowsINI",
       {"WritePrivateProfileString", "", "Key3", "v"},
       "(nil, \"Key3\", \"v\") -> false",
       ""},
      {"libZRKWindowsINI",
       {"WritePrivateProfileString", "Sec", "Key3", "NIL"},
       "(\"Sec\", \"Key3\", nil) -> false",
       ""},
      {"libZRKWindowsINI",
       {"WritePrivateProfileString", "Sec", "Key3", "\"\""},
       "(\"Sec\", \"Key3\", nil) -> false",
       ""},
      {"libZRKWindowsINI",
       {"WritePrivateProfileString", "Sec", "Key3", "\"nil\""},
       "(\"Sec\", \"Key3\", \"nil\") -> true",
       "Key3=nil"},
      // A result's tag: UTF-8 bytes tagged Windows Latin 1 read as the program reads them.
      {"libZRKWindowsINI",
       {"GetPrivateProfileString", "Sec", "Key"},
       "(\"Sec\", \"Key\") -> \"Zo\xC3\x83\xC2\xAB\" (Windows Latin 1; bytes 5A 6F C3 AB)",
       ""},
      // Memory blocks.
      {"libZRKWindowsINI",
       {"WritePrivateProfileStruct", "Sec", "S", "", "4"},
       "(\"Sec\", \"S\", nil, 4) -> false",
       ""},
      {"libZRKWindowsINI",
       {"WritePrivateProfileStruct", "Sec", "S", "nil", "4"},
       "(\"Sec\", \"S\", nil, 4) -> false",
       ""},
      {"libZRKWindowsINI",
       {"WritePrivateProfileStruct", "Sec", "W", "abcd", "4"},
       "(\"Sec\", \"W\", a memory block of 4 bytes \"abcd\", 4) -> true",
       "W=616263648A"},
      {"libZRKWindowsINI",
       {"GetPrivateProfileStruct", "Sec", "S", "4"},
       "(\"Sec\", \"S\", 4) -> a memory block of 4 bytes: 61 62 63 64",
       ""},
      {"libZRKWindowsINI",
       {"GetPrivateProfileStruct", "Sec", "Missing", "4"},
       "(\"Sec\", \"Missing\", 4) -> nil",
       ""},
      // Integers, UInt64 and booleans, in decimal as passed.
      {"libZRKWindowsINI",
       {"GetPrivateProfileInt", "Sec", "Missing", "&h10"},
       "(\"Sec\", \"Missing\", 16) -> 16 (0x00000010)",
       ""},
      {"libZRKWindowsTaskbarList", {"SetProgressValue", "0", "40", "0x64"}, "(0, 40, 100) ->", ""},
      {"libZRKWindowsTaskbarList", {"MarkFullscreenWindow", "0", "TRUE"}, "(0, true) ->", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    if (!FileExists(DistDll(c.plugin))) {
      continue;
    }
    const ScratchFile ini("arguments.ini", kIni);
    const std::string owner =
        std::string(c.plugin) == "libZRKWindowsINI" ? "WindowsIniZRK" : "WindowsTaskbarListZRK";
    std::vector<std::string> args = {"call", DistDll(c.plugin), "--set", "Filename=" + ini.Path(),
                                     owner + "." + c.call.front()};
    if (owner != "WindowsIniZRK") {
      args.erase(args.begin() + 2, args.begin() + 4);
    }
    args.insert(args.end(), c.call.begin() + 1, c.call.end());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out << run.err;
    EXPECT_EQ(lines[1].rfind(owner + "." + c.call.front() + c.line, 0), 0u) << lines[1];
    const std::string after = ReadFileText(ini.Path());
    if (*c.written == 0) {
      EXPECT_EQ(after, kIni);
    } else {
      EXPECT_NE(after.find(c.written), std::string::npos) << after;
    }
  }
}

// The declarations of every method of the project's plugins, by class or module, as their
// reference pages list them ("## Class `X`", then "- `declaration`" lines).
std::vector<std::pair<std::string, std::string>> ReferenceMethods(const std::string& plugin) {
  std::vector<std::pair<std::string, std::string>> methods;
  std::string owner;
  bool inMethods = false;
  for (const std::string& line :
       Lines(ReadFileText(Env("ZRK_SOURCE") + "/docs/reference/" + plugin + ".md"))) {
    for (const char* heading : {"## Class `", "## Module `"}) {
      if (line.rfind(heading, 0) == 0) {
        owner = line.substr(std::strlen(heading), line.size() - std::strlen(heading) - 1);
      }
    }
    if (line.rfind("## Global methods", 0) == 0) {
      owner.clear();
    }
    if (line.rfind("#", 0) == 0) {
      inMethods = line == "### Methods" || line.rfind("## Global methods", 0) == 0;
    } else if (inMethods && line.rfind("- `", 0) == 0) {
      methods.emplace_back(owner, line.substr(3, line.find('`', 3) - 3));
    }
  }
  return methods;
}

// Empty text for every string parameter of every plugin reaches the plugin as nil, the way the
// host passes it (and a nil memory block for every memory block parameter).
TEST(HostToolCall, EmptyTextIsNilForEveryStringParameterOfEveryPlugin) {
  int checked = 0;
  for (const char* plugin : {"libZRKWindowsINI", "libZRKEthernet", "libZRKWinException",
                             "libZRKCPUID", "libZRKWindowsTaskbarList", "libZRKPluginVersion"}) {
    if (!FileExists(DistDll(plugin))) {
      continue;
    }
    for (const auto& [owner, declaration] : ReferenceMethods(plugin)) {
      const size_t open = declaration.find('(');
      if (declaration.find(" as string", 0) == std::string::npos || open == std::string::npos ||
          declaration.find(" as string") > declaration.find(')')) {
        continue;
      }
      SCOPED_TRACE(owner + "." + declaration);
      std::vector<std::string> args = {
          "call", DistDll(plugin),
          (owner.empty() ? "" : owner + ".") + declaration.substr(0, open)};
      std::string expected = args.back() + "(";
      const std::string parameters =
          declaration.substr(open + 1, declaration.find(')') - open - 1) + ",";
      for (size_t start = 0, end; (end = parameters.find(',', start)) != std::string::npos;
           start = end + 2) {
        const std::string type =
            parameters.substr(parameters.rfind(' ', end) + 1, end - parameters.rfind(' ', end) - 1);
        const bool nil = type == "string" || type == "memoryblock";
        args.push_back(nil ? "" : type == "Boolean" ? "false" : "0");
        expected += (start == 0 ? "" : ", ") + (nil ? std::string("nil") : args.back());
      }
      const ToolRun run = RunTool(args);
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_NE(run.out.find("\n" + expected + ") -> "), std::string::npos) << run.out;
      ++checked;
    }
  }
  if (checked == 0) {
    GTEST_SKIP() << "no plugin with string parameters is built";
  }
}

// Windows passes a program at most 32,767 characters of command line, and Wine starts none whose
// command line is longer than about 32,760. Arguments just under that reach the plugin whole (the
// tool passes them on to its child process through shared memory, not on the child's command
// line, where Wine cut them); longer ones come from a response file (@FILE, one word a line).
TEST(HostToolLongArguments, ReachThePluginWholeFromTheCommandLineOrAResponseFile) {
  if (!FileExists(DistDll("libZRKWindowsINI"))) {
    GTEST_SKIP() << "libZRKWindowsINI.dll is not built";
  }
  const ScratchFile ini("long.ini", "[Sec]\nKey=hello\n");
  const std::string filename = "Filename=" + ini.Path();
  const struct {
    const char* kind;
    std::function<std::vector<std::string>(const std::string&)> call;  // after "call DLL"
    std::function<std::string(const std::string&)> line;  // a line of the output, as it starts
  } kKinds[] = {
      // The issue's case: three arguments, the first one long, must pick the three-argument
      // overload with all three whole.
      {"String argument",
       [&](const std::string& text) {
         return std::vector<std::string>{"--set", filename, "WindowsIniZRK.GetPrivateProfileString",
                                         text,    "Key",    "default"};
       },
       [](const std::string& text) {
         return "WindowsIniZRK.GetPrivateProfileString(\"" + text +
                "\", \"Key\", \"default\") -> \"default\"";
       }},
      {"MemoryBlock argument",
       [&](const std::string& text) {
         return std::vector<std::string>{
             "--set", filename, "WindowsIniZRK.WritePrivateProfileStruct", "Sec", "Blob",
             text,    "4"};
       },
       [](const std::string& text) {
         return "WindowsIniZRK.WritePrivateProfileStruct(\"Sec\", \"Blob\", a memory block of " +
                std::to_string(text.size()) + " bytes \"" + text + "\", 4) -> true";
       }},
      // A method that does not use Filename: the property is only set and read back.
      {"String property (--set)",
       [](const std::string& text) {
         return std::vector<std::string>{"--set", "Filename=" + text,
                                         "WindowsIniZRK.GetProfileString", "ZRKNoSection", "Key"};
       },
       [](const std::string& text) { return "  Filename = \"" + text + "\""; }},
  };
  constexpr size_t kCommandLineLimit = 32760;  // what Wine starts
  for (const auto& kind : kKinds) {
    const std::vector<std::string> shortCall = kind.call("x");
    std::vector<std::string> shortArgs = {"call", DistDll("libZRKWindowsINI")};
    shortArgs.insert(shortArgs.end(), shortCall.begin(), shortCall.end());
    const size_t rest = zrk_test::CommandLine(Tool(), shortArgs).size() - 1;
    const struct {
      const char* label;
      size_t length;  // of the long argument
      bool fromFile;
    } kLengths[] = {
        {"just under the limit, on the command line", kCommandLineLimit - 20 - rest, false},
        {"just over the limit, from a file", kCommandLineLimit + 20 - rest, true},
        {"100,000 characters, from a file", 100000, true},
    };
    for (const auto& length : kLengths) {
      SCOPED_TRACE(std::string(kind.kind) + ", " + length.label);
      std::string text;
      for (size_t i = 0; text.size() < length.length; ++i) {
        text += "arg" + std::to_string(i) + (i % 7 == 0 ? " " : "-");  // spaces are text too
      }
      text.resize(length.length);
      std::vector<std::string> args = {"call", DistDll("libZRKWindowsINI")};
      const std::vector<std::string> call = kind.call(text);
      args.insert(args.end(), call.begin(), call.end());
      std::string lines;
      for (const std::string& word : args) {
        lines += word + "\n";
      }
      const ScratchFile response("long_arguments.txt", lines);
      const ToolRun run = length.fromFile ? RunTool({"@" + response.Path()}) : RunTool(args);
      if (!length.fromFile) {
        ASSERT_LT(zrk_test::CommandLine(Tool(), args).size(), kCommandLineLimit);
      }
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      const std::vector<std::string> out = Lines(run.out);
      const std::string expected = kind.line(text);
      EXPECT_TRUE(
          std::any_of(out.begin(), out.end(),
                      [&](const std::string& line) { return line.rfind(expected, 0) == 0; }))
          << "no line starting " << expected.substr(0, 120) << "... in\n"
          << run.out.substr(0, 2000);
    }
  }
}

TEST(HostToolLongArguments, AResponseFileThatCannotBeReadIsRefused) {
  const ScratchFile words("words.txt", "check\n");
  const ScratchFile nested("nested.txt", "check\r\n@" + words.Path() + "\r\n");
  const struct {
    std::vector<std::string> args;
    std::string error;
  } kCases[] = {
      {{"@Z:/no-such-folder/words.txt"},
       "@Z:/no-such-folder/words.txt: cannot read the response file"},
      {{"@nul"}, "@nul: a device name (NUL), not a file"},
      // @ with nothing after it is a word (here the plugin file's name), and a word from a
      // file is not expanded again.
      {{"@" + words.Path(), "@"}, "@: no such file"},
      {{"@" + nested.Path()}, "@" + words.Path() + ": no such file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Lines(run.err).front().rfind("hosttool: " + c.error, 0), 0u) << run.err;
  }
}

// A device name opens the device whatever the folder and the extension (reading COM1 or AUX
// hangs, NUL reads as empty); a folder, a pipe or a character device is no file either. Each is
// refused at once with its reason, wherever the tool takes a file.
TEST(HostToolFileName, DevicesAndOtherNonFilesAreRefusedAtOnce) {
  // Real files of these names, copies of the clean fixture, made by the build (a Windows program
  // that wrote them would open the devices).
  const std::string devices = Env("ZRK_FIXTURES") + "/devices/";
  const ScratchFile snippet("empty.bas", "");
  const struct {
    std::string path;
    const char* reason;
  } kNames[] = {
      {devices + "com1.dll", "a device name (COM1), not a file"},
      {devices + "COM9.bas", "a device name (COM9), not a file"},
      {devices + "lpt1.txt", "a device name (LPT1), not a file"},
      {devices + "aux.bas", "a device name (AUX), not a file"},
      {devices + "nul.tar.gz", "a device name (NUL), not a file"},
      {devices + "Con.dll", "a device name (CON), not a file"},
      {devices + "prn", "a device name (PRN), not a file"},
      {devices + "com1 .dll", "a device name (COM1), not a file"},
      {devices + "pipe.dll", "a pipe, not a file"},  // where the build could make one
      {"Z:/dev/null", "a character device, not a file"},
      {"Z:/dev/zero", "a character device, not a file"},
      {devices, "a folder, not a file"},
  };
  for (const auto& name : kNames) {
    WIN32_FIND_DATAA found;  // a pipe has no attributes to read, but a folder entry
    const HANDLE search = FindFirstFileA(name.path.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
    } else if (name.path.ends_with("pipe.dll")) {
      continue;
    }
    const bool folder = name.path == devices;
    std::vector<std::vector<std::string>> kinds = {
        {"check", name.path},
        {"describe", name.path},
        {"call", name.path, "Fixture.Answer"},
        {"run", name.path},
        {"check", "--sums", name.path, Fixture("clean")},
        {"describe", "--roles", name.path, Fixture("clean")},
    };
    if (!folder) {  // a folder there is one of plugins
      kinds.push_back({"run", snippet.Path(), name.path});
    }
    for (const std::vector<std::string>& args : kinds) {
      SCOPED_TRACE(args[0] + " " + args[1] + " " + name.path);
      const ToolRun run = RunTool(args);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
      EXPECT_EQ(run.err.rfind("hosttool: " + name.path + ": " + name.reason, 0), 0u) << run.err;
    }
  }
}

TEST(HostToolCall, ACrashOrALeakInTheMethodIsReported) {
  const ToolRun crash = RunTool({"call", Fixture("crash_in_method"), "FixtureItemZRK.Get", "1"});
  EXPECT_EQ(crash.status, 2);
  EXPECT_EQ(crash.out, "");
  EXPECT_EQ(Lines(crash.err).size(), 1u) << crash.err;
  EXPECT_NE(crash.err.find(": crashed in FixtureItemZRK.Get: exception 0xC0000005 (access "
                           "violation) at fixture_crash_in_method.dll+0x"),
            std::string::npos)
      << crash.err;

  const ToolRun leak = RunTool({"call", Fixture("leak_in_method"), "FixtureItemZRK.Get", "1"});
  EXPECT_EQ(leak.status, 1);
  EXPECT_EQ(leak.err, "");
  const std::vector<std::string> lines = Lines(leak.out);
  ASSERT_GE(lines.size(), 2u) << leak.out;
  EXPECT_EQ(lines[lines.size() - 2],
            "fixture_leak_in_method.dll: after the call, 1 strings are still alive");
  EXPECT_EQ(lines.back(), "call fixture_leak_in_method.dll FixtureItemZRK.Get: 1 problem");
}

// --- The project's plugins ---------------------------------------------------------------------

class HostToolProjectPlugin : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!FileExists(DistDll(GetParam()))) {
      GTEST_SKIP() << GetParam() << ".dll is not built";
    }
  }
  std::string Dll() const { return DistDll(GetParam()); }
  std::string Name() const { return std::string(GetParam()) + ".dll"; }
};

TEST_P(HostToolProjectPlugin, PassesCheck) {
  const ToolRun run = RunTool({"check", Dll()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "check " + Name() + ": ok\n");
}

// --- demo: a snippet and the output it states ---------------------------------------------

TEST(HostToolDemo, TheOutputIsComparedWithTheExpectedOutputBesideTheSnippet) {
  const struct {
    const char* label;
    const char* snippet;
    const char* expected;  // nullptr: no expected output beside the snippet
    int status;
    std::vector<std::string> lines;  // after the title line
  } kCases[] = {
      {"no expected output", "Print \"one\"\n", nullptr, 0, {"  one", "  host: ", ": ok"}},
      {"the same lines",
       "Print \"one\"\nPrint \"two 42\"\n",
       "one\ntwo 42\n",
       0,
       {"  one", "  two 42", "  host: ", ": ok"}},
      {"* and ... for what differs",
       "Print \"one\"\nPrint \"x\"\nPrint \"two 42\"\n",
       "...\ntwo *\n",
       0,
       {"  one", "  x", "  two 42", "  host: ", ": ok"}},
      {"a line that differs",
       "Print \"one\"\nPrint \"two 42\"\n",
       "one\nthree\n",
       1,
       {"  one", "  two 42",
        "  FAILED: line 2 of the output is \"two 42\", the expected output says \"three\"",
        ": FAILED"}},
      {"a line more",
       "Print \"one\"\nPrint \"two\"\n",
       "one\n",
       1,
       {"  one", "  two",
        "  FAILED: line 2 of the output, \"two\", is past the end of the expected output",
        ": FAILED"}},
      {"a line less",
       "Print \"one\"\n",
       "one\ntwo\n",
       1,
       {"  one", "  FAILED: the output ended where the expected output says \"two\"", ": FAILED"}},
      // The suite runs under Wine, where a marked line is compared and shown with its reason.
      {"a result of Wine's limits",
       "Print \"E_NOTIMPL\"\nPrint \"two\"\n",
       "E_NOTIMPL [Wine: not in Wine]\ntwo\n",
       0,
       {"  E_NOTIMPL (not in Wine)", "  two",
        "  host: ", ": ok (1 result above comes from Wine's own limits, not from the plugin)"}},
      {"a marked line that differs",
       "Print \"S_OK\"\n",
       "E_NOTIMPL [Wine: not in Wine]\n",
       1,
       {"  S_OK",
        "  FAILED: line 1 of the output is \"S_OK\", the expected output says "
        "\"E_NOTIMPL\"",
        ": FAILED"}},
      {"a snippet that does not pass the check", "Print nothing\n", "", 1, {": FAILED"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const ScratchFile snippet("demo_case.bas", std::string("// the title\n") + c.snippet);
    std::optional<ScratchFile> expected;
    if (c.expected != nullptr) {
      expected.emplace("demo_case.out", c.expected);
    }
    const ToolRun run = RunTool({"demo", "--snippet", snippet.Path(), Fixture("clean")});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), c.lines.size() + 1) << run.out;
    EXPECT_EQ(lines[0], "demo fixture_clean.dll: the title");
    for (size_t i = 0; i < c.lines.size(); ++i) {
      const std::string& want = c.lines[i];
      EXPECT_TRUE(want.front() == ':' ? lines[i + 1] == "demo fixture_clean.dll" + want
                                      : lines[i + 1].rfind(want, 0) == 0)
          << lines[i + 1] << " for " << want;
    }
    EXPECT_EQ(run.err.empty(), std::string(c.label) != "a snippet that does not pass the check")
        << run.err;
  }
}

// The demonstration of each deliverable: its snippet beside its tests, with the output it states.
std::string DemoSnippet(const std::string& plugin) {
  std::string rest = Env("ZRK_PROJECT_DEMOS");
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string entry = rest.substr(0, comma);
    rest.erase(0, comma == std::string::npos ? comma : comma + 1);
    if (entry.rfind(plugin + "=", 0) == 0) {
      return Env("ZRK_SOURCE") + "/" + entry.substr(plugin.size() + 1);
    }
  }
  return "";
}

TEST_P(HostToolProjectPlugin, DemoRunsToTheEndWithTheOutputItStates) {
  const std::string snippet = DemoSnippet(GetParam());
  ASSERT_TRUE(FileExists(snippet)) << snippet;
  const ToolRun run = RunTool({"demo", "--snippet", snippet, Dll()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  // "ok", or "ok (N results above come from Wine's own limits, ...)" with those lines marked.
  EXPECT_EQ(lines.back().rfind("demo " + Name() + ": ok", 0), 0u) << lines.back();
}

TEST_P(HostToolProjectPlugin, ADemoWithoutASnippetSaysSo) {
  const ToolRun run = RunTool({"demo", Dll()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "demo " + Name() + ": no demo snippet (give --snippet FILE, or put " +
                         GetParam() + ".demo.bas beside the plugin)\n");
}

// Every deliverable carries the release's version resource, and describe shows it.
TEST_P(HostToolProjectPlugin, DescribeShowsTheVersionResource) {
  const ToolRun run = RunTool({"describe", Dll()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[1].rfind("version resource: " + Env("ZRK_VERSION") + ", \"", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(", Copyright "), std::string::npos) << lines[1];
}

// The page is the tool's Markdown for the current build followed by the hand-written part.
TEST_P(HostToolProjectPlugin, ReferencePageMatchesTheBuild) {
  const std::string reference = Env("ZRK_SOURCE") + "/docs/reference/";
  const std::string handWritten = reference + "usage/" + GetParam() + ".md";
  const std::string roles = reference + "usage/" + GetParam() + ".roles";
  const std::string page = reference + GetParam() + ".md";
  ASSERT_TRUE(FileExists(handWritten)) << handWritten;
  ASSERT_TRUE(FileExists(roles)) << roles;
  ASSERT_TRUE(FileExists(page)) << page;
  const ToolRun run = RunTool({"describe", "--markdown", "--roles", roles, Dll()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFileText(page) == run.out + "\n" + ReadFileText(handWritten))
      << "docs/reference/" << GetParam()
      << ".md differs from what the build describes; run tools/hosttool/update-reference.sh";
}

INSTANTIATE_TEST_SUITE_P(Plugins, HostToolProjectPlugin, ::testing::ValuesIn(ProjectPlugins()),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Plugins, HostToolDamagedFile, ::testing::ValuesIn(ProjectPlugins()),
                         [](const auto& info) { return info.param; });

}  // namespace
