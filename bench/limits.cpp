// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Each plugin call against its limit, on the benchmark's own lean host (lean_host.h). Three sides
// per row, in rounds of batches, the side going first moving on every round:
//   plugin  the plugin's registered function, called as the host's compiled code calls it;
//   limit   what the call must do (the Windows call, the host calls and buffers it requires,
//           the ClassData it must read and write), plus a call of the same signature into the
//           floor plugin, whose functions do nothing: the least any plugin could cost;
//   direct  the Windows call alone (or the host functions alone where there is none).
// ns per call are medians of the rounds, timed with the time-stamp counter; plugin / limit and
// plugin / direct are medians of each round's ratio.
//   zrk_bench_limits [--data <file>] [--rounds N]
#include <windows.h>
// windows.h first: the shell header needs its types.
#include <shobjidl.h>
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "clock.h"
#include "lean_host.h"

namespace {

using lean::Handle;
using Side = std::function<void(int calls)>;

// The sum is never printed. Because it is volatile, each addition is a load and a store the
// compiler must perform, so a Windows call or loop whose result goes in here cannot be optimised
// away.
volatile uint64_t gConsumed = 0;
void Consume(uint64_t value) { gConsumed = gConsumed + value; }

// Stays nullptr without --data, and also when the file cannot be opened; Measure then writes to
// the console alone.
std::FILE* gData = nullptr;
// An odd count makes each median a time that was really measured. It must be at least 1, because
// Median reads an element of what the rounds collect.
int gRounds = 31;
// One millisecond, long enough that the two counter reads around a batch weigh little. Measure may
// stop below it when a batch reaches its cap on calls.
constexpr double kBatchNs = 1e6;  // the plugin side's batch is calibrated to at least this

// Each side holds its own loop and is told how many calls to make, so the std::function dispatch
// is paid once per batch and not once per call.
struct Row {
  std::string name;
  Side plugin;
  Side limit;
  Side direct;
};

// Takes a copy because sorting reorders it. The vector must not be empty. {3, 1, 2} gives m = 1
// and the answer 2; {4, 1, 3, 2} gives m = 2 and the answer (2 + 3) / 2 = 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Returns nanoseconds per call, not per batch: the loop and the one dispatch into the side are
// inside the timed span and are spread over the calls.
double TimeBatch(const Side& side, int calls) {
  const uint64_t start = bench::Ticks();
  side(calls);
  const uint64_t end = bench::Ticks();
  return static_cast<double>(end - start) * bench::NsPerTick() / calls;
}

// Warms every side, finds a batch size, times the rounds and reports the medians. All three sides
// run the same number of calls, although the plugin side alone decides that number.
void Measure(const Row& row) {
  const Side* sides[] = {&row.plugin, &row.limit, &row.direct};
  for (const Side* side : sides) {
    (*side)(1);  // what binds lazily binds here, on every side
  }
  // Doubles until the plugin's batch is long enough. At 300 ns a call, 2,048 calls take 0.61 ms
  // and 4,096 take 1.23 ms, so it stops at 4,096. At 0.5 ns a call the cap of 1,048,576 calls ends
  // the search at about 0.52 ms.
  int calls = 1;
  while (true) {
    double pluginNs = 0;
    for (size_t s = 0; s < 3; ++s) {
      // The limit and direct sides run here too, though their times are dropped, so they enter the
      // rounds as well warmed as the plugin side.
      const double ns = TimeBatch(*sides[s], calls);
      if (s == 0) {
        pluginNs = ns * calls;
      }
    }
    if (pluginNs >= kBatchNs || calls >= (1 << 20)) {
      break;
    }
    calls *= 2;
  }
  std::vector<double> ns[3];
  std::vector<double> toLimit;
  std::vector<double> toDirect;
  for (int round = 0; round < gRounds; ++round) {
    double t[3];
    for (size_t i = 0; i < 3; ++i) {
      // Round 0 runs the sides as 0, 1, 2, round 1 as 1, 2, 0 and round 2 as 2, 0, 1, so no side
      // always profits or suffers from what ran just before it. The results are still stored by
      // side, not by position.
      const size_t s = (static_cast<size_t>(round) + i) % 3;
      t[s] = TimeBatch(*sides[s], calls);
      ns[s].push_back(t[s]);
    }
    // Both times come from the same round, so a change in processor speed between rounds largely
    // cancels out. The median of these ratios therefore need not equal the quotient of the two
    // medians printed beside it.
    toLimit.push_back(t[0] / t[1]);
    toDirect.push_back(t[0] / t[2]);
  }
  const double plugin = Median(ns[0]);
  const double limit = Median(ns[1]);
  const double direct = Median(ns[2]);
  std::printf("%-58s %12.1f %12.1f %12.1f %8.3f %9.2f %8d\n", row.name.c_str(), plugin, limit,
              direct, Median(toLimit), Median(toDirect), calls);
  // Flushed row by row, so the finished rows are kept if a later plugin call ends the process.
  std::fflush(stdout);
  if (gData != nullptr) {
    // The same values as the console row, separated by tabs and with up to six significant digits:
    // a tag, the name, the three medians, the two ratios and the batch size. A reader of the data
    // file depends on this order.
    std::fprintf(gData, "limit\t%s\t%.6g\t%.6g\t%.6g\t%.6g\t%.6g\t%d\n", row.name.c_str(), plugin,
                 limit, direct, Median(toLimit), Median(toDirect), calls);
    std::fflush(gData);
  }
}

// Without ZRK_DIST the result is empty and main passes Load a bare file name. With ZRK_DIST set to
// C:\dist, the name becomes C:\dist\libZRKCPUID.dll.
std::string DistFolder() {
  const char* dist = std::getenv("ZRK_DIST");
  return dist != nullptr ? std::string(dist) + "\\" : std::string();
}

std::string OwnFolder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n);
  // Keeps the separator, so a file name can be appended directly: C:\b\x.exe gives C:\b\. With no
  // separator in the path, npos + 1 wraps to 0 and the folder is empty.
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

