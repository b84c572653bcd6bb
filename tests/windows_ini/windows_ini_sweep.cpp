// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// WindowsIniZRK under every host fault, with hostile BufferSize and Filename values, and with
// hostile arguments to every method, on INI files in a folder of the test's own.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin/sweep.h"
#include "windows_ini_cases.h"

namespace {

using standin::Arg;
using windows_ini_cases::kClass;
using windows_ini_cases::MethodCase;
using windows_ini_cases::NilGives;
// A section no system profile has: the profile rows give what Windows gives for nothing.
constexpr const char* kMissingSection = "ZRKRobustnessNoSuchSection";
const std::string kRecord("\x01\x02\x00\x04", 4);

// A folder of the test's own with an INI file of known content.
class IniFolder {
 public:
  IniFolder() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    static int number = 0;
    folder_ = std::string(temp) + "zrk_robustness_ini_" + std::to_string(GetCurrentProcessId()) +
              "_" + std::to_string(++number);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directory(folder_);
    const std::string file = File();
    WritePrivateProfileStringA("S", "K", "abc", file.c_str());
    WritePrivateProfileStringA("S", "E", "", file.c_str());
    WritePrivateProfileStringA("S", "N", "42", file.c_str());
    WritePrivateProfileStructA("R", "Rec", const_cast<char*>(kRecord.data()),
                               static_cast<UINT>(kRecord.size()), file.c_str());
    // The section the cases' writes go to, there from the start: every run finds the same file.
    WritePrivateProfileStringA("Hostile", "K", "v", file.c_str());
  }
  IniFolder(const IniFolder&) = delete;
  IniFolder& operator=(const IniFolder&) = delete;
  ~IniFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  const std::string& Folder() const { return folder_; }
  std::string File() const { return folder_ + "\\test.ini"; }

 private:
  std::string folder_;
};

class WindowsIniSweep : public standin::sweep::SweepTest {
 protected:
  WindowsIniSweep()
      : SweepTest("libZRKWindowsINI", {{kClass, windows_ini_cases::kDeclaredDataSize}}) {}

  IniFolder folder_;
};

// What a call gives when a string argument it needs is nil; `callers`: the outcome of the
// caller's own default handed back.
standin::sweep::Outcome NilOutcome(windows_ini_cases::NilGives gives,
                                   const standin::sweep::Outcome& callers) {
  switch (gives) {
    case NilGives::Zero:
      return standin::sweep::Integer(0);
    case NilGives::TheDefault7:
      return standin::sweep::Integer(7);
    case NilGives::TheCallersDefault:
      return callers;
    case NilGives::Nil:
      break;
    case NilGives::False:
      return standin::sweep::Boolean(false);
  }
  return standin::sweep::Nil();
}

// What a call may give once a host function fails: a text, block or success it could not make
// gives what a nil argument gives; a number reads the same whatever the host does.
std::vector<standin::sweep::Outcome> FaultFallbacks(const MethodCase& c,
                                                    const standin::sweep::Outcome& callers) {
  if (c.nilGives == NilGives::Zero || c.nilGives == NilGives::TheDefault7) {
    return {};
  }
  return {NilOutcome(c.nilGives, callers)};
}

const standin::sweep::Outcome kCallersString{"the caller's string", "the caller's string"};

// Every case of the table, then the lookups the table's sound calls do not reach (a missing key,
// an empty value, a number), each under every host fault.
TEST_F(WindowsIniSweep, EveryHostFault) {
  const std::string file = folder_.File();
  Sweep([&](standin::sweep::FaultRun& run) {
    standin::Host& host = run.host();
    const standin::Object ini = run.New(kClass);
    if (!ini) {
      return;
    }
    ASSERT_TRUE(host.SetProperty(ini, "Filename", Arg::Text(file)));
    const standin::String defaultText = host.MakeString("dflt", standin::EncodingWindowsLatin1);
    const Arg def = Arg::Str(defaultText);
    const standin::MemoryBlock record = host.NewMemoryBlock(kRecord);
    const auto step = [&](const std::string& name, const char* method, const std::vector<Arg>& args,
                          const std::vector<standin::sweep::Outcome>& fallbacks) {
      run.Step(
          name, [&] { return standin::sweep::Of(host.Call(ini, method, args), defaultText.Get()); },
          fallbacks);
    };
    for (const MethodCase& c : windows_ini_cases::MethodCases(def, Arg::Block(record))) {
      step(c.declaration, c.method, c.sound, FaultFallbacks(c, kCallersString));
    }
    const Arg missing = Arg::Text(kMissingSection);
    step("system string of a missing section, default", "GetProfileString",
         {missing, Arg::Text("K"), def}, {kCallersString});
    step("missing key, default", "GetPrivateProfileString",
         {Arg::Text("S"), Arg::Text("Missing"), def}, {kCallersString});
    step("empty value, default", "GetPrivateProfileString", {Arg::Text("S"), Arg::Text("E"), def},
         {kCallersString});
    step("int of a number", "GetPrivateProfileInt", {Arg::Text("S"), Arg::Text("N")}, {});
  });
}

