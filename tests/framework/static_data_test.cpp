// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Every plugin DLL in dist/ as the loader maps it: it runs no static constructor of its own at
// load, and the rows and records that are constant data lie in read-only sections, while each
// class record, which the host writes, lies in a writable one. A table filled at load would
// lie in .bss and be filled by a constructor: both checks catch it.
//
// The DLL is loaded and its REALPluginMain run with a resolver that only records what is
// registered; the records are then read as the host reads them, word by word.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "standin/record_words.h"

namespace {

// --- Sections of a mapped DLL ----------------------------------------------------------------

struct Section {
  std::string name;
  uintptr_t begin;
  uintptr_t end;
  bool writable;
};

std::vector<Section> SectionsOf(HMODULE module) {
  const auto base = reinterpret_cast<uintptr_t>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* header = IMAGE_FIRST_SECTION(nt);
  std::vector<Section> sections;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++header) {
    char name[IMAGE_SIZEOF_SHORT_NAME + 1] = {};
    std::memcpy(name, header->Name, IMAGE_SIZEOF_SHORT_NAME);
    const uintptr_t begin = base + header->VirtualAddress;
    sections.push_back({name, begin, begin + header->Misc.VirtualSize,
                        (header->Characteristics & IMAGE_SCN_MEM_WRITE) != 0});
  }
  return sections;
}

const Section* SectionHolding(const std::vector<Section>& sections, uintptr_t begin,
                              uintptr_t size) {
  for (const Section& section : sections) {
    if (begin >= section.begin && begin < section.end && size <= section.end - begin) {
      return &section;
    }
  }
  return nullptr;
}

// The entries of the module's static-constructor list. GNU ld writes the list into .text and lld
// into .rdata as -1, the constructors' addresses, 0, followed at once by the destructor list in
// the same form; other linkers give it a section .ctors of its own. -1 when no such list is
// found.
int ConstructorCount(const std::vector<Section>& sections) {
  const Section* text = nullptr;
  for (const Section& section : sections) {
    if (section.name == ".ctors") {
      return static_cast<int>((section.end - section.begin) / 4) - 2;
    }
    if (section.name == ".text") {
      text = &section;
    }
  }
  if (text == nullptr) {
    return -1;
  }
  const auto inText = [&](uint32_t word) { return word >= text->begin && word < text->end; };
  // GNU ld leaves the list in .text, lld in .rdata: either read-only section may hold it.
  int found = -1;
  for (const Section& section : sections) {
    if (section.writable || (section.name != ".text" && section.name != ".rdata")) {
      continue;
    }
    const auto* words = reinterpret_cast<const uint32_t*>(section.begin);
    const size_t count = (section.end - section.begin) / 4;
    // The end of an address list that starts at `i` and is closed by a 0, or `count`.
    const auto listEnd = [&](size_t i) {
      while (i < count && inText(words[i])) {
        ++i;
      }
      return i < count && words[i] == 0 ? i : count;
    };
    for (size_t i = 0; i < count; ++i) {
      if (words[i] != 0xFFFFFFFF) {
        continue;
      }
      const size_t ctorsEnd = listEnd(i + 1);
      if (ctorsEnd + 1 < count && words[ctorsEnd + 1] == 0xFFFFFFFF &&
          listEnd(ctorsEnd + 2) != count) {
        if (found >= 0) {
          return -1;  // two candidates: the list cannot be told apart
        }
        found = static_cast<int>(ctorsEnd - i - 1);
      }
    }
  }
  return found;
}

// --- A host that only records the registrations ---------------------------------------------

struct Registered {
  std::vector<const uint32_t*> classes;
  std::vector<const uint32_t*> modules;
  std::vector<const uint32_t*> globalMethods;
};
Registered g_registered;

void __cdecl RecordClass(const uint32_t* record) { g_registered.classes.push_back(record); }
void __cdecl RecordModule(const uint32_t* record) { g_registered.modules.push_back(record); }
void __cdecl RecordMethod(const uint32_t* row) { g_registered.globalMethods.push_back(row); }

void* __cdecl Resolve(const char* name) {
  if (std::strcmp(name, "PluginRegisterClass") == 0) {
    return reinterpret_cast<void*>(RecordClass);
  }
  if (std::strcmp(name, "PluginRegisterModule") == 0) {
    return reinterpret_cast<void*>(RecordModule);
  }
  if (std::strcmp(name, "PluginRegisterMethod") == 0) {
    return reinterpret_cast<void*>(RecordMethod);
  }
  return nullptr;
}

using PluginMain = void(__cdecl*)(void*(__cdecl*)(const char*));

// Record words (32-bit word numbers from 0) that give a table: pointer word, then count word.
struct TableWords {
  const char* name;
  size_t pointer;
  size_t rowWords;
};
using standin::ClassWords;
using standin::ModuleWords;
constexpr TableWords kClassTables[] = {
    {"properties", ClassWords::kPropertyTable, standin::PropertyWords::kCount},
    {"methods", ClassWords::kMethodTable, standin::MethodWords::kCount},
    {"constants", ClassWords::kConstantTable, standin::ConstantWords::kCount}};
constexpr TableWords kModuleTables[] = {
    {"methods", ModuleWords::kMethodTable, standin::MethodWords::kCount},
    {"constants", ModuleWords::kConstantTable, standin::ConstantWords::kCount}};