// Finds a registered method by the exact text of its declaration and ends the program when there
// is none, so callers need no test. The cast takes Function on trust: the function pointer type at
// each call site has to agree with the declaration string, and no compiler checks that.
template <typename Function>
Function Method(const char* className, const char* declaration) {
  const uintptr_t address = lean::MethodOf(className, declaration);
  if (address == 0) {
    std::printf("no method %s.%s\n", className, declaration);
    std::exit(1);
  }
  return reinterpret_cast<Function>(address);
}

// The same lookup for functions that belong to no class; the declaration string and Function must
// again agree.
template <typename Function>
Function Global(const char* declaration) {
  const uintptr_t address = lean::GlobalOf(declaration);
  if (address == 0) {
    std::printf("no global method %s\n", declaration);
    std::exit(1);
  }
  return reinterpret_cast<Function>(address);
}

// Where ClassData lies in an instance, read at every use as a plugin must read it: from the word
// the host wrote into the class's record.
volatile uint32_t gDataOffset = lean::kDataOffset;
// Timed limit code reaches ClassData through this, paying for the load of the offset on every use;
// DataOf uses the constant and serves set-up and the direct sides.
uint8_t* DataAt(Handle o) { return static_cast<uint8_t*>(o) + gDataOffset; }

// Looks the property up by name on every call, so it belongs in set-up and not in a timed loop.
// The property must exist, since the -1 for an unknown one is not tested, and the reference is
// good only while the object lives.
template <typename T>
T& FieldOf(Handle object, const char* className, const char* property) {
  return *reinterpret_cast<T*>(lean::DataOf(object) + lean::FieldOffset(className, property));
}

// The host functions as a plugin calls them: through addresses bound by name, each tested
// before the call (a host may lack a function: a call then gives zero or does nothing).
template <typename Function>
struct Bound {
  // Remains nullptr until Bind finds the function, and calls made before that do nothing.
  Function address = nullptr;
  template <typename... Args>
  auto operator()(Args... args) const {
    using Result = decltype(address(args...));
    if (address == nullptr) {
      // A void function needs a branch of its own because there is no value to build. For the
      // others Result{} is the zero value, so an unbound build, for example, returns a null
      // handle.
      if constexpr (std::is_void_v<Result>) {
        return;
      } else {
        return Result{};
      }
    }
    return address(args...);
  }
};

// The pointer types are taken from the declarations in lean_host.h, so a changed signature there
// carries through to these calls.
struct HostFunctions {
  Bound<decltype(&lean::BuildString)> build;
  Bound<decltype(&lean::SetStringEncoding)> setEncoding;
  Bound<decltype(&lean::ConvertString)> convert;
  Bound<decltype(&lean::LockString)> lockString;
  Bound<decltype(&lean::UnlockString)> unlockString;
  Bound<decltype(&lean::LockObject)> lockObject;
  Bound<decltype(&lean::UnlockObject)> unlockObject;
  Bound<decltype(&lean::NewInstance)> newInstance;
  Bound<decltype(&lean::GetEventInstance)> eventInstance;
};
HostFunctions gHost;

// A name the resolver does not know leaves nullptr here without any message, and calls through it
// then do nothing.
template <typename Function>
void Bind(Bound<Function>& function, const char* name) {
  function.address = reinterpret_cast<Function>(lean::Resolve(name));
}

// Must run before any instance or string is made through gHost. The strings are the resolver's
// names and not always those of the lean functions: NewInstance, for one, is bound as
// PluginNewInstance. A wrong name would silently make the limit side cheaper rather than fail.
void BindHost() {
  Bind(gHost.build, "REALBuildString");
  Bind(gHost.setEncoding, "REALSetStringEncoding");
  Bind(gHost.convert, "REALConvertString");
  Bind(gHost.lockString, "REALLockString");
  Bind(gHost.unlockString, "REALUnlockString");
  Bind(gHost.lockObject, "REALLockObject");
  Bind(gHost.unlockObject, "REALUnlockObject");
  Bind(gHost.newInstance, "PluginNewInstance");
  Bind(gHost.eventInstance, "GetEventInstance");
}

// A string made as MakeString makes one in an 8-bit encoding.
Handle Made(const void* bytes, uint32_t length, uint32_t encoding) {
  // Empty text is a null handle and not an empty string record, so no host call is made for it.
  if (length == 0) {
    return nullptr;
  }
  // The caller owns the reference that build returns and drops it with unlockString. The encoding
  // is a second host call because build takes only bytes and a length.
  const Handle s = gHost.build(bytes, length);
  gHost.setEncoding(s, encoding);
  return s;
}

// For zero-terminated text without zeros inside it; text that may hold them goes through the
// overload with a length.
Handle Made(const char* text, uint32_t encoding) {
  return Made(text, static_cast<uint32_t>(std::strlen(text)), encoding);
}

// The floor plugin's functions, one per signature timed here.
struct Floor {
  using Lifecycle = void(__cdecl*)(Handle);
  // Each type repeats the argument list of a method timed below, with the instance first, so the
  // limit passes the same arguments as the plugin side: withProgress, for example, carries two
  // 64-bit values as SetProgressValue does.
  void(__cdecl* withWindow)(Handle, int32_t);
  void(__cdecl* withProgress)(Handle, int32_t, uint64_t, uint64_t);
  void(__cdecl* withFlags)(Handle, int32_t, int32_t);
  void(__cdecl* withText)(Handle, int32_t, Handle);
  int32_t(__cdecl* intLookup)(Handle, Handle, Handle, int32_t);
  Handle(__cdecl* stringLookup)(Handle, Handle, Handle, Handle);
  Handle(__cdecl* sectionLookup)(Handle, Handle);
  Handle(__cdecl* itemAt)(Handle, int32_t);
  bool(__cdecl* selector)(Handle, int32_t);
  void(__cdecl* nothing)(Handle);
  Handle(__cdecl* global)();
};
Floor gFloor;

