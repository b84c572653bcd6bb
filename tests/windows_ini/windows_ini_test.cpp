// WindowsIniZRK under the host stand-in, on real INI files in a temporary folder of the test's
// own and on the system profile of the test's Wine prefix.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/gtest.h"
#include "standin/host.h"
#include "windows_ini_cases.h"

namespace {

using standin::Arg;
using standin::HostString;

// The class name as a view, shared by the fixture's data size declaration and its instance
// creation.
constexpr std::string_view kClassName = windows_ini_cases::kClass;
// A section of the prefix's system profile that belongs to these tests alone.
constexpr const char* kSystemSection = "ZRKWindowsIniTest";

// Opens in binary mode so that CR LF pairs reach the comparisons as two bytes, which the exact
// file contents expected below rely on. A file that cannot be opened gives an empty string, not an
// error.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Asks for attributes rather than opening the file, so the check itself cannot create it. A
// directory of that name would count as existing too.
bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// How many bytes from `start` on lie in committed, readable pages.
int32_t ReadableBytesFrom(const void* start) {
  // The base protections that allow reading. They are tested as bits because Windows can combine a
  // base protection with modifiers such as PAGE_GUARD.
  constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                              PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  uintptr_t address = reinterpret_cast<uintptr_t>(start);
  MEMORY_BASIC_INFORMATION region;
  // VirtualQuery describes a run of pages with equal attributes, so a readable stretch may span
  // several regions, and the loop goes on until one is not readable. Guard pages end it as well,
  // because the first access to one raises an exception even though its base protection allows
  // reading.
  while (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) != 0 &&
         region.State == MEM_COMMIT && (region.Protect & kReadable) != 0 &&
         (region.Protect & PAGE_GUARD) == 0) {
    // Moves on from the region's base, not from the current address, because the first address
    // usually lies inside a region. For example, a start of 0x10010 in a region at 0x10000 of
    // 0x3000 bytes goes on at 0x13000; if that is unreadable, the result is 0x2FF0.
    address = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
  }
  // Zero when `start` itself is not readable, since the address then never moved.
  return static_cast<int32_t>(address - reinterpret_cast<uintptr_t>(start));
}

// What a call must give back.
struct Expected {
  // Nil covers string and memory block results alike. CallerDefault is kept apart from Text
  // because it is about the identity of the handle: equal bytes in a new string do not satisfy it.
  enum class Kind { Integer, Boolean, Nil, Text, CallerDefault };
  Kind kind;
  // Boolean is stored here as 0 or 1, and CheckCall compares it as `integer != 0`.
  int32_t integer = 0;  // Integer and Boolean
  std::string text{};   // Text: the bytes, tagged Windows Latin 1

  static Expected Int(int32_t value) { return {Kind::Integer, value}; }
  static Expected Bool(bool value) { return {Kind::Boolean, value ? 1 : 0}; }
  static Expected Nil() { return {Kind::Nil}; }
  static Expected Latin1(std::string bytes) { return {Kind::Text, 0, std::move(bytes)}; }
  // The caller's own default handle, with one more reference.
  static Expected Default() { return {Kind::CallerDefault}; }
};

// A method call with what it must give back.
struct CallCase {
  // Shown as the trace of a failure, so it should tell the cases of one table apart.
  std::string what;
  std::string method;
  // Handles given through Arg::Str or Arg::Block belong to the test, which keeps their owners
  // alive while the case runs.
  std::vector<Arg> args;
  Expected expected;
};

// Gives each test an empty folder and an empty section in the system profile, and removes both
// afterwards. Tests usually prepare data with the Windows functions directly, create an instance
// with NewIni and send their tables of cases through CheckCall, so that the plugin's answer is
// compared with data it did not write itself.
class WindowsIniTest : public standin::PluginTest {
 protected:
  WindowsIniTest() : PluginTest("libZRKWindowsINI") {}

  // The base SetUp runs first because the steps after it already use `host`. The data size is
  // declared before a test can create an instance.
  void SetUp() override {
    PluginTest::SetUp();
    host.ExpectDataSize(kClassName, windows_ini_cases::kDeclaredDataSize);
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    // The process id separates test processes running at the same time, and the counter separates
    // the tests within one process.
    static int folderNumber = 0;
    std::ostringstream name;
    // No separator is needed after `temp`, because GetTempPathA returns a path that ends in a
    // backslash.
    name << temp << "zrk_windows_ini_" << GetCurrentProcessId() << "_" << ++folderNumber;
    folder_ = name.str();
    // Process ids are reused, so a run that was cut short may have left a folder of this name.
    // With it removed, create_directory returns true only for a newly made folder, and the
    // assertion below proves that the test starts empty.
    std::filesystem::remove_all(folder_);
    ASSERT_TRUE(std::filesystem::create_directory(folder_)) << folder_;
    // A null key deletes the whole section. Tests compare the section's full contents in the order
    // written, so entries left by an interrupted run would break them.
    WriteProfileStringA(kSystemSection, nullptr, nullptr);
  }

  void TearDown() override {
    // The system profile outlives the process and is not inside the folder, so it needs its own
    // removal.
    WriteProfileStringA(kSystemSection, nullptr, nullptr);
    std::error_code ignored;
    // The overload with an error code does not report failure by throwing, so a file that is still
    // held open cannot keep the base TearDown from running.
    std::filesystem::remove_all(folder_, ignored);
    PluginTest::TearDown();
  }

