// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// WindowsIniZRK against the ANSI profile functions called directly on the same file.
#include <windows.h>

#include <cstdio>
#include <string>

#include "pairs.h"

namespace bench {
namespace {

constexpr char kClass[] = "WindowsIniZRK";
constexpr char kSection[] = "Values";
constexpr char kSection100[] = "Hundred";
constexpr char kNumberKey[] = "Number";
constexpr char kTextKey[] = "Text";
constexpr char kMissingKey[] = "Missing";
constexpr char kDefaultText[] = "fallback";
// Differs from both the stored 12345 and 0, so the integer cases have distinct answers: 12345 on a
// hit, 7 on a miss with this default, 0 on a miss without one.
constexpr int32_t kDefaultNumber = 7;
constexpr DWORD kBufferSize = 32000;  // what BufferSize holds after construction

using IntWithDefault = int32_t(__cdecl*)(void*, void*, void*, int32_t);
using IntOrZero = int32_t(__cdecl*)(void*, void*, void*);
using StringWithDefault = void*(__cdecl*)(void*, void*, void*, void*);
using StringOrNil = void*(__cdecl*)(void*, void*, void*);
using Section = void*(__cdecl*)(void*, void*);

// The direct side's buffer, allocated once as a caller of Windows would.
char g_buffer[kBufferSize];

// Lookups in the grown files: a section of 3,000 entries takes about 60,000 bytes.
constexpr DWORD kGrownBuffer = 131072;
// Separate from g_buffer because that one is too small here: a line such as Key0000=value 0000 is
// 18 characters, 19 bytes with its terminator, so 3,000 of them need about 57,000 bytes against
// 32,000.
char g_grown[kGrownBuffer];

// Replaces whatever the path held. The bytes go out as given, so callers put the \r\n in
// themselves. The file is opened with no sharing, so it must be closed before the profile
// functions can read it.
void WriteTextFile(const std::string& path, const std::string& text) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// GetTempPathA ends its answer with a backslash, so the stem follows directly. The process id
// keeps runs at the same time apart. The path has to be a full one: the profile functions look for
// a bare file name in the Windows directory.
std::string TempPath(const std::string& stem) {
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  return std::string(folder) + stem + std::to_string(GetCurrentProcessId()) + ".ini";
}

// A file with a section of `entries` keys Key0000 to Key<entries - 1>, after a small one.
std::string WriteIniFile(int entries) {
  const std::string path = TempPath("zrk-bench-" + std::to_string(entries) + "-");
  std::string text = "[Values]\r\nNumber=12345\r\n[Hundred]\r\n";
  for (int i = 0; i < entries; ++i) {
    char line[64];
    // Four digits cover the largest file, whose last key is Key2999, so every entry has the same
    // length and the section grows evenly with the entry count.
    std::snprintf(line, sizeof line, "Key%04d=value %04d\r\n", i, i);
    text += line;
  }
  WriteTextFile(path, text);
  return path;
}

// A file with one small section and one of 100 entries.
std::string WriteIniFile() {
  // The grown files put their entry count into the stem, so their names never meet this one, which
  // stays in use while they come and go.
  const std::string path = TempPath("zrk-bench-");
  std::string text = "[Values]\r\nNumber=12345\r\nText=the quick brown fox\r\n[Hundred]\r\n";
  for (int i = 0; i < 100; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "Entry%03d=value %03d of the hundred\r\n", i, i);
    text += line;
  }
  WriteTextFile(path, text);
  return path;
}

}  // namespace