void BindFloor() {
  // Needs the floor plugin loaded already, because Method finds registered classes only; a
  // signature missing from it ends the program.
  constexpr char c[] = "FloorZRK";
  gFloor.withWindow = Method<decltype(gFloor.withWindow)>(c, "WithWindow(a as integer)");
  gFloor.withProgress = Method<decltype(gFloor.withProgress)>(
      c, "WithProgress(a as integer, b as UInt64, c as UInt64)");
  gFloor.withFlags =
      Method<decltype(gFloor.withFlags)>(c, "WithWindowAndFlags(a as integer, b as integer)");
  gFloor.withText =
      Method<decltype(gFloor.withText)>(c, "WithWindowAndText(a as integer, b as string)");
  gFloor.intLookup = Method<decltype(gFloor.intLookup)>(
      c, "IntLookup(a as string, b as string, c as integer) as integer");
  gFloor.stringLookup = Method<decltype(gFloor.stringLookup)>(
      c, "StringLookup(a as string, b as string, c as string) as string");
  gFloor.sectionLookup =
      Method<decltype(gFloor.sectionLookup)>(c, "SectionLookup(a as string) as string");
  gFloor.itemAt = Method<decltype(gFloor.itemAt)>(c, "ItemAt(a as integer) as FloorZRK");
  gFloor.selector = Method<decltype(gFloor.selector)>(c, "Selector(a as integer) as boolean");
  gFloor.nothing = Method<decltype(gFloor.nothing)>(c, "Nothing");
  gFloor.global = Global<decltype(gFloor.global)>("FloorNothing as string");
}

void FloorRows() {
  const Handle instance = gHost.newInstance("FloorZRK");
  // The plugin and limit sides are the same loop on purpose, so the ratio between them should be
  // close to 1, and its distance from 1 shows how much noise the other rows carry.
  Measure({"no-op plugin call (floor)",
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               gFloor.withWindow(instance, i);
             }
           },
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               gFloor.withWindow(instance, i);
             }
           },
           [](int calls) {
             for (int i = 0; i < calls; ++i) {
               Consume(static_cast<uint64_t>(i));
             }
           }});
  gHost.unlockObject(instance);
}

// --- WindowsTaskbarListZRK -----------------------------------------------------------------------

void TaskbarRows() {
  constexpr char kClass[] = "WindowsTaskbarListZRK";
  using Progress = void(__cdecl*)(Handle, int32_t, uint64_t, uint64_t);
  using State = void(__cdecl*)(Handle, int32_t, int32_t);
  using Tooltip = void(__cdecl*)(Handle, int32_t, Handle);
  const auto setProgressValue = Method<Progress>(
      kClass, "SetProgressValue(WindowHandle as integer, Completed as UInt64, Total as UInt64)");
  const auto setProgressState =
      Method<State>(kClass, "SetProgressState(WindowHandle as integer, Flags as integer)");
  const auto setTooltip =
      Method<Tooltip>(kClass, "SetThumbnailTooltip(TabWindowHandle as integer, tip as string)");
  // COM must be initialised on this thread before the first instance is made, since each instance
  // is expected to hold an ITaskbarList3 as soon as it is constructed.
  CoInitialize(nullptr);
  // Uses the system's STATIC class, so no window class has to be registered, and leaves out
  // WS_VISIBLE, so nothing appears on the screen.
  const HWND window = CreateWindowExA(0, "STATIC", "zrk bench", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                      nullptr, nullptr, nullptr, nullptr);
  // The plugin's methods take the window as a 32-bit integer. Windows keeps only 32 significant
  // bits in a window handle, so the narrowing loses nothing.
  const auto handle = static_cast<int32_t>(reinterpret_cast<uintptr_t>(window));
  const Handle tip = Made("Copying 5 of 10 files", lean::kUTF8);
  static const wchar_t kWideTip[] = L"Copying 5 of 10 files";

  std::vector<Handle> instances;
  // These pointers are borrowed without a reference of their own, so they are good only as long as
  // the instances are.
  std::vector<ITaskbarList3*> lists;  // each instance's Handle3, for the direct side
  // The field offsets, read from the class's property rows once.
  const int32_t lastErrorAt = lean::FieldOffset(kClass, "Lasterror");
  const int32_t handle3At = lean::FieldOffset(kClass, "Handle3");
  // The return type is spelled out because a lambda would otherwise return a copy of the field,
  // and the assignments to it in the limit sides would not compile.
  const auto lastError = [=](Handle o) -> int32_t& {
    return *reinterpret_cast<int32_t*>(DataAt(o) + lastErrorAt);
  };
  const auto handle3 = [=](Handle o) {
    return *reinterpret_cast<ITaskbarList3**>(DataAt(o) + handle3At);
  };
  for (const int live : {1, 1000}) {
    // The vector carries over between the two passes: the first makes one instance, the second
    // adds 999 to it.
    while (static_cast<int>(instances.size()) < live) {
      instances.push_back(gHost.newInstance(kClass));
      lists.push_back(handle3(instances.back()));
      // The direct side calls through this pointer without testing it, so the rows cannot run when
      // it is null.
      if (lists.back() == nullptr) {
        std::printf("  (no ITaskbarList3: the taskbar rows are skipped)\n");
        return;
      }
    }
    const std::string suffix = live == 1 ? ", 1 live" : ", 1,000 live round robin";
    Measure({"SetProgressValue" + suffix,
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 // With one live instance i % live is always 0. With 1,000 live, successive calls
                 // move to another object each time, so the row also shows what reaching memory
                 // that was not just used costs.
                 setProgressValue(instances[i % live], handle, static_cast<uint64_t>(i), 1000000);
               }
             },
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 const Handle o = instances[i % live];
                 gFloor.withProgress(o, handle, static_cast<uint64_t>(i), 1000000);
                 // The field is written twice, as the call requires: -1 stands when the instance
                 // has no list, and otherwise the HRESULT replaces it.
                 lastError(o) = -1;
                 if (ITaskbarList3* list = handle3(o)) {
                   lastError(o) = list->SetProgressValue(window, static_cast<uint64_t>(i), 1000000);
                 }
               }
             },
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 Consume(static_cast<uint32_t>(
                     lists[i % live]->SetProgressValue(window, static_cast<uint64_t>(i), 1000000)));
               }
             }});
    Measure({"SetProgressState" + suffix,
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 setProgressState(instances[i % live], handle, TBPF_NORMAL);
               }
             },
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 const Handle o = instances[i % live];
                 gFloor.withFlags(o, handle, TBPF_NORMAL);
                 lastError(o) = -1;
                 if (ITaskbarList3* list = handle3(o)) {
                   lastError(o) = list->SetProgressState(window, TBPF_NORMAL);
                 }
               }
             },
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 Consume(
                     static_cast<uint32_t>(lists[i % live]->SetProgressState(window, TBPF_NORMAL)));
               }
             }});
    // The limit hands the shell the host's converted text in place (this host ends every text
    // with a zero unit); the direct side a text of its own.
    Measure(
        {"SetThumbnailTooltip" + suffix,
         [&](int calls) {
           for (int i = 0; i < calls; ++i) {
             setTooltip(instances[i % live], handle, tip);
           }
         },
         [&](int calls) {
           for (int i = 0; i < calls; ++i) {
             const Handle o = instances[i % live];
             gFloor.withText(o, handle, tip);
             lastError(o) = -1;
             if (ITaskbarList3* list = handle3(o)) {
               // Conversion gives a string with a reference of its own. It must stay alive until
               // the shell call returns, because the shell is handed a pointer into its buffer, so
               // it is unlocked only afterwards.
               const Handle wide = gHost.convert(tip, lean::kUTF16);
               lastError(o) = list->SetThumbnailTooltip(
                   window, wide != nullptr ? reinterpret_cast<const wchar_t*>(lean::TextOf(wide))
                                           : nullptr);
               gHost.unlockString(wide);
             }
           }
         },
         [&](int calls) {
           for (int i = 0; i < calls; ++i) {
             Consume(static_cast<uint32_t>(lists[i % live]->SetThumbnailTooltip(window, kWideTip)));
           }
         }});
  }
  // Released only after the last Measure, since the sides capture the vectors by reference and use
  // the borrowed list pointers.
  for (const Handle o : instances) {
    gHost.unlockObject(o);
  }
  gHost.unlockString(tip);
  DestroyWindow(window);
}