  // Gives a path with its folder, because the private profile functions look for a bare file name
  // in the Windows directory instead of the test's folder.
  std::string FilePath(const std::string& name) const { return folder_ + "\\" + name; }

  // An instance whose Filename is `path` (nil Filename for an empty path).
  standin::Object NewIni(const std::string& path = {}) {
    standin::Object ini = host.New(kClassName);
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
    // in a function that returns an object.
    EXPECT_TRUE(ini);
    if (!path.empty()) {
      EXPECT_TRUE(host.SetProperty(ini, "Filename", Arg::Text(path))) << host.LastError();
    }
    return ini;
  }

  // With `noWindowsCall`, the method must return before any profile function: those set the
  // thread's last error, so a sentinel left in place shows that none ran.
  void CheckCall(const standin::Object& ini, const CallCase& c, HostString callerDefault = nullptr,
                 bool noWindowsCall = false) {
    // The ASSERT checks in this method leave only CheckCall. A loop over cases therefore goes on
    // with the next one after a failure.
    SCOPED_TRACE(c.what);
    constexpr DWORD kSentinel = 0x5A5A1234;
    SetLastError(kSentinel);
    const standin::Value result = host.Call(ini, c.method, c.args);
    // Read directly after the call, before the checks or their messages can run anything that sets
    // the thread's last error.
    const DWORD lastError = GetLastError();
    ASSERT_TRUE(result.ok) << result.error;
    if (noWindowsCall) {
      EXPECT_EQ(lastError, kSentinel) << "a Windows function ran";
    }
    const Expected& e = c.expected;
    switch (e.kind) {
      case Expected::Kind::Integer:
        EXPECT_EQ(result.integer, e.integer);
        break;
      case Expected::Kind::Boolean:
        EXPECT_EQ(result.boolean, e.integer != 0);
        break;
      case Expected::Kind::Nil:
        // Both members are checked, so the same expectation serves methods that return a string
        // and those that return a memory block.
        EXPECT_TRUE(result.string.IsNil()) << result.string.Bytes();
        EXPECT_TRUE(result.block.IsNil());
        break;
      case Expected::Kind::Text:
        ASSERT_FALSE(result.string.IsNil());
        EXPECT_EQ(result.string.Bytes(), e.text);
        EXPECT_EQ(result.string.Encoding(), standin::EncodingWindowsLatin1);
        // Without a caller default this compares with null and holds for any string that passed
        // the nil check above.
        EXPECT_NE(result.string.Get(), callerDefault) << "a new string, not the caller's";
        break;
      case Expected::Kind::CallerDefault:
        // With a null `callerDefault` this asks for a nil result, and the reference count is
        // skipped.
        EXPECT_EQ(result.string.Get(), callerDefault);
        if (callerDefault != nullptr) {
          // The caller's reference and the one the result carries.
          EXPECT_EQ(host.RefCount(callerDefault), 2);
        }
        break;
    }
  }

  std::string folder_;
};

// BufferSize lies at offset 0 and the Filename handle at offset 4, four bytes each, which makes
// the 8 bytes that are rounded up to 16. Moving or adding a field changes these offsets and
// possibly the size. The method declarations come from the shared case list, so they are not
// repeated here.
const standin::ExpectedClass kExpectedClass = {
    windows_ini_cases::kClass,
    16,  // 8 bytes, rounded up
    true,
    {{"BufferSize", "Integer", 0}, {"Filename", "String", 4}},
    {},
    standin::DeclarationsOf(windows_ini_cases::MethodCases(), windows_ini_cases::kClass),
    {},
    {},
};

TEST_F(WindowsIniTest, RegistersTheClassWithItsRecords) {
  // Fatal, because the next line indexes the first registration.
  ASSERT_EQ(host.Registrations().size(), 1u);
  EXPECT_EQ(host.Registrations()[0].kind, standin::Registration::Kind::Class);
  EXPECT_TRUE(host.Modules().empty());
  EXPECT_TRUE(host.GlobalMethods().empty());
  standin::ExpectClassRecord(host, kExpectedClass);
}

TEST_F(WindowsIniTest, NewInstanceHasBufferSize32000AndNoFilename) {
  const standin::Object ini = NewIni();
  EXPECT_EQ(host.GetProperty(ini, "BufferSize").integer, 32000);
  EXPECT_TRUE(host.GetProperty(ini, "Filename").string.IsNil());
  // Reads the raw field as well as the property, which shows that the stored handle itself is zero
  // in a new instance.
  EXPECT_EQ(ini.Read<uint32_t>(4), 0u);
}

TEST_F(WindowsIniTest, DestructorReleasesFilename) {
  // The string made for the argument is gone once NewIni returns, so the one live string counted
  // next is held by the instance.
  standin::Object ini = NewIni(FilePath("any.ini"));
  EXPECT_EQ(host.LiveStrings(), 1) << "the field's own reference";
  // Drops the test's reference so that the destructor runs. A Filename it did not release would
  // keep the count at 1.
  ini.Reset();
  EXPECT_EQ(host.LiveStrings(), 0);
}