constexpr size_t kClassRecordWords = ClassWords::kCount;
constexpr size_t kModuleRecordWords = ModuleWords::kCount;
constexpr size_t kMethodRowWords = standin::MethodWords::kCount;

std::string DistFolder() {
  const char* dist = std::getenv("ZRK_DIST");
  return dist != nullptr ? dist : "dist";
}

std::vector<std::string> DistDlls() {
  std::vector<std::string> dlls;
  for (const auto& entry : std::filesystem::directory_iterator(DistFolder())) {
    if (entry.path().extension() == ".dll") {
      dlls.push_back(entry.path().string());
    }
  }
  return dlls;
}

class LoadedDll {
 public:
  explicit LoadedDll(const std::string& path) : module_(LoadLibraryA(path.c_str())) {}
  LoadedDll(const LoadedDll&) = delete;
  LoadedDll& operator=(const LoadedDll&) = delete;
  ~LoadedDll() {
    if (module_ != nullptr) {
      FreeLibrary(module_);
    }
  }
  HMODULE Get() const { return module_; }

 private:
  HMODULE module_;
};

// Where `words` 32-bit words from `address` lie must be writable or not, as `writable` says.
void ExpectIn(const std::vector<Section>& sections, const void* address, size_t words,
              bool writable, const std::string& what) {
  const Section* section =
      SectionHolding(sections, reinterpret_cast<uintptr_t>(address), words * 4);
  if (section == nullptr) {
    ADD_FAILURE() << what << ": outside the DLL's sections";
    return;
  }
  EXPECT_EQ(section->writable, writable) << what << ": in " << section->name << ", a "
                                         << (writable ? "read-only" : "writable") << " section";
}

template <size_t N>
void ExpectConstantTables(const std::vector<Section>& sections, const uint32_t* record,
                          const TableWords (&tables)[N], const std::string& owner) {
  for (const TableWords& table : tables) {
    const uint32_t rows = record[table.pointer];
    const uint32_t count = record[table.pointer + 1];
    if (rows != 0 && count != 0) {
      ExpectIn(sections, reinterpret_cast<const void*>(rows), count * table.rowWords, false,
               owner + ": " + table.name + " rows");
    }
  }
}

TEST(StaticDataTest, TheBarePluginShowsTheRuntimesConstructors) {
  const char* bare = std::getenv("ZRK_BARE_PLUGIN");
  ASSERT_NE(bare, nullptr);
  const LoadedDll dll(bare);
  ASSERT_NE(dll.Get(), nullptr);
  EXPECT_GE(ConstructorCount(SectionsOf(dll.Get())), 0) << "no constructor list found";
}

TEST(StaticDataTest, NoPluginRunsAStaticConstructorOfItsOwn) {
  const LoadedDll bareDll(std::getenv("ZRK_BARE_PLUGIN"));
  ASSERT_NE(bareDll.Get(), nullptr);
  const int runtimeConstructors = ConstructorCount(SectionsOf(bareDll.Get()));
  const std::vector<std::string> dlls = DistDlls();
  ASSERT_FALSE(dlls.empty()) << "no plugin DLL in " << DistFolder();
  for (const std::string& path : dlls) {
    SCOPED_TRACE(path);
    const LoadedDll dll(path);
    ASSERT_NE(dll.Get(), nullptr);
    const int constructors = ConstructorCount(SectionsOf(dll.Get()));
    ASSERT_GE(constructors, 0) << "no constructor list found";
    EXPECT_LE(constructors, runtimeConstructors)
        << constructors << " static constructors, the runtimes alone bring " << runtimeConstructors;
  }
}

TEST(StaticDataTest, ConstantRowsAreReadOnlyAndClassRecordsWritable) {
  for (const std::string& path : DistDlls()) {
    SCOPED_TRACE(path);
    const LoadedDll dll(path);
    ASSERT_NE(dll.Get(), nullptr);
    const auto main = reinterpret_cast<PluginMain>(
        reinterpret_cast<void*>(GetProcAddress(dll.Get(), "REALPluginMain")));
    ASSERT_NE(main, nullptr);
    g_registered = {};
    main(Resolve);
    EXPECT_FALSE(g_registered.classes.empty() && g_registered.modules.empty() &&
                 g_registered.globalMethods.empty())
        << "registers nothing";

    const std::vector<Section> sections = SectionsOf(dll.Get());
    for (const uint32_t* record : g_registered.classes) {
      const std::string name = reinterpret_cast<const char*>(record[1]);
      ExpectIn(sections, record, kClassRecordWords, true, name + ": class record");
      ExpectConstantTables(sections, record, kClassTables, name);
    }
    for (const uint32_t* record : g_registered.modules) {
      const std::string name = reinterpret_cast<const char*>(record[1]);
      ExpectIn(sections, record, kModuleRecordWords, false, name + ": module record");
      ExpectConstantTables(sections, record, kModuleTables, name);
    }
    for (const uint32_t* row : g_registered.globalMethods) {
      ExpectIn(sections, row, kMethodRowWords, false,
               std::string(reinterpret_cast<const char*>(row[2])) + ": global method row");
    }
  }
}

}  // namespace