// --- WindowsIniZRK -------------------------------------------------------------------------------

std::string TempIni() {
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  // The process id keeps two runs at the same time from sharing a file. GetTempPathA ends the
  // folder with a backslash, so the name follows directly, and a full path keeps the profile
  // functions from looking in the Windows folder.
  const std::string path =
      std::string(folder) + "zrk-limits-" + std::to_string(GetCurrentProcessId()) + ".ini";
  // The rows depend on these names: Number and Text are the hits, and no section has a key called
  // Missing, which gives the misses.
  std::string text = "[Values]\r\nNumber=12345\r\nText=the quick brown fox\r\n[Hundred]\r\n";
  for (int i = 0; i < 100; ++i) {
    char line[64];
    // Writes Entry000 to Entry099. Each line is 35 characters with its line end, well within the
    // 64 of the buffer.
    std::snprintf(line, sizeof line, "Entry%03d=value %03d of the hundred\r\n", i, i);
    text += line;
  }
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // WriteFile needs somewhere to put the count when no OVERLAPPED is given, even though the count
  // is not used.
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  // The file was opened without sharing, so the profile functions could not read it until this
  // handle is closed. The caller deletes the file.
  CloseHandle(file);
  return path;
}

void IniRows() {
  constexpr char kClass[] = "WindowsIniZRK";
  using IntLookup = int32_t(__cdecl*)(Handle, Handle, Handle, int32_t);
  using StringLookup = Handle(__cdecl*)(Handle, Handle, Handle, Handle);
  using SectionLookup = Handle(__cdecl*)(Handle, Handle);
  const auto intLookup = Method<IntLookup>(
      kClass,
      "GetPrivateProfileInt(appname as string, keyname as string, default as integer) as integer");
  const auto stringLookup = Method<StringLookup>(
      kClass,
      "GetPrivateProfileString(appname as string, keyname as string, default as string) as string");
  const auto sectionLookup =
      Method<SectionLookup>(kClass, "GetPrivateProfileSection(appname as string) as string");
  const std::string path = TempIni();
  const Handle ini = gHost.newInstance(kClass);
  const Handle filename = Made(path.c_str(), lean::kUTF8);
  FieldOf<Handle>(ini, kClass, "Filename") = filename;  // the field owns the reference
  // A reference into the instance, and captured as one by the limit sides, so the size is read
  // from the object on each call as the plugin must read it. A captured copy would leave out that
  // load.
  const int32_t& bufferSize = FieldOf<int32_t>(ini, kClass, "BufferSize");
  const Handle values = Made("Values", lean::kUTF8);
  const Handle hundred = Made("Hundred", lean::kUTF8);
  const Handle number = Made("Number", lean::kUTF8);
  const Handle text = Made("Text", lean::kUTF8);
  const Handle missing = Made("Missing", lean::kUTF8);
  const Handle fallback = Made("fallback", lean::kUTF8);
  // Static, so the lambdas that copy their captures use this one array and do not each carry
  // 32,000 bytes.
  static char buffer[32000];
  // Points into the text of filename, so it is good only while that string is alive; ini's field
  // keeps it until the end of these rows.
  const char* file = lean::TextOf(filename);

  for (const bool hit : {true, false}) {
    const Handle key = hit ? number : missing;
    Measure({std::string("GetPrivateProfileInt ") + (hit ? "hit" : "miss") + ", default",
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 // The hit yields 12345 and the miss the default, 7.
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
    // The default's copy, a zero-filled buffer of BufferSize bytes, the answer made a string;
    // the default itself, with a reference, when there is no answer.
    Measure({std::string("GetPrivateProfileString ") + (hit ? "hit" : "miss") + ", default",
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 // The result's release is timed too, and the limit side does the same, so both
                 // pay for the whole life of the string.
                 gHost.unlockString(stringLookup(ini, values, key, fallback));
               }
             },
             [=, &bufferSize](int calls) {
               for (int i = 0; i < calls; ++i) {
                 gFloor.stringLookup(ini, values, key, fallback);
                 const Handle copy =
                     Made(lean::TextOf(fallback), lean::LengthOf(fallback), lean::kLatin1);
                 const HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bufferSize);
                 const DWORD n = GetPrivateProfileStringA(
                     lean::TextOf(values), lean::TextOf(key), lean::TextOf(copy),
                     static_cast<char*>(block), bufferSize, file);
                 // With a large enough BufferSize, the hit returns n = 19 for "the quick brown
                 // fox". The miss returns n = 8, because Windows itself copies the default into
                 // the block. In both cases a new string is made; n = 0 would need an empty
                 // answer.
                 Handle result = n > 0 ? Made(block, n, lean::kLatin1) : nullptr;
                 GlobalFree(block);
                 gHost.unlockString(copy);
                 if (result == nullptr) {
                   // Takes a reference of its own on the default, so the unlock below is balanced
                   // whichever string became the result.
                   gHost.lockString(fallback);
                   result = fallback;
                 }
                 gHost.unlockString(result);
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
               gFloor.sectionLookup(ini, hundred);
               const HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bufferSize);
               const DWORD n = GetPrivateProfileSectionA(
                   lean::TextOf(hundred), static_cast<char*>(block), bufferSize, file);
               // The section arrives as entries that each end in a zero, so the string must be
               // made from n and not by looking for the first zero. Each entry takes 33 characters
               // and its zero, about 3,400 bytes for the hundred.
               const Handle result = n > 0 ? Made(block, n, lean::kLatin1) : nullptr;
               GlobalFree(block);
               gHost.unlockString(result);
             }
           },
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               Consume(GetPrivateProfileSectionA("Hundred", buffer, sizeof buffer, file));
             }
           }});
  gHost.unlockObject(ini);
  // filename is left out because ini's field holds its reference; unlocking it here as well would
  // drop one reference too many.
  for (const Handle s : {values, hundred, number, text, missing, fallback}) {
    gHost.unlockString(s);
  }
  DeleteFileA(path.c_str());
}

