// The host tool run as a user runs it, a child process per call: bad input, the faults check
// must catch (one fixture DLL per fault), describe's two formats, and every plugin of the
// project checked, demonstrated and compared with its committed reference page.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// Reads what is in the pipe now; false once the writing side is gone and nothing is left.
bool Drain(HANDLE pipe, std::string& into) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      return false;
    }
    if (available == 0) {
      return true;
    }
    char buffer[4096];
    DWORD read = 0;
    if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr)) {
      return false;
    }
    into.append(buffer, read);
  }
}

ToolRun RunTool(const std::vector<std::string>& args) {
  ToolRun run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    ADD_FAILURE() << "no pipes";
    return run;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  std::string commandLine = "\"" + Tool() + "\"";
  for (const std::string& arg : args) {
    commandLine += " \"" + arg + "\"";
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    ADD_FAILURE() << "cannot start " << commandLine;
  } else {
    // The process's end, not the pipes' closing, ends the wait: a Wine service the tool
    // started may hold the pipes open.
    const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
    for (;;) {
      Drain(outRead, run.out);
      Drain(errRead, run.err);
      if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) {
        Drain(outRead, run.out);
        Drain(errRead, run.err);
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        run.status = static_cast<int>(status);
        break;
      }
      if (GetTickCount64() > deadline) {
        run.timedOut = true;
        TerminateProcess(process.hProcess, 99);
        ADD_FAILURE() << commandLine << " did not end within " << kTimeoutMs / 1000 << " s";
        break;
      }
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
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

TEST(HostToolBadInput, OneLineErrorAndStatusTwoForEveryCommand) {
  const ScratchFile text("notes.dll", "These are notes, not a program.\n");
  const ScratchFile sixtyFour("x64.dll", SixtyFourBitDllHeaders());
  const BadInput kCases[] = {
      {"missing file", "Z:/no-such-folder/libZRKMissing.dll", "no such file"},
      {"text file", text.Path(), "not a DLL"},
      {"a program, not a DLL", Tool(), "not a DLL (a Windows program)"},
      {"64-bit DLL", sixtyFour.Path(), "a 64-bit DLL (x64)"},
      {"no REALPluginMain", Fixture("no_entry"), "without a REALPluginMain export"},
      {"crash in REALPluginMain", Fixture("crash_in_entry"),
       "crashed inside REALPluginMain: exception 0xC0000005 (access violation) at "
       "fixture_crash_in_entry.dll+0x"},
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

TEST(HostToolBadInput, UsageErrorsGiveStatusTwo) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"describe"},
                                             {"frobnicate", Fixture("clean")},
                                             {"check", "--markdown", "x.dll"},
                                             {"demo", Fixture("clean"), Fixture("clean")}}) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("usage: hosttool"), std::string::npos);
  }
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

// --- The project's plugins ---------------------------------------------------------------------

const char* const kProjectPlugins[] = {
    "libZRKWindowsINI", "libZRKEthernet",           "libZRKWinException",
    "libZRKCPUID",      "libZRKWindowsTaskbarList", "libZRKPluginVersion",
};

class HostToolProjectPlugin : public ::testing::TestWithParam<const char*> {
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

TEST_P(HostToolProjectPlugin, DemoRunsToTheEnd) {
  const ToolRun run = RunTool({"demo", Dll()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "demo " + Name() + ": ok");
}

// The page is the tool's Markdown for the current build followed by the hand-written part.
TEST_P(HostToolProjectPlugin, ReferencePageMatchesTheBuild) {
  const std::string reference = Env("ZRK_SOURCE") + "/docs/reference/";
  const std::string handWritten = reference + "usage/" + GetParam() + ".md";
  const std::string page = reference + GetParam() + ".md";
  ASSERT_TRUE(FileExists(handWritten)) << handWritten;
  ASSERT_TRUE(FileExists(page)) << page;
  const ToolRun run = RunTool({"describe", "--markdown", Dll()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFileText(page) == run.out + "\n" + ReadFileText(handWritten))
      << "docs/reference/" << GetParam()
      << ".md differs from what the build describes; run tools/hosttool/update-reference.sh";
}

INSTANTIATE_TEST_SUITE_P(Plugins, HostToolProjectPlugin, ::testing::ValuesIn(kProjectPlugins),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
