// WindowsTaskbarListZRK against the same ITaskbarList3 method called on a taskbar object of the
// benchmark's own.
#include <windows.h>
// windows.h first: shobjidl.h relies on its types.
#include <shobjidl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pairs.h"

namespace bench {
namespace {

constexpr char kClass[] = "WindowsTaskbarListZRK";
constexpr char kTip[] = "Copying 5 of 10 files";
constexpr wchar_t kWideTip[] = L"Copying 5 of 10 files";

using SetProgressValueMethod = void(__cdecl*)(void*, int32_t, uint64_t, uint64_t);
using SetThumbnailTooltipMethod = void(__cdecl*)(void*, int32_t, void*);
using ConvertString = void*(__cdecl*)(void*, uint32_t);
using UnlockString = void(__cdecl*)(void*);

// The text of a host string in place, as plugins read it: word 1 is the buffer, whose text starts
// one byte in (the stand-in ends every text with zero bytes).
const wchar_t* TextOf(void* hostString) {
  const char* buffer = *reinterpret_cast<char* const*>(static_cast<char*>(hostString) + 4);
  return reinterpret_cast<const wchar_t*>(buffer + 1);
}

// The median of a set of figures and the quartiles round it, to show how noisy they are.
struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
};

Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return {values[n / 2], values[n / 4], values[(3 * n) / 4]};
}

double NsPerCall(const Side& side, int calls) {
  const double start = NowNs();
  side(calls);
  return (NowNs() - start) / calls;
}

struct Alternated {
  Spread plugin;
  Spread direct;
  Spread ratio;  // of each round's two batches
};

// Like the harness's pairs, but the side that goes first changes from round to round, so that
// neither side always runs on caches the other one left.
Alternated MeasureAlternating(const Side& plugin, const Side& direct, const Settings& settings) {
  plugin(1);
  direct(1);
  int calls = 1;
  while (NsPerCall(plugin, calls) * calls < settings.batchMicroseconds * 1000) {
    calls *= 2;
  }
  std::vector<double> pluginNs;
  std::vector<double> directNs;
  std::vector<double> ratios;
  for (int round = 0; round < settings.rounds; ++round) {
    if (round % 2 == 0) {
      pluginNs.push_back(NsPerCall(plugin, calls));
      directNs.push_back(NsPerCall(direct, calls));
    } else {
      directNs.push_back(NsPerCall(direct, calls));
      pluginNs.push_back(NsPerCall(plugin, calls));
    }
    CountPluginCalls(calls);
    ratios.push_back(pluginNs.back() / directNs.back());
  }
  return {SpreadOf(pluginNs), SpreadOf(directNs), SpreadOf(ratios)};
}

void PrintAlternated(const char* name, const Alternated& a) {
  std::printf("%-34s %6.1f [%6.1f-%6.1f] %6.1f [%6.1f-%6.1f] %5.2f [%5.2f-%5.2f]\n", name,
              a.plugin.median, a.plugin.low, a.plugin.high, a.direct.median, a.direct.low,
              a.direct.high, a.ratio.median, a.ratio.low, a.ratio.high);
  std::fflush(stdout);
}

}  // namespace