// --- CPUIDZRK ------------------------------------------------------------------------------------

struct Leaf {
  // The order matters: the brand text is copied out of this struct as 16 bytes in one piece, and
  // the CPUID row stores the whole struct in ClassData.
  uint32_t eax, ebx, ecx, edx;
};

// The leaf read through a volatile, so that no compiler merges two identical queries (the
// instruction is written as plain inline assembly, which a compiler may treat as pure).
Leaf Query(uint32_t leafNumber) {
  const volatile uint32_t leaf = leafNumber;
  Leaf r{};
#if defined(_MSC_VER)
  int regs[4];
  // The second argument is subleaf 0, set explicitly because some leaves answer according to ECX.
  __cpuidex(regs, static_cast<int>(leaf), 0);
  r = {static_cast<uint32_t>(regs[0]), static_cast<uint32_t>(regs[1]),
       static_cast<uint32_t>(regs[2]), static_cast<uint32_t>(regs[3])};
#else
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

// The constructor's six queries; `make` gets the vendor's 12 bytes and the brand's 48.
template <typename Make>
void Identify(Make make) {
  const Leaf vendor = Query(0);
  char text[48];
  // The vendor's letters lie in EBX, EDX, ECX, which is not the order of the struct, so three
  // separate copies are needed.
  std::memcpy(text, &vendor.ebx, 4);
  std::memcpy(text + 4, &vendor.edx, 4);
  std::memcpy(text + 8, &vendor.ecx, 4);
  make(text, 12u);
  // The answer is not used for any string, but the query is one of the six and has to be made.
  Consume(Query(1).eax);
  // This leaf reports the highest extended leaf. The brand needs 0x80000002 to 0x80000004, so on a
  // processor that stops lower make is called just once, for the vendor.
  if (Query(0x80000000).eax >= 0x80000004) {
    for (uint32_t i = 0; i < 3; ++i) {
      const Leaf brand = Query(0x80000002 + i);
      // The three leaves fill bytes 0 to 15, 16 to 31 and 32 to 47, overwriting the vendor text;
      // make must therefore have copied what it was given earlier.
      std::memcpy(text + 16 * i, &brand, 16);
    }
    // The 48 bytes may be full with no zero at the end, so the search for one is bounded.
    make(text, static_cast<uint32_t>(strnlen(text, sizeof text)));
  }
}

void CpuidRows() {
  constexpr char kClass[] = "CPUIDZRK";
  using Selector = bool(__cdecl*)(Handle, int32_t);
  const auto cpuid = Method<Selector>(kClass, "CPUID(Selector as integer) as boolean");
  Measure({"CPUIDZRK construction and release",
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               gHost.unlockObject(gHost.newInstance(kClass));
             }
           },
           [](int calls) {
             for (int i = 0; i < calls; ++i) {
               const Handle o = gHost.newInstance("FloorZRK");
               // Two slots are enough because Identify calls make at most twice. The second stays
               // null when the processor gives no brand, and is then passed to unlockString as it
               // is.
               Handle strings[2] = {};
               int made = 0;
               Identify([&](const char* text, uint32_t length) {
                 strings[made++] = Made(text, length, lean::kASCII);
               });
               for (const Handle s : strings) {
                 gHost.unlockString(s);
               }
               gHost.unlockObject(o);
             }
           },
           [](int calls) {
             for (int i = 0; i < calls; ++i) {
               Identify([](const char* text, uint32_t length) { Consume(text[0] + length); });
             }
           }});
  const Handle instance = gHost.newInstance(kClass);
  Measure({"CPUIDZRK.CPUID(1)",
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               Consume(cpuid(instance, 1));
             }
           },
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               // The limit works on the plugin's own instance here, and the four registers go into
               // the first 16 bytes of its ClassData.
               gFloor.selector(instance, 1);
               *reinterpret_cast<Leaf*>(DataAt(instance)) = Query(1);
             }
           },
           [](int calls) {
             for (int i = 0; i < calls; ++i) {
               Consume(Query(1).eax);
             }
           }});
  gHost.unlockObject(instance);
}

