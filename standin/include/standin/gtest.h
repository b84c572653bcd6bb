// GoogleTest support for plugin tests: a fixture that loads one plugin DLL into the host
// stand-in before each test and, after it, checks that the plugin left nothing behind.
//
//   class IniTest : public standin::PluginTest {
//    protected:
//     IniTest() : PluginTest("libZRKWindowsINI") {}
//   };
//   TEST_F(IniTest, BufferSizeStartsAt32000) {
//     standin::Object ini = host.New("WindowsIniZRK");
//     EXPECT_EQ(host.GetProperty(ini, "BufferSize").integer, 32000);
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "standin/heaps.h"
#include "standin/host.h"

namespace standin {

// After every test of a program that includes this header: each heap of the process must still
// be intact, or the test fails. Run under WINEDEBUG=warn+heap, this catches a write past the end
// of any heap block in the test that made it. A damaged heap stays damaged, so only the first
// test that finds it fails.
class HeapCheck : public ::testing::EmptyTestEventListener {
 public:
  // End events reach the listeners in reverse order, so this runs before the result is printed.
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (reported_) {
      return;
    }
    const std::string damaged = DamagedHeaps();
    if (!damaged.empty()) {
      reported_ = true;
      ADD_FAILURE() << "damaged heap after the test (later tests do not check again): " << damaged;
    }
  }

 private:
  bool reported_ = false;
};

inline const bool kHeapCheckInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new HeapCheck);
  return true;
}();

// The Windows path of a plugin DLL: a bare name ("libZRKCPUID") is looked up in the folder named
// by ZRK_DIST (set by ctest); a name with a folder in it is taken as the path itself.
inline std::string PluginPath(const std::string& plugin) {
  if (plugin.find_first_of("/\\:") != std::string::npos) {
    return plugin;
  }
  const char* dist = std::getenv("ZRK_DIST");
  std::string path = dist != nullptr ? dist : ".";
  path += "/" + plugin;
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".dll") != 0) {
    path += ".dll";
  }
  return path;
}

// Expects no violation and nothing live (strings, objects, memory blocks) in the host.
inline void ExpectClean(Host& host) {
  host.CheckGuards();
  for (const std::string& violation : host.Violations()) {
    ADD_FAILURE() << "host violation: " << violation;
  }
  EXPECT_EQ(host.LiveStrings(), 0) << "strings still live";
  EXPECT_EQ(host.LiveObjects(), 0) << "objects still live";
  EXPECT_EQ(host.LiveMemoryBlocks(), 0) << "memory blocks still live";
}

// A property row the host reads and writes itself, as a test expects it.
struct FieldRow {
  std::string name;
  std::string type;
  uint32_t offset;
};

// The class's property rows, in order, each a field row: first word zero, flags 6, the
// standard-accessor mark as getter and setter, the last three words zero.
inline void ExpectFieldRows(const ClassInfo& info, const std::vector<FieldRow>& rows) {
  ASSERT_EQ(info.properties.size(), rows.size()) << info.name;
  for (size_t i = 0; i < rows.size(); ++i) {
    const PropertyInfo& row = info.properties[i];
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(row.name, rows[i].name) << "row " << i;
    EXPECT_EQ(row.typeName, rows[i].type);
    EXPECT_EQ(row.dataOffset, rows[i].offset);
    EXPECT_EQ(row.flags, 6u);
    EXPECT_EQ(row.getter, 0xFFFFFFFFu);
    EXPECT_EQ(row.setter, 0xFFFFFFFFu);
    for (int word : {1, 8, 9, 10}) {
      EXPECT_EQ(row.words[word - 1], 0u) << "property word " << word;
    }
  }
}

// Method rows with these declarations, in order: each parsed, with a function, a zero second
// word and flags 4.
inline void ExpectMethodRows(const std::vector<MethodInfo>& methods,
                             const std::vector<std::string>& declarations) {
  ASSERT_EQ(methods.size(), declarations.size());
  for (size_t i = 0; i < declarations.size(); ++i) {
    const MethodInfo& row = methods[i];
    SCOPED_TRACE(declarations[i]);
    EXPECT_EQ(row.declarationText, declarations[i]) << "row " << i;
    EXPECT_TRUE(row.parsed);
    EXPECT_NE(row.function, 0u);
    EXPECT_EQ(row.words[1], 0u);
    EXPECT_EQ(row.flags, 4u);
  }
}

class PluginTest : public ::testing::Test {
 protected:
  // `plugin`: a DLL name in ZRK_DIST or a path (see PluginPath).
  explicit PluginTest(std::string plugin) : path_(PluginPath(plugin)) {}

  void SetUp() override {
    host.Unload();
    std::string error;
    ASSERT_TRUE(host.Load(path_, &error)) << path_ << ": " << error;
    for (const std::string& problem : host.RegistrationErrors()) {
      ADD_FAILURE() << "registration error: " << problem;
    }
  }

  void TearDown() override {
    ExpectClean(host);
    host.Unload();
  }

  // Starts again with a fresh copy of the plugin; `prepare` runs between unload and load, e.g.
  // to make host functions absent during REALPluginMain.
  template <typename Prepare>
  void Reload(Prepare prepare) {
    host.Unload();
    prepare(host);
    std::string error;
    ASSERT_TRUE(host.Load(path_, &error)) << path_ << ": " << error;
  }
  void Reload() {
    Reload([](Host&) {});
  }

  const std::string& Path() const { return path_; }

  Host host;

 private:
  std::string path_;
};

}  // namespace standin