TEST_F(WindowsIniTest, StringsAndIntegersRoundTripThroughAFile) {
  const std::string path = FilePath("round trip.ini");
  const standin::Object ini = NewIni(path);
  struct Entry {
    const char* key;
    std::string value;
    uint32_t encoding;
  };
  // Bytes go to Windows as they stand, whatever the argument's tag.
  const std::vector<Entry> entries = {{"Text", "Value", standin::EncodingUTF8},
                                      {"Utf8", "caf\xC3\xA9", standin::EncodingUTF8},
                                      {"Latin1", "caf\xE9", standin::EncodingWindowsLatin1},
                                      {"Number", "1234", standin::EncodingASCII},
                                      {"Negative", "-56", standin::EncodingASCII}};
  for (const Entry& entry : entries) {
    const standin::Value written = host.Call(
        ini, "WritePrivateProfileString",
        {Arg::Text("Section"), Arg::Text(entry.key), Arg::Text(entry.value, entry.encoding)});
    EXPECT_TRUE(written.ok && written.boolean) << entry.key;
  }
  // Searches for the start of the section instead of comparing the whole file, since further
  // entries follow. The two bytes C3 A9 must appear unchanged, which shows that no conversion to a
  // code page took place.
  EXPECT_NE(ReadFileBytes(path).find("[Section]\r\nText=Value\r\nUtf8=caf\xC3\xA9\r\n"),
            std::string::npos)
      << ReadFileBytes(path);

  // Differs from every stored value, so a lookup that wrongly returned its default would be
  // noticed.
  const standin::String fallback = host.MakeString("fallback");
  std::vector<CallCase> cases;
  for (const Entry& entry : entries) {
    cases.push_back({std::string("no default: ") + entry.key,
                     "GetPrivateProfileString",
                     {Arg::Text("Section"), Arg::Text(entry.key)},
                     Expected::Latin1(entry.value)});
    cases.push_back({std::string("default: ") + entry.key,
                     "GetPrivateProfileString",
                     {Arg::Text("Section"), Arg::Text(entry.key), Arg::Str(fallback)},
                     Expected::Latin1(entry.value)});
  }
  // The default stands in for a missing key only: "Value" is present but has no leading digits, so
  // it gives 0 and not 7. Windows returns an unsigned number, and -56 arrives as 0xFFFFFFC8, which
  // must be read as signed again. The last entry is a string lookup, placed here to cover a
  // missing section.
  const std::vector<CallCase> integers = {
      {"with default",
       "GetPrivateProfileInt",
       {Arg::Text("Section"), Arg::Text("Number"), Arg::Int(7)},
       Expected::Int(1234)},
      {"without default",
       "GetPrivateProfileInt",
       {Arg::Text("Section"), Arg::Text("Number")},
       Expected::Int(1234)},
      {"negative",
       "GetPrivateProfileInt",
       {Arg::Text("Section"), Arg::Text("Negative")},
       Expected::Int(-56)},
      {"missing, with default",
       "GetPrivateProfileInt",
       {Arg::Text("Section"), Arg::Text("Missing"), Arg::Int(-7)},
       Expected::Int(-7)},
      {"missing, without default",
       "GetPrivateProfileInt",
       {Arg::Text("Section"), Arg::Text("Missing")},
       Expected::Int(0)},
      {"not a number",
       "GetPrivateProfileInt",
       {Arg::Text("Section"), Arg::Text("Text"), Arg::Int(7)},
       Expected::Int(0)},
      {"missing section",
       "GetPrivateProfileString",
       {Arg::Text("Other"), Arg::Text("Text")},
       Expected::Nil()},
  };
  cases.insert(cases.end(), integers.begin(), integers.end());
  for (const CallCase& c : cases) {
    // The fallback's handle is passed for cases without a default too. It does no harm there,
    // since for text it is only compared with the result's handle.
    CheckCall(ini, c, fallback.Get());
  }
}

TEST_F(WindowsIniTest, SystemProfileLookups) {
  ASSERT_TRUE(WriteProfileStringA(kSystemSection, "Number", "42"));
  ASSERT_TRUE(WriteProfileStringA(kSystemSection, "Text", "hello"));
  ASSERT_TRUE(WriteProfileStringA(kSystemSection, "Empty", ""));
  // No Filename is set, so these cases also show that the system profile methods work without one.
  const standin::Object ini = NewIni();
  // The section's length is spelled out because the literal holds zero bytes: "Number=42" takes 10
  // bytes with its zero, "Text=hello" 11 and "Empty=" 7, together 28. The extra zero with which
  // Windows ends the list is not part of the result. An empty value comes back as nil, not as an
  // empty string.
  const std::vector<CallCase> cases = {
      {"integer with default",
       "GetProfileInt",
       {Arg::Text(kSystemSection), Arg::Text("Number"), Arg::Int(5)},
       Expected::Int(42)},
      {"integer without default",
       "GetProfileInt",
       {Arg::Text(kSystemSection), Arg::Text("Number")},
       Expected::Int(42)},
      {"missing integer with default",
       "GetProfileInt",
       {Arg::Text(kSystemSection), Arg::Text("Missing"), Arg::Int(5)},
       Expected::Int(5)},
      {"missing integer without default",
       "GetProfileInt",
       {Arg::Text(kSystemSection), Arg::Text("Missing")},
       Expected::Int(0)},
      {"string",
       "GetProfileString",
       {Arg::Text(kSystemSection), Arg::Text("Text")},
       Expected::Latin1("hello")},
      {"empty string",
       "GetProfileString",
       {Arg::Text(kSystemSection), Arg::Text("Empty")},
       Expected::Nil()},
      {"section",
       "GetProfileSection",
       {Arg::Text(kSystemSection)},
       Expected::Latin1(std::string("Number=42\0Text=hello\0Empty=\0", 28))},
      {"missing section",
       "GetProfileSection",
       {Arg::Text("ZRKWindowsIniTestMissing")},
       Expected::Nil()},
  };
  for (const CallCase& c : cases) {
    CheckCall(ini, c);
  }
}

