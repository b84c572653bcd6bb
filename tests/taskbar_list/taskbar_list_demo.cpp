// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// libZRKWindowsTaskbarList: a hidden window of the tool's own gets a taskbar button with a
// progress value; every call is followed by its Lasterror.
#include <windows.h>

#include <string_view>

#include "demo.h"
#include "wine_limits.h"

namespace hosttool {
namespace {

using standin::Arg;

constexpr char kWindowClass[] = "ZRKHostToolDemoWindow";

// A top-level window that is never shown, destroyed when the owner goes.
class HiddenWindow {
 public:
  HiddenWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kWindowClass;
    registered_ = RegisterClassA(&windowClass) != 0;
    if (registered_) {
      window_ = CreateWindowExA(0, kWindowClass, "ZRK host tool demo", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, 320, 200, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
    }
    error_ = window_ == nullptr ? GetLastError() : 0;
  }
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;
  ~HiddenWindow() {
    if (window_ != nullptr) {
      DestroyWindow(window_);
    }
    if (registered_) {
      UnregisterClassA(kWindowClass, GetModuleHandleA(nullptr));
    }
  }
  HWND Get() const { return window_; }
  DWORD Error() const { return error_; }

 private:
  bool registered_ = false;
  HWND window_ = nullptr;
  DWORD error_ = 0;
};

constexpr uint32_t kNotImplemented = 0x80004001;

// `wineNote`: what to say instead of the bare name when the result is E_NOTIMPL.
std::string HResultText(int32_t result, const std::string& wineNote = "") {
  if (result == -1) {
    return "-1 (no call made: the interface is missing)";
  }
  struct Known {
    uint32_t code;
    const char* name;
  };
  static const Known kKnown[] = {
      {0x00000000, "S_OK"},          {0x00000001, "S_FALSE"},      {0x80004001, "E_NOTIMPL"},
      {0x80004002, "E_NOINTERFACE"}, {0x80004003, "E_POINTER"},    {0x80004005, "E_FAIL"},
      {0x8007000E, "E_OUTOFMEMORY"}, {0x80070057, "E_INVALIDARG"}, {0x80070006, "E_HANDLE"},
  };
  std::string text = std::to_string(result);
  for (const Known& known : kKnown) {
    if (known.code == static_cast<uint32_t>(result)) {
      const std::string note =
          known.code == kNotImplemented && !wineNote.empty() ? ": " + wineNote : "";
      return text +
             (result == 0 ? " (S_OK)" : " (" + Hex(known.code) + " " + known.name + note + ")");
    }
  }
  return text + " (" + Hex(static_cast<uint32_t>(result)) + ")";
}

}  // namespace

void DemoTaskbarList(Demo& demo) {
  const HiddenWindow window;
  if (window.Get() == nullptr) {
    demo.Fail("no hidden window could be created (Windows error " + std::to_string(window.Error()) +
              ")");
    return;
  }
  const auto handle = static_cast<int32_t>(reinterpret_cast<uintptr_t>(window.Get()));
  demo.Say("a hidden window of the tool's own: handle " + Hex(static_cast<uint32_t>(handle)));

  standin::Object taskbar = demo.New("WindowsTaskbarListZRK");
  if (!taskbar) {
    return;
  }
  const auto lastError = [&] { return HResultText(demo.Get(taskbar, "Lasterror").integer); };
  demo.Say("new WindowsTaskbarListZRK: Lasterror " + lastError() + " (the result of HrInit)");
  std::string interfaces;
  for (const char* name : {"Handle1", "Handle2", "Handle3", "Handle4"}) {
    interfaces += std::string(interfaces.empty() ? "" : ", ") + name + " " +
                  (demo.Get(taskbar, name).integer != 0 ? "set" : "zero");
  }
  demo.Say("interfaces: " + interfaces);

  const int32_t normal = demo.Constant("WindowsTaskbarListZRK", "ProgressStateFlagNormal");
  const int32_t noProgress = demo.Constant("WindowsTaskbarListZRK", "ProgressStateFlagNoProgress");
  const int32_t noTabFlags = demo.Constant("WindowsTaskbarListZRK", "TabPropertyFlagNone");
  const struct {
    std::string shown;
    const char* method;
    std::vector<Arg> args;
  } kSteps[] = {
      {"AddTab(window)", "AddTab", {Arg::Int(handle)}},
      {"SetProgressState(window, ProgressStateFlagNormal)",
       "SetProgressState",
       {Arg::Int(handle), Arg::Int(normal)}},
      {"SetProgressValue(window, 40, 100)",
       "SetProgressValue",
       {Arg::Int(handle), Arg::U64(40), Arg::U64(100)}},
      {"SetThumbnailTooltip(window, \"ZRK host tool demo\")",
       "SetThumbnailTooltip",
       {Arg::Int(handle), Arg::Text("ZRK host tool demo")}},
      {"SetThumbnailClip(window, 0, 0, 160, 100)",
       "SetThumbnailClip",
       {Arg::Int(handle), Arg::Int(0), Arg::Int(0), Arg::Int(160), Arg::Int(100)}},
      {"SetTabProperties(window, TabPropertyFlagNone)",
       "SetTabProperties",
       {Arg::Int(handle), Arg::Int(noTabFlags)}},
      {"SetProgressState(window, ProgressStateFlagNoProgress)",
       "SetProgressState",
       {Arg::Int(handle), Arg::Int(noProgress)}},
      {"DeleteTab(window)", "DeleteTab", {Arg::Int(handle)}},
  };
  for (const auto& step : kSteps) {
    if (!demo.Call(taskbar, step.method, step.args).ok) {
      continue;
    }
    const standin::Value result = demo.Get(taskbar, "Lasterror");
    const std::string wineLimit =
        WineLimitOf("WindowsTaskbarListZRK", step.method, "Lasterror", result);
    demo.Say(step.shown + ": Lasterror " +
             HResultText(result.integer, wineLimit.empty() ? "" : demo.WineLimit(wineLimit)));
  }
}

// Measured under Wine 8 and 10: the taskbar list answers these two with E_NOTIMPL where Windows
// carries them out (kNotImplemented above).
constexpr WineLimit kTaskbarWineLimits[] = {
    {"WindowsTaskbarListZRK", "SetThumbnailClip", "Lasterror", kNotImplemented,
     "Wine does not implement this; Windows returns S_OK"},
    {"WindowsTaskbarListZRK", "SetTabProperties", "Lasterror", kNotImplemented,
     "Wine does not implement this; Windows returns S_OK"},
};

extern const DemoScenario kDemo_taskbar_list = {
    .registeredName = "WindowsTaskbarListZRK",
    .title = "a taskbar button of a hidden window of the tool's own",
    .run = &DemoTaskbarList,
    .wineLimits = kTaskbarWineLimits};

}  // namespace hosttool