PhaseReport BenchTaskbar(const Settings& settings) {
  // A direct caller holding a host string converts it through the host as well. These addresses
  // are asked for before the phase counts look-ups.
  const auto convert = reinterpret_cast<ConvertString>(standin::Resolve("REALConvertString"));
  const auto unlock = reinterpret_cast<UnlockString>(standin::Resolve("REALUnlockString"));
  Phase phase("libZRKWindowsTaskbarList: WindowsTaskbarListZRK");
  if (!phase.Load("libZRKWindowsTaskbarList")) {
    return phase.Skip("libZRKWindowsTaskbarList.dll not loaded");
  }
  standin::Host host;
  const auto setProgressValue = MethodFunction<SetProgressValueMethod>(
      kClass, "SetProgressValue(WindowHandle as integer, Completed as UInt64, Total as UInt64)");
  const auto setThumbnailTooltip = MethodFunction<SetThumbnailTooltipMethod>(
      kClass, "SetThumbnailTooltip(TabWindowHandle as integer, tip as string)");

  CoInitialize(nullptr);
  ITaskbarList3* direct = nullptr;
  CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                   reinterpret_cast<void**>(&direct));
  if (direct == nullptr) {
    return phase.Skip("the shell's taskbar object could not be created");
  }
  direct->HrInit();

  // A window of the program's own, as a caller would pass (headless under Wine's null driver).
  const HWND window = CreateWindowExA(0, "STATIC", "zrk bench", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                      nullptr, nullptr, nullptr, nullptr);
  const auto handle = static_cast<int32_t>(reinterpret_cast<uintptr_t>(window));

  standin::Object taskbar = host.New(kClass);
  void* instance = taskbar.Get();
  const standin::String tip = host.MakeString(kTip, standin::EncodingUTF8);
  std::printf("  Lasterror after construction %d, window %s\n",
              host.GetProperty(taskbar, "Lasterror").integer, window != nullptr ? "made" : "none");

  phase.Run({"WindowsTaskbarListZRK.SetProgressValue",
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 setProgressValue(instance, handle, static_cast<uint64_t>(i), 1000000);
               }
             },
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 Consume(static_cast<uint32_t>(
                     direct->SetProgressValue(window, static_cast<ULONGLONG>(i), 1000000)));
               }
             }},
            settings);

  phase.Run({"WindowsTaskbarListZRK.SetThumbnailTooltip",
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 setThumbnailTooltip(instance, handle, tip.Get());
               }
             },
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 Consume(static_cast<uint32_t>(direct->SetThumbnailTooltip(window, kWideTip)));
               }
             }},
            settings);

  phase.Run({"SetThumbnailTooltip, direct side converting too",
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 setThumbnailTooltip(instance, handle, tip.Get());
               }
             },
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 void* wide = convert(tip.Get(), standin::EncodingUTF16);
                 Consume(static_cast<uint32_t>(direct->SetThumbnailTooltip(window, TextOf(wide))));
                 unlock(wide);
               }
             }},
            settings);

  // The same call with more instances alive, made on the oldest one (a plugin that looked its
  // instances up in a list of all of them would pay most there).
  std::printf(
      "  SetProgressValue by live instances, %d rounds, the side going first alternating; "
      "medians [quartiles]\n",
      settings.rounds);
  std::printf("  %-32s %22s %22s %19s\n", "live instances", "plugin ns/call", "direct ns/call",
              "ratio per round");
  const Side pluginProgress = [&](int calls) {
    for (int i = 0; i < calls; ++i) {
      setProgressValue(instance, handle, static_cast<uint64_t>(i), 1000000);
    }
  };
  const Side directProgress = [&](int calls) {
    for (int i = 0; i < calls; ++i) {
      Consume(static_cast<uint32_t>(
          direct->SetProgressValue(window, static_cast<ULONGLONG>(i), 1000000)));
    }
  };
  std::vector<standin::Object> others;
  double pluginAtOne = 0;
  double pluginAtMost = 0;
  double worstRatio = 0;
  for (const int live : {1, 100, 1000}) {
    while (static_cast<int>(others.size()) + 1 < live) {
      others.push_back(host.New(kClass));
    }
    const Alternated a = MeasureAlternating(pluginProgress, directProgress, settings);
    const std::string name = "  " + std::to_string(live);
    PrintAlternated(name.c_str(), a);
    if (live == 1) {
      pluginAtOne = a.plugin.median;
    }
    pluginAtMost = a.plugin.median;
    worstRatio = std::max(worstRatio, a.ratio.median);
  }
  std::printf(
      "  plugin ns/call with 1000 live / with 1: %.2f (at most 1.5); highest ratio to direct: "
      "%.2f (at most 2.5)\n",
      pluginAtMost / pluginAtOne, worstRatio);
  others.clear();

  // The tooltip converts and releases a string at every call.
  phase.TopUp([&](int calls) {
    for (int i = 0; i < calls; ++i) {
      setThumbnailTooltip(instance, handle, tip.Get());
    }
  });
  taskbar.Reset();
  direct->Release();
  if (window != nullptr) {
    DestroyWindow(window);
  }
  return phase.Finish();
}

}  // namespace bench