// --- The version module --------------------------------------------------------------------------

void VersionRows() {
  using Global = Handle(__cdecl*)();
  for (const char* declaration : {"ZRKPluginVersion as string", "ZRKPluginCompileDate as string",
                                  "ZRKPluginCompileTime as string"}) {
    // The alias Global declared above hides the function template of the same name, hence the
    // leading :: to reach the template.
    const auto function = ::Global<Global>(declaration);
    // Called once outside the timing to learn the text, so that the limit and direct sides build
    // strings of exactly the same length and content.
    const Handle sample = function();
    // The bytes are copied out before the unlock, since TextOf points into the string's own
    // buffer.
    const std::string text(lean::TextOf(sample), lean::LengthOf(sample));
    gHost.unlockString(sample);
    // Cuts the declaration at its first space: "ZRKPluginVersion as string" gives the 16
    // characters "ZRKPluginVersion".
    const std::string name(declaration, std::strcspn(declaration, " "));
    Measure({name,
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 gHost.unlockString(function());
               }
             },
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 gFloor.global();
                 gHost.unlockString(
                     Made(text.data(), static_cast<uint32_t>(text.size()), lean::kASCII));
               }
             },
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 // There is no Windows call to compare with, so this side is the limit without its
                 // floor call.
                 gHost.unlockString(
                     Made(text.data(), static_cast<uint32_t>(text.size()), lean::kASCII));
               }
             }});
  }
}

// --- WinExceptionZRK -----------------------------------------------------------------------------

constexpr int32_t kContinueCode = 2;
int32_t __cdecl ContinueHandler(Handle) { return kContinueCode; }

// Lets execution go on after the raise without asking any handler. It shows what the exception
// machinery costs by itself.
LONG WINAPI BareFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_EXECUTION; }

// The limit's own hook, doing what the hook must: one current instance with a reference, each
// instance's filter below its own and whether it is still installed.
struct HookData {
  // Laid over the ClassData of a floor instance, which must therefore be at least this large.
  LPTOP_LEVEL_EXCEPTION_FILTER previous;
  EXCEPTION_RECORD* current;
  uint32_t installed;
};
// Holds a counted reference, so the instance outlives the release made by whoever constructed it.
Handle gLimitCurrent = nullptr;
void* gLimitHandler = nullptr;

HookData* HookOf(Handle o) { return reinterpret_cast<HookData*>(DataAt(o)); }

// May be called more than once for one instance: the flag makes sure the filter below is put back
// a single time, so a later call cannot overwrite a filter installed since.
void LimitClose(Handle o) {
  HookData* d = HookOf(o);
  if (d->installed == 1) {
    d->installed = 0;
    SetUnhandledExceptionFilter(d->previous);
  }
}

LONG WINAPI LimitFilter(EXCEPTION_POINTERS* pointers) {
  if (gLimitCurrent == nullptr || gLimitHandler == nullptr) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  HookData* d = HookOf(gLimitCurrent);
  // The hook is taken out before the handler runs, so an exception raised inside the handler goes
  // to the filter below and not back into this one.
  LimitClose(gLimitCurrent);
  // Set just for the length of the handler call, because the record belongs to the exception being
  // handled and is gone once the filter has returned.
  d->current = pointers->ExceptionRecord;
  const int32_t result = reinterpret_cast<int32_t(__cdecl*)(Handle)>(gLimitHandler)(gLimitCurrent);
  d->current = nullptr;
  return result == kContinueCode ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

// A construction as the hook must make it, on a floor instance (whose own destructor does
// nothing, so the limit closes the instance it lets go itself).
Handle LimitConstruct(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  const Handle o = gHost.newInstance("FloorZRK");
  gLimitHandler = gHost.eventInstance(o, 0);
  // Without a handler there is nothing to call, so the instance is returned without a hook and the
  // current one stays as it is.
  if (gLimitHandler == nullptr) {
    return o;
  }
  if (gLimitCurrent != nullptr) {
    // Must come before the new filter is installed. Otherwise SetUnhandledExceptionFilter would
    // return the old instance's filter, and the new instance would save that as the one below it.
    LimitClose(gLimitCurrent);  // its destructor's work: this was its last reference
    gHost.unlockObject(gLimitCurrent);
  }
  gLimitCurrent = o;
  // The new object now has two references, the caller's and gLimitCurrent's. The caller's release
  // leaves one, and the next construction drops that.
  gHost.lockObject(o);
  HookOf(o)->installed = 1;
  HookOf(o)->previous = SetUnhandledExceptionFilter(filter);
  return o;
}

constexpr DWORD kRaised = 0xE0000001;

void WinExceptionRows() {
  constexpr char kClass[] = "WinExceptionZRK";
  // Has to precede the first construction, because the handler is asked for while an instance is
  // being made.
  lean::SetEventHandler(reinterpret_cast<void*>(ContinueHandler));
  Measure({"WinExceptionZRK construction and release",
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               gHost.unlockObject(gHost.newInstance(kClass));
             }
           },
           [](int calls) {
             for (int i = 0; i < calls; ++i) {
               gHost.unlockObject(LimitConstruct(BareFilter));
             }
           },
           [](int calls) {
             for (int i = 0; i < calls; ++i) {
               // The inner call installs the filter and returns the one before it, which the outer
               // call puts back: the two calls a hook needs, with nothing changed afterwards.
               SetUnhandledExceptionFilter(SetUnhandledExceptionFilter(BareFilter));
             }
           }});
  Measure({"WinExceptionZRK construction, raise, continue, release",
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               const Handle o = gHost.newInstance(kClass);
               // Flags of 0 make the exception continuable, so a filter that answers
               // EXCEPTION_CONTINUE_EXECUTION brings control back to the next line. Under a
               // debugger Windows does not call the top-level filter, so this row has to run
               // without one.
               RaiseException(kRaised, 0, 0, nullptr);
               gHost.unlockObject(o);
             }
           },
           [](int calls) {
             for (int i = 0; i < calls; ++i) {
               // Uses the full filter, since here the exception does arrive and the handler has to
               // be called. The construction row never raises, so BareFilter is enough there.
               const Handle o = LimitConstruct(LimitFilter);
               RaiseException(kRaised, 0, 0, nullptr);
               gHost.unlockObject(o);
             }
           },
           [](int calls) {
             for (int i = 0; i < calls; ++i) {
               const LPTOP_LEVEL_EXCEPTION_FILTER previous =
                   SetUnhandledExceptionFilter(BareFilter);
               RaiseException(kRaised, 0, 0, nullptr);
               SetUnhandledExceptionFilter(previous);
             }
           }});
  // The last construction still holds its reference and may still have its filter installed,
  // because only a following construction would have let it go.
  if (gLimitCurrent != nullptr) {
    LimitClose(gLimitCurrent);
    gHost.unlockObject(gLimitCurrent);
    gLimitCurrent = nullptr;
  }
}