// Times each lookup as a Pair: a plugin closure that calls the method's function with raw host
// pointers, and a direct closure that makes the matching Windows call on the same file. The
// closures borrow the locals of this function, so the objects, strings and files must outlive each
// run. The small file serves the first cases, then one grown file per size, and last comes the
// top-up, which needs no file.
PhaseReport BenchWindowsIni(const Settings& settings) {
  Phase phase("libZRKWindowsINI: WindowsIniZRK");
  // Loading comes before the first file is written, so skipping here leaves nothing to delete.
  if (!phase.Load("libZRKWindowsINI")) {
    return phase.Skip("libZRKWindowsINI.dll not loaded");
  }
  // Declared ahead of the objects and strings made from it, so it is destroyed after them.
  standin::Host host;
  const std::string path = WriteIniFile();
  const char* file = path.c_str();

  standin::Object ini = host.New(kClass);
  const standin::String filename = host.MakeString(path, standin::EncodingWindowsLatin1);
  host.SetProperty(ini, "Filename", standin::Arg::Str(filename));
  // A borrowed pointer, like those taken from the strings below: ini has to stay set until the
  // last closure that uses it has run.
  void* instance = ini.Get();
  const standin::String section = host.MakeString(kSection, standin::EncodingWindowsLatin1);
  const standin::String section100 = host.MakeString(kSection100, standin::EncodingWindowsLatin1);
  const standin::String number = host.MakeString(kNumberKey, standin::EncodingWindowsLatin1);
  const standin::String text = host.MakeString(kTextKey, standin::EncodingWindowsLatin1);
  const standin::String missing = host.MakeString(kMissingKey, standin::EncodingWindowsLatin1);
  const standin::String fallback = host.MakeString(kDefaultText, standin::EncodingWindowsLatin1);
  void* app = section.Get();
  void* app100 = section100.Get();

  // The overloads share one name, so the full declaration picks the function. Each function type
  // must match its declaration, with the instance and then the section name ahead of the other
  // arguments.
  const auto intWithDefault = MethodFunction<IntWithDefault>(
      kClass,
      "GetPrivateProfileInt(appname as string, keyname as string, default as integer) as integer");
  const auto intOrZero = MethodFunction<IntOrZero>(
      kClass, "GetPrivateProfileInt(appname as string, keyname as string) as integer");
  const auto stringWithDefault = MethodFunction<StringWithDefault>(
      kClass,
      "GetPrivateProfileString(appname as string, keyname as string, default as string) as "
      "string");
  const auto stringOrNil = MethodFunction<StringOrNil>(
      kClass, "GetPrivateProfileString(appname as string, keyname as string) as string");
  const auto sectionLookup =
      MethodFunction<Section>(kClass, "GetPrivateProfileSection(appname as string) as string");

  // Both sides must do the same lookup: the plugin's answer has the bytes Windows placed.
  DWORD sectionBytes = 0;
  {
    const DWORD count = GetPrivateProfileSectionA(kSection100, g_buffer, kBufferSize, file);
    const standin::String viaPlugin = standin::String::Adopt(sectionLookup(instance, app100));
    // The entries are separated by zero bytes, so the direct answer is built from its count and
    // not as a C string. Each entry takes 34 bytes with its terminator, about 3,400 for the
    // hundred; the floor of 3,000 catches the case where both sides agree on a missing or cut
    // section. A difference only prints a warning, and the timing goes on.
    if (viaPlugin.Bytes() != std::string(g_buffer, count) || count < 3000) {
      std::printf("  warning: the section lookups differ (%lu bytes direct, %zu via the plugin)\n",
                  static_cast<unsigned long>(count), viaPlugin.Bytes().size());
    }
    sectionBytes = count;
  }

  // key and keyText name the same key, once as a borrowed host string for the plugin and once as a
  // C string for Windows. A new row must keep the two in step, or the sides time different
  // lookups.
  struct IntCase {
    const char* name;
    void* key;
    const char* keyText;
    bool withDefault;
  };
  const IntCase intCases[] = {
      {"GetPrivateProfileInt hit, default", number.Get(), kNumberKey, true},
      {"GetPrivateProfileInt hit, no default", number.Get(), kNumberKey, false},
      {"GetPrivateProfileInt miss, default", missing.Get(), kMissingKey, true},
      {"GetPrivateProfileInt miss, no default", missing.Get(), kMissingKey, false},
  };
  for (const IntCase& c : intCases) {
    Pair pair{c.name, {}, {}};
    if (c.withDefault) {
      // The case is copied into the closure; everything else is held by reference and must still
      // be alive when the closure is called.
      pair.plugin = [&, c](int calls) {
        for (int i = 0; i < calls; ++i) {
          // The cast gives Consume the same unsigned type as the direct side, where
          // GetPrivateProfileIntA returns a UINT.
          Consume(static_cast<uint32_t>(intWithDefault(instance, app, c.key, kDefaultNumber)));
        }
      };
      pair.direct = [&, c](int calls) {
        for (int i = 0; i < calls; ++i) {
          Consume(GetPrivateProfileIntA(kSection, c.keyText, kDefaultNumber, file));
        }
      };
    } else {
      pair.plugin = [&, c](int calls) {
        for (int i = 0; i < calls; ++i) {
          Consume(static_cast<uint32_t>(intOrZero(instance, app, c.key)));
        }
      };
      pair.direct = [&, c](int calls) {
        for (int i = 0; i < calls; ++i) {
          // Windows has no form without a default, so the direct side passes 0 to match the
          // shorter overload.
          Consume(GetPrivateProfileIntA(kSection, c.keyText, 0, file));
        }
      };
    }
    phase.Run(pair, settings);
  }

  struct StringCase {
    const char* name;
    void* key;
    const char* keyText;
    bool withDefault;
  };
  const StringCase stringCases[] = {
      {"GetPrivateProfileString hit, default", text.Get(), kTextKey, true},
      {"GetPrivateProfileString hit, no default", text.Get(), kTextKey, false},
      {"GetPrivateProfileString miss, default", missing.Get(), kMissingKey, true},
      {"GetPrivateProfileString miss, no default", missing.Get(), kMissingKey, false},
  };
  for (const StringCase& c : stringCases) {
    Pair pair{c.name, {}, {}};
    if (c.withDefault) {
      pair.plugin = [&, c](int calls) {
        for (int i = 0; i < calls; ++i) {
          BatchSink().KeepString(stringWithDefault(instance, app, c.key, fallback.Get()));
        }
      };
      pair.direct = [&, c](int calls) {
        for (int i = 0; i < calls; ++i) {
          // What is consumed is the character count, 19 for the stored text and 8 for the default;
          // the text itself stays in g_buffer until the next direct call overwrites it.
          Consume(GetPrivateProfileStringA(kSection, c.keyText, kDefaultText, g_buffer, kBufferSize,
                                           file));
        }
      };
    } else {
      pair.plugin = [&, c](int calls) {
        for (int i = 0; i < calls; ++i) {
          BatchSink().KeepString(stringOrNil(instance, app, c.key));
        }
      };
      pair.direct = [&, c](int calls) {
        for (int i = 0; i < calls; ++i) {
          Consume(GetPrivateProfileStringA(kSection, c.keyText, "", g_buffer, kBufferSize, file));
        }
      };
    }
    // The host side makes the answer (or the default) a host string, as the plugin must.
    pair.replayHost = true;
    // Comparing pointers is enough to tell a hit, since the table holds the very pointer that text
    // gives out.
    pair.replay.text = c.key == text.Get() ? "the quick brown fox" : kDefaultText;
    pair.replay.encoding = standin::EncodingWindowsLatin1;
    phase.Run(pair, settings);
  }

  {
    Pair pair{"GetPrivateProfileSection, 100 entries",
              [&](int calls) {
                for (int i = 0; i < calls; ++i) {
                  BatchSink().KeepString(sectionLookup(instance, app100));
                }
              },
              [&](int calls) {
                for (int i = 0; i < calls; ++i) {
                  Consume(GetPrivateProfileSectionA(kSection100, g_buffer, kBufferSize, file));
                }
              }};
    pair.replayHost = true;
    pair.replay.text = std::string(g_buffer, sectionBytes);
    pair.replay.encoding = standin::EncodingWindowsLatin1;
    phase.Run(pair, settings);
  }

  // Lookups in files of 10 to 3,000 entries: the last key of the section, and the whole section,
  // with a buffer that holds the largest section on both sides.
  for (const int entries : {10, 100, 1000, 3000}) {
    const std::string grownPath = WriteIniFile(entries);
    const char* grownFile = grownPath.c_str();
    standin::Object grown = host.New(kClass);
    host.SetProperty(grown, "Filename",
                     standin::Arg::Text(grownPath, standin::EncodingWindowsLatin1));
    // Has to be set before the lookups: at the initial 32,000 the section of 1,000 entries, about
    // 19,000 bytes, would fit, but that of 3,000 would be cut short.
    host.SetProperty(grown, "BufferSize", standin::Arg::Int(static_cast<int32_t>(kGrownBuffer)));
    void* grownInstance = grown.Get();
    char lastKey[16];
    // Keys count from 0, so 10 entries end at Key0009 and 3,000 at Key2999.
    std::snprintf(lastKey, sizeof lastKey, "Key%04d", entries - 1);
    const standin::String last = host.MakeString(lastKey, standin::EncodingWindowsLatin1);
    const DWORD answerBytes =
        GetPrivateProfileStringA(kSection100, lastKey, "", g_grown, kGrownBuffer, grownFile);
    // Copied out at once, because the section lookup that follows reuses g_grown.
    const std::string answer(g_grown, answerBytes);
    const DWORD grownBytes =
        GetPrivateProfileSectionA(kSection100, g_grown, kGrownBuffer, grownFile);
    // Built from the count, since the entries are separated by zero bytes. It hides the outer host
    // string of the same name; app was taken from that one and is not affected.
    const std::string section(g_grown, grownBytes);
    const std::string size = " " + std::to_string(entries) + " entries";

    Pair lookup{"GetPrivateProfileString last key of" + size,
                [&](int calls) {
                  for (int i = 0; i < calls; ++i) {
                    BatchSink().KeepString(stringOrNil(grownInstance, app100, last.Get()));
                  }
                },
                [&](int calls) {
                  for (int i = 0; i < calls; ++i) {
                    Consume(GetPrivateProfileStringA(kSection100, lastKey, "", g_grown,
                                                     kGrownBuffer, grownFile));
                  }
                }};
    lookup.replayHost = true;
    lookup.replay.text = answer;
    lookup.replay.encoding = standin::EncodingWindowsLatin1;
    lookup.series = "windows_ini string lookup by entries";
    // Each round adds one point to the series, with the entry count as its x, so the series name
    // must stay the same for all sizes.
    lookup.x = entries;
    phase.Run(lookup, settings);

    Pair whole{
        "GetPrivateProfileSection of" + size,
        [&](int calls) {
          for (int i = 0; i < calls; ++i) {
            BatchSink().KeepString(sectionLookup(grownInstance, app100));
          }
        },
        [&](int calls) {
          for (int i = 0; i < calls; ++i) {
            Consume(GetPrivateProfileSectionA(kSection100, g_grown, kGrownBuffer, grownFile));
          }
        }};
    whole.replayHost = true;
    whole.replay.text = section;
    whole.replay.encoding = standin::EncodingWindowsLatin1;
    whole.series = "windows_ini section lookup by entries";
    whole.x = entries;
    phase.Run(whole, settings);
    // grownInstance dangles from here on, so neither closure of this round may be called again.
    grown.Reset();
    DeleteFileA(grownFile);
  }

  // The million calls without the file: with BufferSize -1 the buffer cannot be allocated, so
  // each call makes and releases the default's copy and hands back the default itself.
  standin::Object unbuffered = host.New(kClass);
  host.SetProperty(unbuffered, "Filename", standin::Arg::Str(filename));
  host.SetProperty(unbuffered, "BufferSize", standin::Arg::Int(-1));
  phase.TopUp([&](int calls) {
    for (int i = 0; i < calls; ++i) {
      BatchSink().KeepString(
          stringWithDefault(unbuffered.Get(), app, missing.Get(), fallback.Get()));
    }
  });
  // The closure given to TopUp reads this object by reference, so it is released only after that
  // call.
  unbuffered.Reset();
  ini.Reset();
  DeleteFileA(file);
  return phase.Finish();
}

}  // namespace bench