// The default rules of both lookups with a default, on the system profile and on a file.
TEST_F(WindowsIniTest, LookupWithDefault) {
  const std::string path = FilePath("defaults.ini");
  // Both stores get the same two keys, so that one table of cases can run against either of them.
  ASSERT_TRUE(WritePrivateProfileStringA("Section", "Empty", "", path.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Section", "Text", "value", path.c_str()));
  ASSERT_TRUE(WriteProfileStringA(kSystemSection, "Empty", ""));
  ASSERT_TRUE(WriteProfileStringA(kSystemSection, "Text", "value"));
  const standin::Object ini = NewIni(path);

  struct DefaultCase {
    const char* what;
    const char* key;
    std::string defaultBytes;  // empty: nil default
    uint32_t defaultEncoding;
    Expected expected;
  };
  // A missing key and an empty value take different ways. For a missing key Windows copies the
  // default into the buffer, and the result is a new string with those bytes, tagged Latin 1 even
  // when the default was UTF-8. For an empty value Windows returns no characters, and the caller's
  // own handle comes back. Without a default, both end in nil.
  const std::vector<DefaultCase> cases = {
      {"missing key, default", "Missing", "fallback", standin::EncodingUTF8,
       Expected::Latin1("fallback")},
      {"missing key, default's bytes kept", "Missing", "\xC3\xA9t\xC3\xA9", standin::EncodingUTF8,
       Expected::Latin1("\xC3\xA9t\xC3\xA9")},
      {"empty value, default", "Empty", "fallback", standin::EncodingUTF8, Expected::Default()},
      {"missing key, no default", "Missing", "", 0, Expected::Nil()},
      {"empty value, no default", "Empty", "", 0, Expected::Nil()},
      {"value, default", "Text", "fallback", standin::EncodingUTF8, Expected::Latin1("value")},
  };
  struct Lookup {
    const char* method;
    const char* section;
  };
  for (const Lookup lookup :
       {Lookup{"GetProfileString", kSystemSection}, Lookup{"GetPrivateProfileString", "Section"}}) {
    for (const DefaultCase& c : cases) {
      SCOPED_TRACE(lookup.method);
      // Made anew for each case, so its count starts at one reference. Left null when the case has
      // no default, which passes a nil string.
      standin::String callerDefault;
      if (!c.defaultBytes.empty()) {
        callerDefault = host.MakeString(c.defaultBytes, c.defaultEncoding);
      }
      CheckCall(ini,
                {c.what,
                 lookup.method,
                 {Arg::Text(lookup.section), Arg::Text(c.key), Arg::Str(callerDefault)},
                 c.expected},
                callerDefault.Get());
      // CheckCall has released its result by now, so the count must have dropped from 2 to 1. A
      // higher count would mean that the method had kept a reference of its own.
      if (callerDefault) {
        EXPECT_EQ(host.RefCount(callerDefault.Get()), 1) << c.what << ": not kept";
      }
    }
  }
}

TEST_F(WindowsIniTest, SectionsRoundTripWithAZeroByteAfterEachEntry) {
  const std::string path = FilePath("sections.ini");
  const standin::Object ini = NewIni(path);
  // The length is given because of the zero bytes inside: 4 for "a=1", 6 for "b=two" and 3 for
  // "c=", each with its zero, make 13. Without it the string would end after "a=1".
  const std::string entries("a=1\0b=two\0c=\0", 13);
  const standin::Value written =
      host.Call(ini, "WritePrivateProfileSection", {Arg::Text("Section"), Arg::Text(entries)});
  ASSERT_TRUE(written.ok && written.boolean);
  // Each zero byte has become a line end. The entry with an empty value is kept as "c=", so it
  // also survives the way back through the section read.
  EXPECT_EQ(ReadFileBytes(path), "[Section]\r\na=1\r\nb=two\r\nc=\r\n");
  CheckCall(ini, {"whole section",
                  "GetPrivateProfileSection",
                  {Arg::Text("Section")},
                  Expected::Latin1(entries)});
  CheckCall(ini,
            {"missing section", "GetPrivateProfileSection", {Arg::Text("Other")}, Expected::Nil()});
  CheckCall(ini, {"an entry",
                  "GetPrivateProfileString",
                  {Arg::Text("Section"), Arg::Text("b")},
                  Expected::Latin1("two")});
}

TEST_F(WindowsIniTest, RecordsRoundTripInWindowsFormat) {
  const std::string path = FilePath("records.ini");
  const standin::Object ini = NewIni(path);
  // The length of 7 keeps the bytes from the zero on, which would otherwise end the string after
  // five. The values include 0x00 and 0xFF, so a text conversion on the way would show.
  const std::string record("\x01\x02\x03\xAB\xFF\x00\x7F", 7);
  const standin::MemoryBlock block = host.NewMemoryBlock(record);
  const standin::Value written =
      host.Call(ini, "WritePrivateProfileStruct",
                {Arg::Text("Section"), Arg::Text("Record"), Arg::Block(block), Arg::Int(7)});
  ASSERT_TRUE(written.ok && written.boolean);
  // The bytes in hex, then their sum modulo 256: Windows' own check on reading.
  EXPECT_EQ(ReadFileBytes(path), "[Section]\r\nRecord=010203ABFF007F2F\r\n");

  const standin::Value read = host.Call(ini, "GetPrivateProfileStruct",
                                        {Arg::Text("Section"), Arg::Text("Record"), Arg::Int(7)});
  ASSERT_TRUE(read.ok);
  ASSERT_FALSE(read.block.IsNil());
  EXPECT_EQ(read.block.Size(), 7);
  EXPECT_EQ(read.block.Bytes(), record);

  // The size asked for must be the size stored. Seven bytes and their sum take 16 hex digits,
  // while a read of 6 expects 14, so Windows refuses it and the result is nil rather than a
  // shortened record.
  const std::vector<CallCase> misses = {
      {"another size",
       "GetPrivateProfileStruct",
       {Arg::Text("Section"), Arg::Text("Record"), Arg::Int(6)},
       Expected::Nil()},
      {"missing key",
       "GetPrivateProfileStruct",
       {Arg::Text("Section"), Arg::Text("Missing"), Arg::Int(7)},
       Expected::Nil()},
  };
  for (const CallCase& c : misses) {
    CheckCall(ini, c);
  }
}

// A size past the memory block: refused by the host's size query when it offers one, else only
// when the bytes are not all readable memory.
TEST_F(WindowsIniTest, RecordWriteNeverReadsPastWhatItMay) {
  struct SizeCase {
    const char* what;
    bool hostTellsSize;
    int32_t size;
    bool written;
  };
  constexpr int32_t kBlockSize = 16;
  // Stands for the size that reaches one byte past the readable memory after the block.
  constexpr int32_t kOnePastReadable = -1;
  // With the size query the limit is exact: 16 is written and 17 is refused. Without it only
  // readability can be checked, so 24 bytes from a block of 16 are accepted as long as the memory
  // behind it is readable.
  const std::vector<SizeCase> cases = {
      {"size query, whole block", true, kBlockSize, true},
      {"size query, part of the block", true, 3, true},
      {"size query, one byte past", true, kBlockSize + 1, false},
      {"size query, far past", true, 0x7FFFFFFF, false},
      {"no size query, whole block", false, kBlockSize, true},
      {"no size query, past the block in readable memory", false, kBlockSize + 8, true},
      {"no size query, one byte past readable memory", false, kOnePastReadable, false},
      {"no size query, far past readable memory", false, 0x7FFFFFFF, false},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case reloads with the host function present or absent. The callback repeats the data
    // size that SetUp declared, because it prepares the host for the new load.
    Reload([&](standin::Host& h) {
      h.ExpectDataSize(kClassName, windows_ini_cases::kDeclaredDataSize);
      if (!c.hostTellsSize) {
        h.MakeAbsent("REALGetMemoryBlockSize");
      }
    });
    // A file name of its own for each case, so that FileExists below cannot see a file written by
    // an earlier one.
    const std::string path = FilePath(std::string(c.what) + ".ini");
    {
      // The instance and the block live in an inner scope, because they must be released before
      // ExpectClean looks at the host.
      const standin::Object ini = NewIni(path);
      const standin::MemoryBlock block = host.NewMemoryBlock(kBlockSize);
      // The length of the readable stretch depends on where the block was placed, so this size can
      // only be worked out here. One more than the readable count is the smallest size that
      // touches an unreadable byte.
      const int32_t size = c.size == kOnePastReadable ? ReadableBytesFrom(block.Ptr()) + 1 : c.size;
      const standin::Value written =
          host.Call(ini, "WritePrivateProfileStruct",
                    {Arg::Text("Section"), Arg::Text("Record"), Arg::Block(block), Arg::Int(size)});
      ASSERT_TRUE(written.ok) << written.error;
      EXPECT_EQ(written.boolean, c.written);
      // A refused write must not reach Windows, which would have created the file.
      EXPECT_EQ(FileExists(path), c.written);
    }
    // Where the host offers the query it must have been used, so a correct result reached by the
    // readability check alone does not pass.
    EXPECT_EQ(host.Calls("REALGetMemoryBlockSize") > 0, c.hostTellsSize);
    standin::ExpectClean(host);
  }
}

// Missing arguments, a missing Filename and sizes of zero or less: the fallback, and no file
// created or changed.
TEST_F(WindowsIniTest, PreconditionsGiveTheFallback) {
  const std::string path = FilePath("untouched.ini");
  ASSERT_TRUE(WritePrivateProfileStringA("S", "K", "V", path.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("S", "N", "12", path.c_str()));
  // Taken before any call to compare with at the end. A nil that reached Windows could do damage:
  // a null key deletes the whole section, and a null value deletes the key.
  const std::string before = ReadFileBytes(path);
  const standin::String fallback = host.MakeString("fallback");
  const standin::MemoryBlock block = host.NewMemoryBlock(4);
  const Arg nil = Arg::NilString();
  const Arg text = Arg::Text("S");
  const Arg key = Arg::Text("K");
  const Arg def = Arg::Str(fallback);

  // Each needs a Filename too: without one all of them give their fallback.
  const std::vector<CallCase> fileCases = {
      {"int, no section",
       "GetPrivateProfileInt",
       {nil, Arg::Text("N"), Arg::Int(9)},
       Expected::Int(9)},
      {"int, no key", "GetPrivateProfileInt", {text, nil, Arg::Int(9)}, Expected::Int(9)},
      {"int without default, no section",
       "GetPrivateProfileInt",
       {nil, Arg::Text("N")},
       Expected::Int(0)},
      {"string with default, no section",
       "GetPrivateProfileString",
       {nil, key, def},
       Expected::Default()},
      {"string with default, no key",
       "GetPrivateProfileString",
       {text, nil, def},
       Expected::Default()},
      {"string with nil default, no key",
       "GetPrivateProfileString",
       {text, nil, nil},
       Expected::Nil()},
      {"string, no section", "GetPrivateProfileString", {nil, key}, Expected::Nil()},
      {"string, no key", "GetPrivateProfileString", {text, nil}, Expected::Nil()},
      {"section, no name", "GetPrivateProfileSection", {nil}, Expected::Nil()},
      {"record read, no section",
       "GetPrivateProfileStruct",
       {nil, key, Arg::Int(4)},
       Expected::Nil()},
      {"record read, no key", "GetPrivateProfileStruct", {text, nil, Arg::Int(4)}, Expected::Nil()},
      {"record read, size 0", "GetPrivateProfileStruct", {text, key, Arg::Int(0)}, Expected::Nil()},
      {"record read, size -4",
       "GetPrivateProfileStruct",
       {text, key, Arg::Int(-4)},
       Expected::Nil()},
      {"string write, no section",
       "WritePrivateProfileString",
       {nil, key, Arg::Text("x")},
       Expected::Bool(false)},
      {"string write, no key",
       "WritePrivateProfileString",
       {text, nil, Arg::Text("x")},
       Expected::Bool(false)},
      {"string write, no value",
       "WritePrivateProfileString",
       {text, key, nil},
       Expected::Bool(false)},
      {"section write, no name",
       "WritePrivateProfileSection",
       {nil, Arg::Text("a=1")},
       Expected::Bool(false)},
      {"section write, no value", "WritePrivateProfileSection", {text, nil}, Expected::Bool(false)},
      {"record write, no section",
       "WritePrivateProfileStruct",
       {nil, key, Arg::Block(block), Arg::Int(4)},
       Expected::Bool(false)},
      {"record write, no key",
       "WritePrivateProfileStruct",
       {text, nil, Arg::Block(block), Arg::Int(4)},
       Expected::Bool(false)},
      {"record write, no block",
       "WritePrivateProfileStruct",
       {text, key, Arg::NilBlock(), Arg::Int(4)},
       Expected::Bool(false)},
      {"record write, size 0",
       "WritePrivateProfileStruct",
       {text, key, Arg::Block(block), Arg::Int(0)},
       Expected::Bool(false)},
      {"record write, size -1",
       "WritePrivateProfileStruct",
       {text, key, Arg::Block(block), Arg::Int(-1)},
       Expected::Bool(false)},
  };
  // With Filename nil even complete arguments give the fallback.
  const std::vector<CallCase> noFileCases = {
      {"int", "GetPrivateProfileInt", {text, Arg::Text("N"), Arg::Int(9)}, Expected::Int(9)},
      {"int without default", "GetPrivateProfileInt", {text, Arg::Text("N")}, Expected::Int(0)},
      {"string with default", "GetPrivateProfileString", {text, key, def}, Expected::Default()},
      {"string", "GetPrivateProfileString", {text, key}, Expected::Nil()},
      {"section", "GetPrivateProfileSection", {text}, Expected::Nil()},
      {"record read", "GetPrivateProfileStruct", {text, key, Arg::Int(4)}, Expected::Nil()},
      {"string write",
       "WritePrivateProfileString",
       {text, key, Arg::Text("x")},
       Expected::Bool(false)},
      {"section write",
       "WritePrivateProfileSection",
       {text, Arg::Text("a=1")},
       Expected::Bool(false)},
      {"record write",
       "WritePrivateProfileStruct",
       {text, key, Arg::Block(block), Arg::Int(4)},
       Expected::Bool(false)},
  };
  // These methods take no file, so only a nil section or key can stop them early.
  const std::vector<CallCase> systemCases = {
      {"system int, no section", "GetProfileInt", {nil, key, Arg::Int(5)}, Expected::Int(5)},
      {"system int, no key", "GetProfileInt", {text, nil, Arg::Int(5)}, Expected::Int(5)},
      {"system int without default", "GetProfileInt", {nil, key}, Expected::Int(0)},
      {"system string with default", "GetProfileString", {nil, key, def}, Expected::Default()},
      {"system string with default, no key",
       "GetProfileString",
       {text, nil, def},
       Expected::Default()},
      {"system string", "GetProfileString", {text, nil}, Expected::Nil()},
      {"system section", "GetProfileSection", {nil}, Expected::Nil()},
  };

  const standin::Object withFile = NewIni(path);
  const standin::Object withoutFile = NewIni();
  for (const CallCase& c : fileCases) {
    // Reset for each case, so the count below covers exactly the two calls, with and without a
    // Filename.
    host.ResetCounts();
    CheckCall(withFile, c, fallback.Get(), true);
    CheckCall(withoutFile, c, fallback.Get(), true);
    EXPECT_EQ(host.Calls("REALBuildString"), 0) << c.what << ": no copy, no result";
  }
  for (const CallCase& c : noFileCases) {
    CheckCall(withoutFile, c, fallback.Get(), true);
  }
  for (const CallCase& c : systemCases) {
    CheckCall(withFile, c, fallback.Get(), true);
  }
  EXPECT_EQ(ReadFileBytes(path), before);
  // Counts the folder's entries: the one file prepared above must still be alone. The
  // default-constructed iterator is the end of the range.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                          std::filesystem::directory_iterator()),
            1)
      << "no other file created";
  char section[64] = {};
  EXPECT_EQ(GetProfileSectionA("S", section, sizeof section), 0u) << "system profile unchanged";
}

// BufferSize is read at every call; a value that does not fit comes back as Windows cut it.
TEST_F(WindowsIniTest, BufferSizeTakesEffectAtTheNextCall) {
  const std::string path = FilePath("buffer.ini");
  ASSERT_TRUE(WritePrivateProfileStringA("S", "K", "abcdefghij", path.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("S", "L", "klmnop", path.c_str()));
  const standin::Object ini = NewIni(path);
  const standin::String fallback = host.MakeString("fallback");

  // What Windows itself places in a buffer of that size.
  const auto windowsCut = [&](int32_t size, bool section) {
    std::string buffer(static_cast<size_t>(size) + 2, '\0');
    const DWORD count =
        section ? GetPrivateProfileSectionA("S", buffer.data(), size, path.c_str())
                : GetPrivateProfileStringA("S", "K", "", buffer.data(), size, path.c_str());
    return buffer.substr(0, count);
  };

  struct SizeCase {
    int32_t bufferSize;
    std::vector<CallCase> calls;
  };
  const Arg s = Arg::Text("S");
  const Arg k = Arg::Text("K");
  const Arg def = Arg::Str(fallback);
  // One byte of the buffer goes to the terminating zero: 11 is just enough for the ten letters, 6
  // leaves "fallb" of the default, and 2 leaves "a". With 1 no character fits, which counts as an
  // empty value and gives nil or the caller's default. Zero, negative and unobtainable sizes end
  // the same way. The closing 32000 shows that the failed sizes leave no lasting effect on the
  // instance.
  const std::vector<SizeCase> sizes = {
      {32000,
       {{"full value", "GetPrivateProfileString", {s, k}, Expected::Latin1("abcdefghij")},
        {"full section",
         "GetPrivateProfileSection",
         {s},
         Expected::Latin1(std::string("K=abcdefghij\0L=klmnop\0", 22))}}},
      {6,
       {{"cut value", "GetPrivateProfileString", {s, k}, Expected::Latin1(windowsCut(6, false))},
        {"cut value, default",
         "GetPrivateProfileString",
         {s, k, def},
         Expected::Latin1(windowsCut(6, false))},
        {"cut default",
         "GetPrivateProfileString",
         {s, Arg::Text("Missing"), def},
         Expected::Latin1("fallb")},
        {"cut section", "GetPrivateProfileSection", {s}, Expected::Latin1(windowsCut(6, true))}}},
      {11,
       {{"value just fits", "GetPrivateProfileString", {s, k}, Expected::Latin1("abcdefghij")}}},
      {2, {{"one byte", "GetPrivateProfileString", {s, k}, Expected::Latin1("a")}}},
      {1,
       {{"room for the zero byte only", "GetPrivateProfileString", {s, k}, Expected::Nil()},
        {"room for the zero byte only, default",
         "GetPrivateProfileString",
         {s, k, def},
         Expected::Default()}}},
      {0,
       {{"no room", "GetPrivateProfileString", {s, k}, Expected::Nil()},
        {"no room for a section", "GetPrivateProfileSection", {s}, Expected::Nil()}}},
      {-1,
       {{"negative", "GetPrivateProfileString", {s, k}, Expected::Nil()},
        {"negative, default", "GetPrivateProfileString", {s, k, def}, Expected::Default()},
        {"negative, section", "GetPrivateProfileSection", {s}, Expected::Nil()},
        {"negative, system", "GetProfileString", {s, k}, Expected::Nil()},
        {"negative, system default", "GetProfileString", {s, k, def}, Expected::Default()},
        {"negative, system section", "GetProfileSection", {s}, Expected::Nil()}}},
      {0x7FFFFFFF,
       {{"more than the allocator gives", "GetPrivateProfileString", {s, k}, Expected::Nil()},
        {"more than the allocator gives, default",
         "GetPrivateProfileString",
         {s, k, def},
         Expected::Default()},
        {"more than the allocator gives, section",
         "GetPrivateProfileSection",
         {s},
         Expected::Nil()}}},
      {32000,
       {{"back to full", "GetPrivateProfileString", {s, k}, Expected::Latin1("abcdefghij")}}},
  };
  for (const SizeCase& size : sizes) {
    SCOPED_TRACE(size.bufferSize);
    // All sizes are set on the same instance, since the point is that a change acts on an object
    // already in use.
    ASSERT_TRUE(host.SetProperty(ini, "BufferSize", Arg::Int(size.bufferSize)));
    for (const CallCase& c : size.calls) {
      host.ResetCounts();
      CheckCall(ini, c, fallback.Get());
      // Checked for nil results only, because a lookup with a default may build a copy of that
      // default before it knows the outcome.
      if (c.expected.kind == Expected::Kind::Nil) {
        EXPECT_EQ(host.Calls("REALBuildString"), 0) << c.what << ": nothing to build";
      }
    }
  }
}

TEST_F(WindowsIniTest, FilenameTakesEffectAtTheNextCall) {
  const std::string first = FilePath("first.ini");
  const std::string second = FilePath("second.ini");
  ASSERT_TRUE(WritePrivateProfileStringA("S", "K", "one", first.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("S", "K", "two", second.c_str()));
  const standin::Object ini = NewIni(first);
  const CallCase lookup = {
      "", "GetPrivateProfileString", {Arg::Text("S"), Arg::Text("K")}, Expected::Nil()};
  struct Step {
    std::string filename;  // empty: nil
    Expected expected;
  };
  // The same instance moves from one file to the other, to nil and back. The nil step must not go
  // on reading the file named before it.
  for (const Step& step :
       {Step{first, Expected::Latin1("one")}, Step{second, Expected::Latin1("two")},
        Step{"", Expected::Nil()}, Step{first, Expected::Latin1("one")}}) {
    ASSERT_TRUE(host.SetProperty(
        ini, "Filename", step.filename.empty() ? Arg::NilString() : Arg::Text(step.filename)));
    CallCase c = lookup;
    c.what = "Filename " + step.filename;
    c.expected = step.expected;
    CheckCall(ini, c);
  }
}

// A Windows call that succeeded but whose result the host cannot build: the fallback, with the
// default's copy and every buffer released.
TEST_F(WindowsIniTest, FailedResultAfterASuccessfulLookupGivesTheFallback) {
  const std::string path = FilePath("failing.ini");
  ASSERT_TRUE(WritePrivateProfileStringA("S", "K", "value", path.c_str()));
  // The cast is needed because the Windows function takes a non-const pointer, although it only
  // reads the four bytes.
  ASSERT_TRUE(WritePrivateProfileStructA("S", "R", const_cast<char*>("abcd"), 4, path.c_str()));
  ASSERT_TRUE(WriteProfileStringA(kSystemSection, "K", "value"));
  const standin::Object ini = NewIni(path);
  const standin::String fallback = host.MakeString("fallback");
  const Arg s = Arg::Text("S");
  const Arg k = Arg::Text("K");
  const Arg system = Arg::Text(kSystemSection);
  const Arg def = Arg::Str(fallback);

  // `failFrom` is the number of the call from which the named host function fails: 1 fails at
  // once, 2 lets one call through first.
  struct FaultCase {
    const char* hostFunction;
    int failFrom;
    CallCase call;
  };
  // The stored values are valid, so Windows succeeds in every lookup and the fallback can only
  // come from the injected failure. The two record cases fail at different points: with no block
  // at all, and with a block that exists but gives no pointer to its bytes.
  const std::vector<FaultCase> cases = {
      {"REALBuildString", 1, {"string", "GetPrivateProfileString", {s, k}, Expected::Nil()}},
      {"REALBuildString", 1, {"section", "GetPrivateProfileSection", {s}, Expected::Nil()}},
      {"REALBuildString", 1, {"system string", "GetProfileString", {system, k}, Expected::Nil()}},
      {"REALBuildString", 1, {"system section", "GetProfileSection", {system}, Expected::Nil()}},
      // The default's copy is built first, then the result.
      {"REALBuildString",
       2,
       {"string with default", "GetPrivateProfileString", {s, k, def}, Expected::Default()}},
      {"REALBuildString",
       2,
       {"system string with default", "GetProfileString", {system, k, def}, Expected::Default()}},
      {"REALBuildString",
       1,
       {"string with default, no copy either",
        "GetPrivateProfileString",
        {s, k, def},
        Expected::Default()}},
      {"newMemoryBlock",
       1,
       {"record", "GetPrivateProfileStruct", {s, Arg::Text("R"), Arg::Int(4)}, Expected::Nil()}},
      {"memoryBlockGetPtr",
       1,
       {"record without its bytes",
        "GetPrivateProfileStruct",
        {s, Arg::Text("R"), Arg::Int(4)},
        Expected::Nil()}},
  };
  for (const FaultCase& c : cases) {
    host.FailFrom(c.hostFunction, c.failFrom);
    CheckCall(ini, c.call, fallback.Get());
    // Cleared before the counts are checked and before the next case, which may fail a different
    // function.
    host.ClearFaults();
    // A third live string would be the default's copy or a result that was not released. CheckCall
    // has already dropped the result it received.
    EXPECT_EQ(host.LiveStrings(), 2) << c.call.what << ": Filename and the caller's default only";
    // Matters most for the record without its bytes, where the block was created and must be
    // released although it is not returned. It is checked before the test makes a block of its
    // own.
    EXPECT_EQ(host.LiveMemoryBlocks(), 0) << c.call.what;
  }

  // A record write whose block gives no bytes writes nothing.
  const standin::MemoryBlock block = host.NewMemoryBlock(4);
  // Set after the block is created, so the failure hits the write's request for the bytes.
  host.FailFrom("memoryBlockGetPtr", 1);
  CheckCall(ini, {"record write without bytes",
                  "WritePrivateProfileStruct",
                  {s, Arg::Text("W"), Arg::Block(block), Arg::Int(4)},
                  Expected::Bool(false)});
  host.ClearFaults();
  char written[16] = {};
  // Zero characters with an empty default means that the key holds nothing, so no partial record
  // was left behind.
  EXPECT_EQ(GetPrivateProfileStringA("S", "W", "", written, sizeof written, path.c_str()), 0u);
}

}  // namespace