// --- WindowsEthernetZRK --------------------------------------------------------------------------

using GetAdaptersInfoFunction = DWORD(WINAPI*)(void*, ULONG*);
GetAdaptersInfoFunction gGetAdaptersInfo = nullptr;

// The host calls of one plugin call, counted on the plugin side, and made again by the limit.
struct HostCalls {
  // CountedCalls fills these by position. They are all of one type, so a changed order would
  // compile and replay the wrong calls.
  int64_t newInstance, build, setEncoding, lockObject, unlockObject, lockString, unlockString;
};

template <typename Call>
HostCalls CountedCalls(Call call) {
  // A copy, because gCounts goes on counting during the calls; the later view can be a reference.
  const lean::Counts before = lean::gCounts;
  // The integer division averages over four calls and drops what happens just once: four calls
  // building 9 strings each, plus one extra string, give 37 / 4 = 9.
  constexpr int kCalls = 4;
  for (int i = 0; i < kCalls; ++i) {
    call();
  }
  const lean::Counts& after = lean::gCounts;
  return {(after.newInstance - before.newInstance) / kCalls,
          (after.build - before.build) / kCalls,
          (after.setEncoding - before.setEncoding) / kCalls,
          (after.lockObject - before.lockObject) / kCalls,
          (after.unlockObject - before.unlockObject) / kCalls,
          (after.lockString - before.lockString) / kCalls,
          (after.unlockString - before.unlockString) / kCalls};
}

// A snapshot as it must be made: the size asked, the zero-filled records, the host's objects
// and strings, the zero-filled object tables (one for the adapters, two for each adapter's
// address lists), all released again with the snapshot.
void LimitSnapshot(const HostCalls& calls, int64_t adapters, Handle owner) {
  // Static, and cleared rather than freed at the end, so that after the first snapshots the
  // vectors no longer grow inside the timed loop.
  static std::vector<Handle> objects;
  static std::vector<Handle> strings;
  static std::vector<HGLOBAL> tables;
  ULONG size = 0;
  // Called without a buffer, the function reports the size it needs, and that size decides the
  // block allocated next.
  gGetAdaptersInfo(nullptr, &size);
  const HGLOBAL records = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size + 100);
  gGetAdaptersInfo(records, &size);
  // Three adapters, for example, give 1 + 2 * 3 = 7 tables.
  for (int64_t i = 0; i < 1 + 2 * adapters; ++i) {
    tables.push_back(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 100));
  }
  // For a construction the caller has already made the owner, and the count includes it. With 4
  // instances counted, 3 are made here; for an update, which has no owner, all 4 are.
  for (int64_t i = owner != nullptr ? 1 : 0; i < calls.newInstance; ++i) {
    objects.push_back(gHost.newInstance("FloorZRK"));
  }
  for (int64_t i = 0; i < calls.build; ++i) {
    strings.push_back(gHost.build("192.168.100.200", 15));
  }
  for (int64_t i = 0; i < calls.setEncoding; ++i) {
    gHost.setEncoding(strings[static_cast<size_t>(i) % strings.size()], 0);
  }
  for (int64_t i = 0; i < calls.lockObject; ++i) {
    gHost.lockObject(objects[static_cast<size_t>(i) % objects.size()]);
  }
  GlobalFree(records);
  // The caller releases the owner itself, so that one unlock is taken off the count.
  int64_t unlocks = calls.unlockObject - (owner != nullptr ? 1 : 0);
  // First the extra references go, in the order they were taken, then the loop below drops each
  // object's first one. With an owner, 3 objects, 3 locks and 7 counted unlocks, the budget is 6:
  // 3 here and 3 below.
  for (int64_t i = 0; i < calls.lockObject && unlocks > 0; ++i, --unlocks) {
    gHost.unlockObject(objects[static_cast<size_t>(i) % objects.size()]);
  }
  for (const Handle o : objects) {
    if (unlocks-- > 0) {
      gHost.unlockObject(o);
    }
  }
  for (const Handle s : strings) {
    gHost.unlockString(s);
  }
  for (const HGLOBAL table : tables) {
    GlobalFree(table);
  }
  objects.clear();
  strings.clear();
  tables.clear();
}

