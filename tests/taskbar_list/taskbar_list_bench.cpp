// WindowsTaskbarListZRK against its limit: the three calls on one live instance and round robin
// over 1,000, and SetProgressValue by the number of live instances.
#include <windows.h>
// windows.h first: the shell header needs its types.
#include <shobjidl.h>

#include <string>
#include <vector>

#include "bench.h"

namespace {

using bench::Consume;
using bench::DataAt;
using bench::gFloor;
using bench::gHost;
using bench::Handle;
using bench::Made;
using bench::Measure;
using bench::Method;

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
  CoInitialize(nullptr);
  const HWND window = CreateWindowExA(0, "STATIC", "zrk bench", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                      nullptr, nullptr, nullptr, nullptr);
  const auto handle = static_cast<int32_t>(reinterpret_cast<uintptr_t>(window));
  const Handle tip = Made("Copying 5 of 10 files", lean::kUTF8);
  static const wchar_t kWideTip[] = L"Copying 5 of 10 files";

  std::vector<Handle> instances;
  std::vector<ITaskbarList3*> lists;  // each instance's Handle3, for the direct side
  // The field offsets, read from the class's property rows once.
  const int32_t lastErrorAt = lean::FieldOffset(kClass, "Lasterror");
  const int32_t handle3At = lean::FieldOffset(kClass, "Handle3");
  const auto lastError = [=](Handle o) -> int32_t& {
    return *reinterpret_cast<int32_t*>(DataAt(o) + lastErrorAt);
  };
  const auto handle3 = [=](Handle o) {
    return *reinterpret_cast<ITaskbarList3**>(DataAt(o) + handle3At);
  };
  for (const int live : {1, 100, 1000}) {
    while (static_cast<int>(instances.size()) < live) {
      instances.push_back(gHost.newInstance(kClass));
      lists.push_back(handle3(instances.back()));
      if (lists.back() == nullptr) {
        std::printf("  (no ITaskbarList3: the taskbar rows are skipped)\n");
        return;
      }
    }
    const std::string suffix = live == 1     ? ", 1 live"
                               : live == 100 ? ", 100 live round robin"
                                             : ", 1,000 live round robin";
    Measure({"SetProgressValue" + suffix,
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 setProgressValue(instances[i % live], handle, static_cast<uint64_t>(i), 1000000);
               }
             },
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 const Handle o = instances[i % live];
                 gFloor.withProgress(o, handle, static_cast<uint64_t>(i), 1000000);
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
             },
             "", "taskbar_list SetProgressValue by live instances", static_cast<double>(live)});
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
  for (const Handle o : instances) {
    gHost.unlockObject(o);
  }
  gHost.unlockString(tip);
  DestroyWindow(window);
}

}  // namespace

ZRK_BENCH_PART(
    TaskbarRows,
    "taskbar rows, the `Lasterror` and `Handle3` words of the instance's ClassData, the interface "
    "call, and for the tooltip the host's conversion to UTF-16 handed over in place and released. "
    "The plugin's tooltip copies the converted text to an aligned buffer of its own (on the stack "
    "up to 255 characters): the host's text starts one byte into its buffer, so passing it in "
    "place would hand the shell a misaligned pointer; that copy is most of the tooltip's distance "
    "from its limit.",
    {"WindowsTaskbarListZRK",
     "SetProgressValue(WindowHandle as integer, Completed as UInt64, Total as UInt64)",
     "SetProgressValue",
     {0, 1, 0, 2, 0},
     bench::Gives::Nothing,
     "The first call through the taskbar interface obtained at construction runs Wine's shell "
     "code for the first time; the plugin binds nothing lazily there."});
