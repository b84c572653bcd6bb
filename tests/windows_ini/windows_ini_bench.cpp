// WindowsIniZRK against its limit: integer, string and section lookups in a file of its own,
// and the string and section lookups by the entries of the section.
#include <cstdio>
#include <string>

#include "bench.h"

namespace {

using bench::Consume;
using bench::gFloor;
using bench::gHost;
using bench::Handle;
using bench::Made;
using bench::Measure;
using bench::Method;

// A profile of its own in the temporary folder: its name, and the file gone with the owner.
class TempIni {
 public:
  explicit TempIni(const std::string& text) {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    path_ = std::string(folder) + "zrk-bench-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++made_) + ".ini";
    const HANDLE file =
        CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
  }
  TempIni(const TempIni&) = delete;
  TempIni& operator=(const TempIni&) = delete;
  ~TempIni() { DeleteFileA(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  static inline int made_ = 0;
  std::string path_;
};

// `[name]` and its entries "<prefix><i>=value <i> of the section".
std::string Section(const char* name, const char* prefix, int entries) {
  std::string text = std::string("[") + name + "]\r\n";
  for (int i = 0; i < entries; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "%s%04d=value %04d of the section\r\n", prefix, i, i);
    text += line;
  }
  return text;
}

// What a string lookup must do: the default's copy, a zero-filled buffer of BufferSize bytes,
// the answer made a string; the default itself, with a reference, when there is no answer.
void LimitStringLookup(Handle ini, Handle section, Handle key, Handle fallback, int32_t bufferSize,
                       const char* file) {
  gFloor.stringLookup(ini, section, key, fallback);
  const Handle copy = Made(lean::TextOf(fallback), lean::LengthOf(fallback), lean::kLatin1);
  const HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bufferSize);
  const DWORD n =
      GetPrivateProfileStringA(lean::TextOf(section), lean::TextOf(key), lean::TextOf(copy),
                               static_cast<char*>(block), bufferSize, file);
  Handle result = n > 0 ? Made(block, n, lean::kLatin1) : nullptr;
  GlobalFree(block);
  gHost.unlockString(copy);
  if (result == nullptr) {
    gHost.lockString(fallback);
    result = fallback;
  }
  gHost.unlockString(result);
}

// What a section lookup must do: a zero-filled buffer of BufferSize bytes, the answer a string.
void LimitSectionLookup(Handle ini, Handle section, int32_t bufferSize, const char* file) {
  gFloor.sectionLookup(ini, section);
  const HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bufferSize);
  const DWORD n =
      GetPrivateProfileSectionA(lean::TextOf(section), static_cast<char*>(block), bufferSize, file);
  const Handle result = n > 0 ? Made(block, n, lean::kLatin1) : nullptr;
  GlobalFree(block);
  gHost.unlockString(result);
}

using StringLookup = Handle(__cdecl*)(Handle, Handle, Handle, Handle);
using SectionLookup = Handle(__cdecl*)(Handle, Handle);
constexpr char kClass[] = "WindowsIniZRK";

// The lookups by the entries of the section: the last key of it, and the whole section, with a
// buffer large enough for a section of 3,000 entries.
void GrowthRows(StringLookup stringLookup, SectionLookup sectionLookup) {
  constexpr int32_t kLargeBuffer = 131072;
  static char buffer[kLargeBuffer];
  const Handle big = Made("Big", lean::kUTF8);
  const Handle fallback = Made("fallback", lean::kUTF8);
  for (const int entries : {10, 100, 1000, 3000}) {
    const TempIni profile(Section("Big", "Key", entries));
    const Handle ini = gHost.newInstance(kClass);
    const Handle filename = Made(profile.Path().c_str(), lean::kUTF8);
    bench::FieldOf<Handle>(ini, kClass, "Filename") = filename;  // the field owns the reference
    bench::FieldOf<int32_t>(ini, kClass, "BufferSize") = kLargeBuffer;
    char last[16];
    std::snprintf(last, sizeof last, "Key%04d", entries - 1);
    const Handle key = Made(last, lean::kUTF8);
    const char* file = lean::TextOf(filename);
    const std::string of = " of " + std::to_string(entries) + " entries";
    Measure({"GetPrivateProfileString last key" + of,
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 gHost.unlockString(stringLookup(ini, big, key, fallback));
               }
             },
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 LimitStringLookup(ini, big, key, fallback, kLargeBuffer, file);
               }
             },
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 Consume(GetPrivateProfileStringA("Big", last, "fallback", buffer, sizeof buffer,
                                                  file));
               }
             },
             "", "windows_ini string lookup by entries", static_cast<double>(entries)});
    Measure({"GetPrivateProfileSection" + of,
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 gHost.unlockString(sectionLookup(ini, big));
               }
             },
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 LimitSectionLookup(ini, big, kLargeBuffer, file);
               }
             },
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 Consume(GetPrivateProfileSectionA("Big", buffer, sizeof buffer, file));
               }
             },
             "", "windows_ini section lookup by entries", static_cast<double>(entries)});
    gHost.unlockString(key);
    gHost.unlockObject(ini);
  }
  gHost.unlockString(big);
  gHost.unlockString(fallback);
}