void EthernetRows() {
  constexpr char kClass[] = "WindowsEthernetZRK";
  using Update = void(__cdecl*)(Handle);
  using Item = Handle(__cdecl*)(Handle, int32_t);
  const auto update = Method<Update>(kClass, "Update");
  const auto item = Method<Item>(kClass, "Item(index as integer) as WindowsEthernetAdapterZRK");
  gGetAdaptersInfo = reinterpret_cast<GetAdaptersInfoFunction>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("iphlpapi.dll"), "GetAdaptersInfo")));
  const Handle instance = gHost.newInstance(kClass);
  // The first word of ClassData is the number of adapters, already filled in by the constructor.
  // The Item row reads the same word as its bound.
  const int32_t adapters = *reinterpret_cast<int32_t*>(lean::DataOf(instance));
  std::printf("  %d adapters\n", adapters);
  // Static, so the lambda below can use it without capturing it, and so that no allocation falls
  // inside the direct side's time.
  static std::vector<uint8_t> buffer(1 << 20);
  const auto direct = [](int calls) {
    for (int i = 0; i < calls; ++i) {
      ULONG size = 0;
      gGetAdaptersInfo(nullptr, &size);
      // Offers the whole buffer rather than the size just asked, so the second call has room even
      // if the list grew in between.
      size = static_cast<ULONG>(buffer.size());
      Consume(gGetAdaptersInfo(buffer.data(), &size));
    }
  };
  // These counts include the instance's own creation and release, which is why the limit for this
  // row passes its instance as the owner.
  const HostCalls constructing =
      CountedCalls([&] { gHost.unlockObject(gHost.newInstance(kClass)); });
  Measure({"WindowsEthernetZRK construction and release",
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               gHost.unlockObject(gHost.newInstance(kClass));
             }
           },
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               const Handle o = gHost.newInstance("FloorZRK");
               LimitSnapshot(constructing, adapters, o);
               gHost.unlockObject(o);
             }
           },
           direct});
  // Counted on an instance that already holds a snapshot, so releasing the old objects and strings
  // is part of the counts, as it is in every timed call.
  const HostCalls updating = CountedCalls([&] { update(instance); });
  Measure({"WindowsEthernetZRK.Update",
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               update(instance);
             }
           },
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               gFloor.nothing(instance);
               LimitSnapshot(updating, adapters, nullptr);
             }
           },
           direct});
  // The direct side reads the first slot without any test, so the row needs at least one adapter.
  if (adapters > 0) {
    const Handle first = item(instance, 0);
    gHost.unlockObject(first);
    // Item hands out a kept adapter with one more reference, which the caller drops.
    Measure({"WindowsEthernetZRK.Item(0)",
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 gHost.unlockObject(item(instance, 0));
               }
             },
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 gFloor.itemAt(instance, 0);
                 const auto* data = reinterpret_cast<const uint32_t*>(DataAt(instance));
                 // The list's count (at most its 25 slots) bounds the index; a list without
                 // its block, or an empty slot, gives none.
                 const auto* entries = reinterpret_cast<Handle*>(data[1]);
                 // Clamps the count to the slots there are: 3 stays 3, while 30 would become 25.
                 const uint32_t count = data[0] < 25 ? data[0] : 25;
                 const Handle kept = entries != nullptr && 0 < count ? entries[0] : nullptr;
                 if (kept != nullptr) {
                   gHost.lockObject(kept);
                 }
                 gHost.unlockObject(kept);
               }
             },
             [=](int calls) {
               const auto* data = reinterpret_cast<const uint32_t*>(lean::DataOf(instance));
               for (int i = 0; i < calls; ++i) {
                 Consume(reinterpret_cast<uintptr_t>(reinterpret_cast<Handle*>(data[1])[0]));
               }
             }});
  }
  gHost.unlockObject(instance);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // An option needs a value after it; without one, or with a name not listed here, the argument
    // is passed over.
    if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
      gData = std::fopen(argv[++i], "w");
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      gRounds = std::atoi(argv[++i]);
    }
  }
  // Every limit side calls into the floor plugin, so nothing can be measured without it. A plugin
  // that fails to load further down only loses its own rows.
  if (!lean::Load(OwnFolder() + "zrk_floor_plugin.dll")) {
    std::printf("zrk_floor_plugin.dll not found beside the program\n");
    return 1;
  }
  // The order is fixed: the floor plugin is loaded first, so that BindFloor finds its class, and
  // both bindings come before the first row.
  BindHost();
  BindFloor();
  std::printf("time-stamp counter: %.4f ns per tick\n", bench::NsPerTick());
  std::printf("%-58s %12s %12s %12s %8s %9s %8s\n", "row", "plugin ns", "limit ns", "direct ns",
              "/limit", "/direct", "batch");
  FloorRows();
  struct Plugin {
    const char* dll;
    void (*rows)();
  };
  const Plugin plugins[] = {
      {"libZRKWindowsINI", IniRows},
      {"libZRKEthernet", EthernetRows},
      {"libZRKWinException", WinExceptionRows},
      {"libZRKCPUID", CpuidRows},
      {"libZRKWindowsTaskbarList", TaskbarRows},
      {"libZRKPluginVersion", VersionRows},
  };
  int status = 0;
  for (const Plugin& plugin : plugins) {
    // A plugin that does not load makes the exit code 1 while the rest are still measured. A
    // loaded plugin that lacks a method ends the whole run, inside Method or Global.
    if (!lean::Load(DistFolder() + plugin.dll + ".dll")) {
      std::printf("%s not loaded\n", plugin.dll);
      status = 1;
      continue;
    }
    plugin.rows();
  }
  return status;
}
