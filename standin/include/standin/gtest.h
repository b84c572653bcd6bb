// GoogleTest support for plugin tests: a fixture that loads one plugin DLL into the host
// stand-in before each test and, after it, checks that the plugin left nothing behind (no
// violation, nothing live, every guard intact), and a check of every heap after every test;
// then expectations for the records a plugin registers. The fault sweep is in standin/sweep.h.
//
//   class HelloTest : public standin::PluginTest {
//    protected:
//     HelloTest() : PluginTest("libHelloZRK") {}
//   };
//   TEST_F(HelloTest, GreetsTheWorldWithoutAName) {
//     standin::Object hello = host.New("HelloZRK");
//     EXPECT_EQ(host.Call(hello, "Greet").string.Bytes(), "Hello, world!");
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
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

// The Windows path of a plugin DLL: a bare name ("libHelloZRK") is looked up in the folder named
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

// The live handles of one kind, for a failure message: ": string "Ada" (tag 0x08000100, 1
// reference); ..." (each as Host::LiveHandles names it), or "" when there is none.
inline std::string LiveList(const Host& host, HandleKind kind) {
  std::string list;
  for (const std::string& handle : host.LiveHandles(kind)) {
    list += (list.empty() ? ": " : "; ") + handle;
  }
  return list;
}

// Expects no violation and nothing live (strings, objects, memory blocks) in the host; a leak
// is reported with what leaked (a string's text, an object's class, a block's size).
inline void ExpectClean(Host& host) {
  host.CheckGuards();
  for (const std::string& violation : host.Violations()) {
    ADD_FAILURE() << "host violation: " << violation;
  }
  EXPECT_EQ(host.LiveStrings(), 0) << "strings still live" << LiveList(host, HandleKind::String);
  EXPECT_EQ(host.LiveObjects(), 0) << "objects still live" << LiveList(host, HandleKind::Object);
  EXPECT_EQ(host.LiveMemoryBlocks(), 0)
      << "memory blocks still live" << LiveList(host, HandleKind::MemoryBlock);
}

// --- Expected records as data --------------------------------------------------------------
// Every check below accepts what the record format allows (no constructor, no destructor, no
// rows of a kind) when the test expects it, and says in words what differs.

// Record words are numbered from 0, as record_words.h names them: word 0 of a class record is
// its version, word ClassWords::kDataOffset (4) the data offset the host writes.
template <size_t N>
uint32_t RecordWord(const uint32_t (&words)[N], size_t number) {
  return number < N ? words[number] : 0xDEADBEEFu;
}

namespace detail {
// "3 method rows (A, B, C)" or "no method rows".
template <typename Names>
std::string RowsText(const Names& names, const char* kind) {
  if (names.empty()) {
    return std::string("no ") + kind + " rows";
  }
  std::string text =
      std::to_string(names.size()) + " " + kind + (names.size() == 1 ? " row (" : " rows (");
  for (size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::string(names[i]);
  }
  return text + ")";
}
template <typename Rows, typename Name>
std::vector<std::string> NamesOf(const Rows& rows, Name name) {
  std::vector<std::string> names;
  for (const auto& row : rows) {
    names.push_back(name(row));
  }
  return names;
}
// "<owner> registers <what it has>; the test expects <what it expects>".
inline std::string Differs(const std::string& owner, const std::string& registered,
                           const std::string& expected) {
  return owner + " registers " + registered + "; the test expects " + expected;
}
}  // namespace detail

// A property row the host reads and writes itself, as a test expects it.
struct FieldRow {
  std::string name;
  std::string type;
  uint32_t offset;
};

// The class's property rows, in order, each a field row: first word zero, property flags, the
// standard-accessor mark as getter and setter, the last three words zero.
inline void ExpectFieldRows(const ClassInfo& info, const std::vector<FieldRow>& rows) {
  const auto registered =
      detail::NamesOf(info.properties, [](const PropertyInfo& row) { return row.name; });
  const auto expected = detail::NamesOf(rows, [](const FieldRow& row) { return row.name; });
  ASSERT_EQ(registered.size(), expected.size()) << detail::Differs(
      info.name, detail::RowsText(registered, "field"), detail::RowsText(expected, "field"));
  for (size_t i = 0; i < rows.size(); ++i) {
    const PropertyInfo& row = info.properties[i];
    SCOPED_TRACE(info.name + "." + rows[i].name);
    EXPECT_EQ(row.name, rows[i].name) << "field row " << i + 1 << " is another property";
    EXPECT_EQ(row.typeName, rows[i].type) << "the field's type";
    EXPECT_EQ(row.dataOffset, rows[i].offset) << "the field's data offset";
    EXPECT_EQ(row.flags, kPropertyFlags) << "property flags";
    EXPECT_EQ(row.getter, kStandardAccessor) << "a field's getter is the standard-accessor mark";
    EXPECT_EQ(row.setter, kStandardAccessor) << "a field's setter is the standard-accessor mark";
    for (size_t word : {0, 7, 8, 9}) {
      EXPECT_EQ(RecordWord(row.words, word), 0u) << "property word " << word << " is not zero";
    }
  }
}