void IniRows() {
  using IntLookup = int32_t(__cdecl*)(Handle, Handle, Handle, int32_t);
  const auto intLookup = Method<IntLookup>(
      kClass,
      "GetPrivateProfileInt(appname as string, keyname as string, default as integer) as integer");
  const auto stringLookup = Method<StringLookup>(
      kClass,
      "GetPrivateProfileString(appname as string, keyname as string, default as string) as string");
  const auto sectionLookup =
      Method<SectionLookup>(kClass, "GetPrivateProfileSection(appname as string) as string");
  const TempIni profile("[Values]\r\nNumber=12345\r\nText=the quick brown fox\r\n" +
                        Section("Hundred", "Entry", 100));
  const Handle ini = gHost.newInstance(kClass);
  const Handle filename = Made(profile.Path().c_str(), lean::kUTF8);
  bench::FieldOf<Handle>(ini, kClass, "Filename") = filename;  // the field owns the reference
  const int32_t& bufferSize = bench::FieldOf<int32_t>(ini, kClass, "BufferSize");
  const Handle values = Made("Values", lean::kUTF8);
  const Handle hundred = Made("Hundred", lean::kUTF8);
  const Handle number = Made("Number", lean::kUTF8);
  const Handle text = Made("Text", lean::kUTF8);
  const Handle missing = Made("Missing", lean::kUTF8);
  const Handle fallback = Made("fallback", lean::kUTF8);
  static char buffer[32000];
  const char* file = lean::TextOf(filename);

  for (const bool hit : {true, false}) {
    const Handle key = hit ? number : missing;
    Measure({std::string("GetPrivateProfileInt ") + (hit ? "hit" : "miss") + ", default",
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 Consume(static_cast<uint32_t>(intLookup(ini, values, key, 7)));
               }
             },
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 gFloor.intLookup(ini, values, key, 7);
                 Consume(GetPrivateProfileIntA(lean::TextOf(values), lean::TextOf(key), 7, file));
               }
             },
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 Consume(GetPrivateProfileIntA("Values", hit ? "Number" : "Missing", 7, file));
               }
             }});
  }
  for (const bool hit : {true, false}) {
    const Handle key = hit ? text : missing;
    Measure({std::string("GetPrivateProfileString ") + (hit ? "hit" : "miss") + ", default",
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 gHost.unlockString(stringLookup(ini, values, key, fallback));
               }
             },
             [=, &bufferSize](int calls) {
               for (int i = 0; i < calls; ++i) {
                 LimitStringLookup(ini, values, key, fallback, bufferSize, file);
               }
             },
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 Consume(GetPrivateProfileStringA("Values", hit ? "Text" : "Missing", "fallback",
                                                  buffer, sizeof buffer, file));
               }
             }});
  }
  Measure({"GetPrivateProfileSection, 100 entries",
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               gHost.unlockString(sectionLookup(ini, hundred));
             }
           },
           [=, &bufferSize](int calls) {
             for (int i = 0; i < calls; ++i) {
               LimitSectionLookup(ini, hundred, bufferSize, file);
             }
           },
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               Consume(GetPrivateProfileSectionA("Hundred", buffer, sizeof buffer, file));
             }
           }});
  gHost.unlockObject(ini);
  for (const Handle s : {values, hundred, number, text, missing, fallback}) {
    gHost.unlockString(s);
  }
  GrowthRows(stringLookup, sectionLookup);
}

}  // namespace

ZRK_BENCH_PART(IniRows,
               "INI rows, the default's copy, a zero-filled `BufferSize` block, the profile call "
               "and the answer made a string.",
               {"WindowsIniZRK",
                "GetPrivateProfileInt(appname as string, keyname as string) as integer",
                "GetPrivateProfileInt(appname, keyname), no file",
                {0, 0},
                bench::Gives::Nothing,
                "Nothing binds: without a file name the lookup hands back the default at once."});