TEST_F(WindowsIniSweep, EveryMethodRowHasACase) {
  standin::sweep::ExpectACasePerMethodRow(host, windows_ini_cases::MethodCases());
}

// Whatever the program writes into BufferSize and Filename, every method of the case table
// returns, reads and writes only its own memory (the heap check after the test sees the rest),
// never gives more than the buffer holds, and gives its fallback where nothing can be looked up.
TEST_F(WindowsIniSweep, HostileBufferSizeAndFilename) {
  const standin::String defaultText = host.MakeString("dflt", standin::EncodingWindowsLatin1);
  const Arg def = Arg::Str(defaultText);
  const standin::MemoryBlock record = host.NewMemoryBlock(kRecord);
  std::vector<MethodCase> cases = windows_ini_cases::MethodCases(def, Arg::Block(record));
  // A key the file lacks, beside the table's key that it has.
  for (const MethodCase& c : windows_ini_cases::MethodCases(def)) {
    if (c.profile == windows_ini_cases::Profile::File &&
        c.nilGives == NilGives::TheCallersDefault) {
      cases.push_back(c);
      cases.back().sound[1] = Arg::Text("Missing");
    }
  }

  std::vector<int32_t> bufferSizes = standin::sweep::HostileIntegers();
  bufferSizes.insert(bufferSizes.end(), {2, 3, 5, 0x00100000});
  // File names in the test's folder only, so that nothing lands in the system's folders.
  struct Name {
    const char* what;
    std::optional<std::string> path;
    bool writable;
  };
  const std::string file = folder_.File();
  const std::vector<Name> names = {
      {"nil", std::nullopt, false},
      {"empty", std::string(), false},
      {"the file", file, true},
      {"zero byte inside", file + std::string("\0other", 6), true},
      {"high bytes", folder_.Folder() + "\\\xFF\xFE\x80.ini", true},
      {"100000 bytes", folder_.Folder() + "\\" + std::string(100000, 'x'), true},
      {"missing folder", folder_.Folder() + "\\missing\\test.ini", true},
  };

  for (const int32_t bufferSize : bufferSizes) {
    for (const Name& name : names) {
      SCOPED_TRACE("BufferSize " + std::to_string(bufferSize) + ", Filename " + name.what);
      const standin::Object ini = host.New(kClass);
      ASSERT_TRUE(ini);
      ASSERT_TRUE(host.SetProperty(ini, "BufferSize", Arg::Int(bufferSize)));
      ASSERT_TRUE(
          host.SetProperty(ini, "Filename", name.path ? Arg::Text(*name.path) : Arg::NilString()));
      // Sizes the allocator cannot give, and sizes without room for a text, give no text.
      const bool noBuffer = bufferSize <= 1 || bufferSize == std::numeric_limits<int32_t>::max();
      for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.declaration);
        // Writes only where a file may land: in the test's folder.
        if (c.writes && name.path && !name.writable) {
          continue;
        }
        const standin::Value result = host.Call(ini, c.method, c.sound);
        ASSERT_TRUE(result.ok) << result.error;
        const bool usesFile = c.profile == windows_ini_cases::Profile::File;
        if (c.writes) {
          // Only the file's own name surely works; no name never does.
          if (!name.path || *name.path == file) {
            EXPECT_EQ(result.boolean, name.path.has_value());
          }
          continue;
        }
        if (result.type.kind == standin::TypeKind::String) {
          // Every text comes through the buffer.
          if ((usesFile && !name.path) || noBuffer) {
            EXPECT_EQ(result.string.Get(),
                      c.nilGives == NilGives::TheCallersDefault ? defaultText.Get() : nullptr);
          }
          if (result.string && result.string.Get() != defaultText.Get()) {
            EXPECT_LT(result.string.Bytes().size(), static_cast<uint32_t>(bufferSize))
                << "more than the buffer holds";
          }
        } else if (usesFile && !name.path) {
          EXPECT_EQ(standin::sweep::Of(result), NilOutcome(c.nilGives, kCallersString));
        }
      }
    }
  }
}

