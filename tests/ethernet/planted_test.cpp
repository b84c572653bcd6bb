// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// A library named iphlpapi.dll planted beside this program, and Wine told to prefer a native
// copy of IP Helper: a load by bare name would take the planted one (the program's folder is
// searched first). The plugin must load IP Helper from the system folder all the same.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "ethernet_test_support.h"
#include "fake_adapters.h"

namespace ethernet_test {
namespace {

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string ModuleFile(HMODULE module) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  return std::string(path, length < MAX_PATH ? length : 0);
}

using PlantedLibraryTest = EthernetTest;

TEST_F(PlantedLibraryTest, IpHelperComesFromTheSystemFolder) {
  const std::string planted = fake::ProgramFolder() + "\\iphlpapi.dll";
  ASSERT_NE(GetFileAttributesA(planted.c_str()), INVALID_FILE_ATTRIBUTES)
      << "nothing planted at " << planted;
  ASSERT_EQ(GetModuleHandleA("iphlpapi.dll"), nullptr) << "IP Helper loaded before the plugin";

  const standin::Object list = host.New("WindowsEthernetZRK");
  ASSERT_TRUE(list);
  const HMODULE loaded = GetModuleHandleA("iphlpapi.dll");
  ASSERT_NE(loaded, nullptr) << "the plugin loaded no IP Helper";
  EXPECT_EQ(GetProcAddress(loaded, "SetAdaptersInfoSource"), nullptr)
      << "the plugin loaded the planted library " << ModuleFile(loaded);
  EXPECT_NE(LowerCase(ModuleFile(loaded)), LowerCase(planted));
  // A 32-bit process on 64-bit Windows may see the system folder's files under the 32-bit one.
  std::vector<std::string> systemFiles;
  char folder[MAX_PATH];
  for (const auto ask : {GetSystemDirectoryA, GetSystemWow64DirectoryA}) {
    const UINT length = ask(folder, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      systemFiles.push_back(LowerCase(std::string(folder, length) + "\\iphlpapi.dll"));
    }
  }
  ASSERT_FALSE(systemFiles.empty());
  const std::string loadedFile = LowerCase(ModuleFile(loaded));
  EXPECT_TRUE(std::find(systemFiles.begin(), systemFiles.end(), loadedFile) != systemFiles.end())
      << loadedFile << " is not in the system folder";
}

}  // namespace
}  // namespace ethernet_test
