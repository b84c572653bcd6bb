// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The run-time binding of GetAdaptersInfo: this program runs with only a native IP Helper
// library allowed, and the plugin's system folder is pointed first at a folder without one,
// then at one whose library lacks the function, then at the stand-in's. A failed binding is not
// remembered: every snapshot tries again.
#include <cstdlib>
#include <string>

#include "ethernet_test_support.h"
#include "fake_adapters.h"

namespace ethernet_test {
namespace {

std::string FolderFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  std::string folder = value != nullptr ? value : "";
  for (char& c : folder) {
    if (c == '/') {
      c = '\\';
    }
  }
  return folder;
}

bool IpHelperLoaded() { return GetModuleHandleA("iphlpapi.dll") != nullptr; }

// The plugin never releases the library; drop its references so another one can be found.
void UnloadIpHelper() {
  for (int i = 0; i < 100 && IpHelperLoaded(); ++i) {
    FreeLibrary(GetModuleHandleA("iphlpapi.dll"));
  }
}

using BindingTest = EthernetTest;

TEST_F(BindingTest, FailedBindingIsTriedAgainAtEverySnapshot) {
  const std::string functionless = FolderFromEnvironment("ZRK_FUNCTIONLESS_IPHLPAPI_DIR");
  const std::string standIn = FolderFromEnvironment("ZRK_STAND_IN_IPHLPAPI_DIR");
  ASSERT_FALSE(functionless.empty());
  ASSERT_FALSE(standIn.empty());
  ASSERT_FALSE(IpHelperLoaded());

  // No library at all (none lies beside this program).
  ASSERT_TRUE(fake::PointPluginAt(fake::ProgramFolder()));
  const standin::Object list = host.New("WindowsEthernetZRK");
  ASSERT_TRUE(list);
  EXPECT_EQ(Integer(list, "Count"), 0);
  EXPECT_FALSE(Entry(list, "Item", 0));
  EXPECT_FALSE(IpHelperLoaded());

  // A library without the function: let go again at each attempt, still no adapters.
  ASSERT_TRUE(fake::PointPluginAt(functionless));
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(host.Call(list, "Update").ok);
    EXPECT_FALSE(IpHelperLoaded()) << "a library without the function is let go";
    EXPECT_EQ(Integer(list, "Count"), 0);
    EXPECT_FALSE(Entry(list, "Item", 0));
    UnloadIpHelper();
    ASSERT_FALSE(IpHelperLoaded());
  }

  // The library with the function: bound at the next snapshot, and kept. Found by this
  // program through the DLL search folder; Install points the plugin at its folder.
  ASSERT_TRUE(SetDllDirectoryA(standIn.c_str()));
  ASSERT_TRUE(fake::Install({.adapters = fake::EthernetAdapters(3)}));
  ASSERT_TRUE(host.Call(list, "Update").ok);
  EXPECT_EQ(Integer(list, "Count"), 3);
  const standin::Object another = host.New("WindowsEthernetZRK");
  EXPECT_EQ(Integer(another, "Count"), 3);
  SetDllDirectoryA(nullptr);
}

}  // namespace
}  // namespace ethernet_test