// Method rows with these declarations, in order: each parsed, with a function, a zero word 1
// and method flags.
inline void ExpectMethodRows(const std::vector<MethodInfo>& methods,
                             const std::vector<std::string>& declarations,
                             const std::string& owner = "the plugin") {
  const auto registered =
      detail::NamesOf(methods, [](const MethodInfo& row) { return row.declarationText; });
  ASSERT_EQ(registered.size(), declarations.size()) << detail::Differs(
      owner, detail::RowsText(registered, "method"), detail::RowsText(declarations, "method"));
  for (size_t i = 0; i < declarations.size(); ++i) {
    const MethodInfo& row = methods[i];
    SCOPED_TRACE(declarations[i]);
    EXPECT_EQ(row.declarationText, declarations[i]) << "method row " << i + 1;
    EXPECT_TRUE(row.parsed) << "the host cannot read the declaration";
    EXPECT_NE(row.function, 0u) << "the row has no function";
    EXPECT_EQ(RecordWord(row.words, 1), 0u) << "method word 1 is not zero";
    EXPECT_EQ(row.flags, kMethodFlags) << "method flags";
  }
}

// A read-only property served by a getter function of the plugin's.
struct GetterRow {
  std::string name;
  std::string type;
};

// A class record as a test expects it. Its field rows and its getter rows are checked apart,
// each kind in its own order. Constructor and destructor are each optional in the record: say
// which the class has (a class without a destructor sets hasDestructor false).
struct ExpectedClass {
  std::string name;
  uint32_t dataSize;  // as registered: the declared size rounded up to a multiple of 16
  bool hasConstructor;
  std::vector<FieldRow> fields{};
  std::vector<GetterRow> getters{};
  std::vector<std::string> methods{};
  std::vector<std::string> events{};
  std::vector<std::string> constants{};
  bool hasDestructor = true;
};

// Property rows served by getters, in order: first word zero, property flags, a getter, no
// setter (read-only), data offset zero, the last three words zero.
inline void ExpectGetterRows(const ClassInfo& info, const std::vector<GetterRow>& rows) {
  const auto registered =
      detail::NamesOf(info.properties, [](const PropertyInfo& row) { return row.name; });
  const auto expected = detail::NamesOf(rows, [](const GetterRow& row) { return row.name; });
  ASSERT_EQ(registered.size(), expected.size()) << detail::Differs(
      info.name, detail::RowsText(registered, "getter"), detail::RowsText(expected, "getter"));
  for (size_t i = 0; i < rows.size(); ++i) {
    const PropertyInfo& row = info.properties[i];
    SCOPED_TRACE(info.name + "." + rows[i].name);
    EXPECT_EQ(row.name, rows[i].name) << "getter row " << i + 1 << " is another property";
    EXPECT_EQ(row.typeName, rows[i].type) << "the property's type";
    EXPECT_EQ(row.flags, kPropertyFlags) << "property flags";
    EXPECT_NE(row.getter, 0u) << "the row has no getter";
    EXPECT_NE(row.getter, kStandardAccessor) << "must have a getter function";
    EXPECT_EQ(row.setter, 0u) << "a getter row is read-only: setter zero";
    EXPECT_EQ(row.dataOffset, 0u) << "a getter row's data offset is zero";
    for (size_t word : {0, 7, 8, 9}) {
      EXPECT_EQ(RecordWord(row.words, word), 0u) << "property word " << word << " is not zero";
    }
  }
}

// Constant rows with these declarations, in order: each parsed, its words 1 and 2 zero.
inline void ExpectConstantRows(const std::vector<ConstantInfo>& constants,
                               const std::vector<std::string>& declarations,
                               const std::string& owner = "the plugin") {
  const auto registered =
      detail::NamesOf(constants, [](const ConstantInfo& row) { return row.declarationText; });
  ASSERT_EQ(registered.size(), declarations.size()) << detail::Differs(
      owner, detail::RowsText(registered, "constant"), detail::RowsText(declarations, "constant"));
  for (size_t i = 0; i < declarations.size(); ++i) {
    const ConstantInfo& row = constants[i];
    SCOPED_TRACE(declarations[i]);
    EXPECT_EQ(row.declarationText, declarations[i]) << "constant row " << i + 1;
    EXPECT_TRUE(row.parsed) << "the host cannot read the declaration";
    for (size_t word : {1, 2}) {
      EXPECT_EQ(RecordWord(row.words, word), 0u) << "constant word " << word << " is not zero";
    }
  }
}

