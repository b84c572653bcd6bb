// WindowsTaskbarListZRK against the same ITaskbarList3 method called on a taskbar object of the
// benchmark's own.
#include <windows.h>
// windows.h first: shobjidl.h relies on its types.
#include <shobjidl.h>

#include <cstdint>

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