// The profile functions take texts of up to 32766 bytes; a longer one is refused as if missing,
// before Windows sees it.
TEST_F(WindowsIniSweep, TextsUpToTheProfileFunctionsLimit) {
  const standin::Object ini = host.New(kClass);
  ASSERT_TRUE(ini);
  ASSERT_TRUE(host.SetProperty(ini, "Filename", Arg::Text(folder_.File())));
  ASSERT_TRUE(host.SetProperty(ini, "BufferSize", Arg::Int(40000)));
  const Arg w = Arg::Text("Long");
  struct LengthCase {
    size_t length;
    const char* key;
    bool fits;
  };
  for (const LengthCase& c :
       {LengthCase{32766, "Fits", true}, LengthCase{32767, "TooLong", false}}) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'v');
    const bool fits = c.fits;
    const size_t length = c.length;
    const Arg key = Arg::Text(c.key);
    EXPECT_EQ(host.Call(ini, "WritePrivateProfileString", {w, key, Arg::Text(text)}).boolean, fits);
    EXPECT_EQ(host.Call(ini, "GetPrivateProfileString", {w, key}).string.Bytes().size(),
              fits ? length : 0u);
    EXPECT_EQ(
        host.Call(ini, "WritePrivateProfileString", {w, Arg::Text(text), Arg::Text("v")}).boolean,
        fits);
    EXPECT_EQ(host.Call(ini, "GetPrivateProfileInt", {Arg::Text(text), key, Arg::Int(7)}).integer,
              7);
  }
}

// Every method with each hostile string in each string parameter in turn (the others sound), and
// hostile sizes and memory blocks: a nil argument gives the fallback, nothing crashes.
TEST_F(WindowsIniSweep, HostileArguments) {
  const std::string file = folder_.File();
  const standin::Object ini = host.New(kClass);
  ASSERT_TRUE(ini);
  ASSERT_TRUE(host.SetProperty(ini, "Filename", Arg::Text(file)));
  const standin::MemoryBlock record = host.NewMemoryBlock(kRecord);
  const standin::String defaultText = host.MakeString("dflt", standin::EncodingWindowsLatin1);
  const Arg def = Arg::Str(defaultText);
  const standin::sweep::Outcome callers{"the caller's string", "the caller's string"};

  const std::vector<MethodCase> methods = windows_ini_cases::MethodCases(def, Arg::Block(record));
  for (const MethodCase& method : methods) {
    for (size_t position = 0; position < method.sound.size(); ++position) {
      if (method.sound[position].kind != standin::TypeKind::String) {
        continue;
      }
      for (const standin::sweep::HostileString& hostile : standin::sweep::HostileStrings()) {
        SCOPED_TRACE(std::string(method.method) + " argument " + std::to_string(position + 1) +
                     ": " + hostile.name);
        std::vector<Arg> args = method.sound;
        args[position] = standin::sweep::ArgOf(hostile);
        const standin::Value result = host.Call(ini, method.method, args);
        ASSERT_TRUE(result.ok) << result.error;
        // A nil default is no missing argument: the lookup runs with an empty default.
        const bool isDefault = position == 2 && method.sound.size() == 3 &&
                               method.sound[2].kind == standin::TypeKind::String;
        if (!hostile.bytes && !isDefault) {
          EXPECT_EQ(standin::sweep::Of(result, defaultText.Get()),
                    NilOutcome(method.nilGives, callers));
        }
      }
    }
  }

  // Sizes and blocks of the record methods; writes to the writing cases' own section.
  const Arg w = Arg::Text("Hostile");
  const standin::MemoryBlock shortBlock = host.NewMemoryBlock(std::string("\x07", 1));
  struct SizeCase {
    int32_t size;
    bool readable;  // a record of that size can be read back from the file
  };
  const std::vector<SizeCase> sizes = {{0, false},
                                       {-1, false},
                                       {1, false},
                                       {3, false},
                                       {4, true},
                                       {5, false},
                                       {std::numeric_limits<int32_t>::max(), false},
                                       {std::numeric_limits<int32_t>::min(), false},
                                       {64 * 1024 * 1024 + 1, false}};
  for (const SizeCase& size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size.size));
    const standin::Value read = host.Call(ini, "GetPrivateProfileStruct",
                                          {Arg::Text("R"), Arg::Text("Rec"), Arg::Int(size.size)});
    ASSERT_TRUE(read.ok) << read.error;
    if (size.readable) {
      EXPECT_EQ(read.block.Bytes(), kRecord);
    } else {
      EXPECT_FALSE(read.block);
    }
    for (const standin::MemoryBlock* block : {&record, &shortBlock}) {
      const standin::Value write =
          host.Call(ini, "WritePrivateProfileStruct",
                    {w, Arg::Text("Rec"), Arg::Block(*block), Arg::Int(size.size)});
      ASSERT_TRUE(write.ok) << write.error;
      // Never more than the block holds: the host here tells the block's size.
      if (size.size <= 0 || size.size > block->Size()) {
        EXPECT_FALSE(write.boolean);
      }
    }
  }
  EXPECT_FALSE(host.Call(ini, "WritePrivateProfileStruct",
                         {w, Arg::Text("Rec"), Arg::NilBlock(), Arg::Int(4)})
                   .boolean);
}

}  // namespace