// The registered class `expected.name`: the record version, its data size, constructor and
// destructor as expected, the class flags, its rows, word 2 and the reserved words 13-17 and
// 21-24 zero, and both words of every empty table zero.
inline void ExpectClassRecord(const Host& host, const ExpectedClass& expected) {
  SCOPED_TRACE(expected.name);
  const ClassInfo* info = host.FindClass(expected.name);
  ASSERT_NE(info, nullptr) << "no class " << expected.name << " is registered";
  const std::string& name = info->name;
  EXPECT_EQ(info->version, kRecordVersion) << "the record version";
  EXPECT_EQ(info->dataSize, expected.dataSize) << detail::Differs(
      name, "data size " + std::to_string(info->dataSize), std::to_string(expected.dataSize));
  const auto has = [](bool present, const char* what) {
    return std::string(present ? "a " : "no ") + what;
  };
  EXPECT_EQ(info->constructor != 0, expected.hasConstructor)
      << detail::Differs(name, has(info->constructor != 0, "constructor"),
                         has(expected.hasConstructor, "constructor"));
  EXPECT_EQ(info->destructor != 0, expected.hasDestructor) << detail::Differs(
      name, has(info->destructor != 0, "destructor"),
      has(expected.hasDestructor, "destructor") +
          (expected.hasDestructor ? " (hasDestructor false for a class without)" : ""));
  EXPECT_EQ(info->flags, kClassFlags) << "class flags";
  for (size_t word : {2, 13, 14, 15, 16, 17, 21, 22, 23, 24}) {
    EXPECT_EQ(RecordWord(info->words, word), 0u) << "class word " << word << " is not zero";
  }
  const struct {
    size_t firstWord;
    bool empty;
    const char* table;
  } tables[] = {
      {ClassWords::kPropertyTable, expected.fields.empty() && expected.getters.empty(), "property"},
      {ClassWords::kMethodTable, expected.methods.empty(), "method"},
      {ClassWords::kEventTable, expected.events.empty(), "event"},
      {ClassWords::kConstantTable, expected.constants.empty(), "constant"}};
  for (const auto& table : tables) {
    if (table.empty) {
      for (size_t word : {table.firstWord, table.firstWord + 1}) {
        EXPECT_EQ(RecordWord(info->words, word), 0u)
            << "class word " << word << " of the empty " << table.table << " table is not zero";
      }
    }
  }

  ClassInfo fieldRows;
  ClassInfo getterRows;
  fieldRows.name = getterRows.name = info->name;
  for (const PropertyInfo& row : info->properties) {
    (row.getter == kStandardAccessor ? fieldRows : getterRows).properties.push_back(row);
  }
  ExpectFieldRows(fieldRows, expected.fields);
  ExpectGetterRows(getterRows, expected.getters);
  ExpectMethodRows(info->methods, expected.methods, name);
  const auto events =
      detail::NamesOf(info->events, [](const EventInfo& row) { return row.declarationText; });
  EXPECT_EQ(events, expected.events) << detail::Differs(name, detail::RowsText(events, "event"),
                                                        detail::RowsText(expected.events, "event"));
  ExpectConstantRows(info->constants, expected.constants, name);
}

// The module record's header: the record version, its name, the reserved words 6-13 zero.
inline void ExpectModuleHeader(const ModuleInfo& module, const std::string& name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(module.version, kRecordVersion);
  EXPECT_EQ(module.name, name);
  for (size_t word = ModuleWords::kConstantCount + 1; word < ModuleWords::kCount; ++word) {
    EXPECT_EQ(RecordWord(module.words, word), 0u) << "module word " << word;
  }
}
// The declarations of the cases in a plugin's case table that belong to `owner` (a class or
// module name; "" for global methods), in the table's order. A case has `owner` and `declaration`.
template <typename Cases>
std::vector<std::string> DeclarationsOf(const Cases& cases, std::string_view owner) {
  std::vector<std::string> declarations;
  for (const auto& c : cases) {
    if (owner == c.owner) {
      declarations.emplace_back(c.declaration);
    }
  }
  return declarations;
}
// --- end of the expected records --------------------------------------------------------------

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
