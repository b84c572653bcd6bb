// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// libZRKWindowsINI: values written to a temporary INI file and read back, then the file as
// Windows wrote it.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "demo.h"

namespace hosttool {
namespace {

using standin::Arg;

// A new empty file in the temporary folder, removed when the owner goes.
class TemporaryFile {
 public:
  // Leaves path_ empty when either Windows call fails, and callers test for that instead of
  // catching an exception.
  TemporaryFile() {
    char folder[MAX_PATH];
    char path[MAX_PATH];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small, so a
    // length of sizeof folder or more means folder holds no usable path. The 0 passed to
    // GetTempFileNameA makes Windows pick a unique name and create the file at once.
    if (length > 0 && length < sizeof folder && GetTempFileNameA(folder, "zrk", 0, path) != 0) {
      path_ = path;
    }
  }
  // A copy would hold the same path, and the first of the two destroyed would delete the file
  // under the other.
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) {
      DeleteFileA(path_.c_str());
    }
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Binary mode keeps the bytes as they are on disk, carriage returns included. A file that cannot
// be opened gives an empty string.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records a failure without ending the scenario, so later steps still run and print their results.
void Expect(Demo& demo, bool ok, const std::string& what) {
  if (!ok) {
    demo.Fail(what);
  }
}

}  // namespace

void DemoWindowsIni(Demo& demo) {
  TemporaryFile file;
  if (file.Path().empty()) {
    demo.Fail("no temporary file could be made");
    return;
  }
  standin::Host& host = demo.Host();
  standin::Object ini = demo.New("WindowsIniZRK");
  if (!ini) {
    return;
  }
  // Read before anything is set, so this line shows the values a new object starts with.
  demo.Say("new WindowsIniZRK: BufferSize " + std::to_string(demo.Get(ini, "BufferSize").integer) +
           ", Filename " + Quoted(demo.Get(ini, "Filename").string.Bytes()));
  const standin::String filename = host.MakeString(file.Path(), standin::EncodingWindowsLatin1);
  // The private profile calls below take no file argument; they work on the file this property
  // names, so it has to be set first.
  if (!demo.Set(ini, "Filename", Arg::Str(filename))) {
    return;
  }
  demo.Say("Filename = " + Quoted(file.Path()) + " (a new temporary file)");

  const std::string greeting = "Hello from the host tool";
  const bool wroteGreeting =
      demo.Call(ini, "WritePrivateProfileString",
                {Arg::Text("Demo"), Arg::Text("Greeting"), Arg::Text(greeting)})
          .boolean;
  const bool wroteCount = demo.Call(ini, "WritePrivateProfileString",
                                    {Arg::Text("Demo"), Arg::Text("Count"), Arg::Text("42")})
                              .boolean;
  demo.Say("WritePrivateProfileString(\"Demo\", \"Greeting\", " + Quoted(greeting) + ") -> " +
           (wroteGreeting ? "true" : "false"));
  demo.Say(std::string("WritePrivateProfileString(\"Demo\", \"Count\", \"42\") -> ") +
           (wroteCount ? "true" : "false"));
  // One check covers both writes; the two lines said above tell which of them failed.
  Expect(demo, wroteGreeting && wroteCount, "a write reported failure");

  const std::string readGreeting =
      demo.Call(ini, "GetPrivateProfileString", {Arg::Text("Demo"), Arg::Text("Greeting")})
          .string.Bytes();
  demo.Say("GetPrivateProfileString(\"Demo\", \"Greeting\") -> " + Quoted(readGreeting));
  Expect(demo, readGreeting == greeting, "the text read back differs from the text written");

  const int32_t count =
      demo.Call(ini, "GetPrivateProfileInt", {Arg::Text("Demo"), Arg::Text("Count")}).integer;
  demo.Say("GetPrivateProfileInt(\"Demo\", \"Count\") -> " + std::to_string(count));
  Expect(demo, count == 42, "the integer read back is not 42");

  // No step writes this key, so the third argument has to come back.
  const std::string missing =
      demo.Call(ini, "GetPrivateProfileString",
                {Arg::Text("Demo"), Arg::Text("Missing"), Arg::Text("the default")})
          .string.Bytes();
  demo.Say("GetPrivateProfileString(\"Demo\", \"Missing\", \"the default\") -> " + Quoted(missing));
  Expect(demo, missing == "the default", "a missing key did not give the default");

  // 0xFE and 0xFF show that bytes outside ASCII survive, since Windows stores the block as
  // hexadecimal text with a checksum.
  const std::string record("\x01\x02\xFE\xFF", 4);
  standin::MemoryBlock block = host.NewMemoryBlock(record);
  const bool wroteRecord =
      demo.Call(ini, "WritePrivateProfileStruct",
                {Arg::Text("Demo"), Arg::Text("Record"), Arg::Block(block), Arg::Int(4)})
          .boolean;
  // The size has to match the 4 bytes written, or the read gives no block.
  const std::string readRecord = demo.Call(ini, "GetPrivateProfileStruct",
                                           {Arg::Text("Demo"), Arg::Text("Record"), Arg::Int(4)})
                                     .block.Bytes();
  demo.Say("WritePrivateProfileStruct(\"Demo\", \"Record\", " + HexBytes(record, ' ') + ", 4) -> " +
           (wroteRecord ? "true" : "false") + "; GetPrivateProfileStruct gives back " +
           HexBytes(readRecord, ' '));
  Expect(demo, wroteRecord && readRecord == record, "the record read back differs");

  const std::string section =
      demo.Call(ini, "GetPrivateProfileSection", {Arg::Text("Demo")}).string.Bytes();
  demo.Say("GetPrivateProfileSection(\"Demo\") -> " + Quoted(section) +
           " (a zero byte after each entry)");

  demo.Say("the file as Windows wrote it:");
  // Reads the file directly, not through the object, after the last write so that every entry is
  // listed.
  std::istringstream lines(FileText(file.Path()));
  for (std::string line; std::getline(lines, line);) {
    // getline drops only the newline: "Count=42\r" becomes "Count=42". The empty test comes first
    // because back() on an empty string is undefined.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    demo.Say("  | " + line);
  }
}

// A const object at namespace scope is local to its source file by default; extern makes it
// visible to others.
extern const DemoScenario kDemo_windows_ini = {
    "WindowsIniZRK", "a write and read-back round trip on a temporary INI file", &DemoWindowsIni};

}  // namespace hosttool
