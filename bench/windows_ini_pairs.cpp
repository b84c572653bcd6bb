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
constexpr int32_t kDefaultNumber = 7;
constexpr DWORD kBufferSize = 32000;  // what BufferSize holds after construction

using IntWithDefault = int32_t(__cdecl*)(void*, void*, void*, int32_t);
using IntOrZero = int32_t(__cdecl*)(void*, void*, void*);
using StringWithDefault = void*(__cdecl*)(void*, void*, void*, void*);
using StringOrNil = void*(__cdecl*)(void*, void*, void*);
using Section = void*(__cdecl*)(void*, void*);
using BuildString = void*(__cdecl*)(const void*, int32_t);
using SetStringEncoding = void(__cdecl*)(void*, uint32_t);

// The direct side's buffer, allocated once as a caller of Windows would.
char g_buffer[kBufferSize];

// A file with one small section and one of 100 entries.
std::string WriteIniFile() {
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  const std::string path =
      std::string(folder) + "zrk-bench-" + std::to_string(GetCurrentProcessId()) + ".ini";
  std::string text = "[Values]\r\nNumber=12345\r\nText=the quick brown fox\r\n[Hundred]\r\n";
  for (int i = 0; i < 100; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "Entry%03d=value %03d of the hundred\r\n", i, i);
    text += line;
  }
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return path;
}

}  // namespace

PhaseReport BenchWindowsIni(const Settings& settings) {
  // The host functions the direct side calls itself, asked for before the phase counts look-ups.
  const auto build = reinterpret_cast<BuildString>(standin::Resolve("REALBuildString"));
  const auto setEncoding =
      reinterpret_cast<SetStringEncoding>(standin::Resolve("REALSetStringEncoding"));
  Phase phase("libZRKWindowsINI: WindowsIniZRK");
  if (!phase.Load("libZRKWindowsINI")) {
    return phase.Skip("libZRKWindowsINI.dll not loaded");
  }
  standin::Host host;
  const std::string path = WriteIniFile();
  const char* file = path.c_str();

  standin::Object ini = host.New(kClass);
  const standin::String filename = host.MakeString(path, standin::EncodingWindowsLatin1);
  host.SetProperty(ini, "Filename", standin::Arg::Str(filename));
  void* instance = ini.Get();
  const standin::String section = host.MakeString(kSection, standin::EncodingWindowsLatin1);
  const standin::String section100 = host.MakeString(kSection100, standin::EncodingWindowsLatin1);
  const standin::String number = host.MakeString(kNumberKey, standin::EncodingWindowsLatin1);
  const standin::String text = host.MakeString(kTextKey, standin::EncodingWindowsLatin1);
  const standin::String missing = host.MakeString(kMissingKey, standin::EncodingWindowsLatin1);
  const standin::String fallback = host.MakeString(kDefaultText, standin::EncodingWindowsLatin1);
  void* app = section.Get();
  void* app100 = section100.Get();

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
  {
    const DWORD count = GetPrivateProfileSectionA(kSection100, g_buffer, kBufferSize, file);
    const standin::String viaPlugin = standin::String::Adopt(sectionLookup(instance, app100));
    if (viaPlugin.Bytes() != std::string(g_buffer, count) || count < 3000) {
      std::printf("  warning: the section lookups differ (%lu bytes direct, %zu via the plugin)\n",
                  static_cast<unsigned long>(count), viaPlugin.Bytes().size());
    }
  }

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
      pair.plugin = [&, c](int calls) {
        for (int i = 0; i < calls; ++i) {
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
    phase.Run(pair, settings);
  }

  phase.Run({"GetPrivateProfileSection, 100 entries",
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 BatchSink().KeepString(sectionLookup(instance, app100));
               }
             },
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 Consume(GetPrivateProfileSectionA(kSection100, g_buffer, kBufferSize, file));
               }
             }},
            settings);

  // The same lookups with the direct side also doing what the behaviour asks of the plugin: a
  // zero-filled buffer of BufferSize bytes per call and the answer made into a host string
  // tagged Windows Latin 1. What remains is the plugin's own share.
  const auto mandatedLookup = [&](auto lookup) {
    return [&, lookup](int calls) {
      for (int i = 0; i < calls; ++i) {
        const HGLOBAL buffer = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, kBufferSize);
        char* bytes = static_cast<char*>(buffer);
        const int32_t count = static_cast<int32_t>(lookup(bytes));
        if (count > 0) {
          void* result = build(bytes, count);
          setEncoding(result, standin::EncodingWindowsLatin1);
          BatchSink().KeepString(result);
        }
        GlobalFree(buffer);
      }
    };
  };
  phase.Run({"GetPrivateProfileString hit, direct side doing the same",
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 BatchSink().KeepString(stringOrNil(instance, app, text.Get()));
               }
             },
             mandatedLookup([file](char* buffer) {
               return GetPrivateProfileStringA(kSection, kTextKey, "", buffer, kBufferSize, file);
             })},
            settings);
  phase.Run({"GetPrivateProfileSection, direct side doing the same",
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 BatchSink().KeepString(sectionLookup(instance, app100));
               }
             },
             mandatedLookup([file](char* buffer) {
               return GetPrivateProfileSectionA(kSection100, buffer, kBufferSize, file);
             })},
            settings);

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
  unbuffered.Reset();
  ini.Reset();
  DeleteFileA(file);
  return phase.Finish();
}

}  // namespace bench
