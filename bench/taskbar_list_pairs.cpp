// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// WindowsTaskbarListZRK against the same ITaskbarList3 method called on a taskbar object of the
// benchmark's own.
#include <windows.h>
// windows.h first: shobjidl.h relies on its types.
#include <shobjidl.h>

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

}  // namespace

PhaseReport BenchTaskbar(const Settings& settings) {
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

  // The host side converts the same string to UTF-16 and releases the copy, as the plugin must.
  Pair tooltip{"WindowsTaskbarListZRK.SetThumbnailTooltip",
               [&](int calls) {
                 for (int i = 0; i < calls; ++i) {
                   setThumbnailTooltip(instance, handle, tip.Get());
                 }
               },
               [&](int calls) {
                 for (int i = 0; i < calls; ++i) {
                   Consume(static_cast<uint32_t>(direct->SetThumbnailTooltip(window, kWideTip)));
                 }
               }};
  tooltip.replayHost = true;
  tooltip.replay.convertFrom = tip.Get();
  tooltip.replay.convertTo = standin::EncodingUTF16;
  phase.Run(tooltip, settings);

  // The same call with more instances alive, made on each of them in turn (a plugin that looked
  // its instances up in a list of all of them, or whose records missed the cache, pays there).
  std::vector<standin::Object> others;
  std::vector<void*> liveInstances = {instance};
  const Side directProgress = [&](int calls) {
    for (int i = 0; i < calls; ++i) {
      Consume(static_cast<uint32_t>(
          direct->SetProgressValue(window, static_cast<ULONGLONG>(i), 1000000)));
    }
  };
  for (const int live : {1, 100, 1000}) {
    while (static_cast<int>(others.size()) + 1 < live) {
      others.push_back(host.New(kClass));
      liveInstances.push_back(others.back().Get());
    }
    const Side pluginProgress = [&, live](int calls) {
      for (int i = 0; i < calls; ++i) {
        setProgressValue(liveInstances[static_cast<size_t>(i % live)], handle,
                         static_cast<uint64_t>(i), 1000000);
      }
    };
    Pair pair{"SetProgressValue, " + std::to_string(live) + " live", pluginProgress,
              directProgress};
    pair.series = "taskbar_list SetProgressValue by live instances";
    pair.x = live;
    phase.Run(pair, settings);
  }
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
