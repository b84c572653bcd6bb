// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The cases of WindowsTaskbarListZRK: one a registered method row, in the order of the rows, with
// the declaration the row carries, the name a program calls it by, the arguments of a call that
// works and whether it hands the shell a text. The behaviour tests and the robustness sweep
// (every case under every host fault) share it; it needs the host stand-in and nothing of
// GoogleTest.
#pragma once

#include <cstdint>
#include <vector>

#include "standin/host.h"

namespace taskbar_list_cases {

constexpr char kClass[] = "WindowsTaskbarListZRK";
constexpr uint32_t kDeclaredDataSize = 20;  // four interface handles and Lasterror
constexpr int32_t kWindow = 0x00010ABC;

struct MethodCase {
  const char* owner;
  const char* declaration;
  const char* method;
  std::vector<standin::Arg> sound;  // a call that works
  bool text;                        // hands the shell a text
};

inline std::vector<MethodCase> MethodCases() {
  using standin::Arg;
  const Arg w = Arg::Int(kWindow);
  const Arg other = Arg::Int(kWindow + 1);
  return {
      {kClass, "SetActiveAlt(WindowHandle as integer)", "SetActiveAlt", {w}, false},
      {kClass, "ActivateTab(WindowHandle as integer)", "ActivateTab", {w}, false},
      {kClass, "DeleteTab(WindowHandle as integer)", "DeleteTab", {w}, false},
      {kClass, "AddTab(WindowHandle as integer)", "AddTab", {w}, false},
      {kClass,
       "MarkFullscreenWindow(WindowHandle as integer, Fullscreen as Boolean)",
       "MarkFullscreenWindow",
       {w, Arg::Bool(true)},
       false},
      {kClass,
       "SetProgressValue(WindowHandle as integer, Completed as UInt64, Total as UInt64)",
       "SetProgressValue",
       {w, Arg::U64(5), Arg::U64(10)},
       false},
      {kClass,
       "SetProgressState(WindowHandle as integer, Flags as integer)",
       "SetProgressState",
       {w, Arg::Int(2)},
       false},
      {kClass,
       "RegisterTab(TabWindowHandle as integer, MDIWindowHandle as integer)",
       "RegisterTab",
       {w, other},
       false},
      {kClass, "UnregisterTab(TabWindowHandle as integer)", "UnregisterTab", {w}, false},
      {kClass,
       "SetTabOrder(TabWindowHandle as integer, InsertBeforeWindowHandle as integer)",
       "SetTabOrder",
       {w, other},
       false},
      {kClass,
       "SetTabActive(TabWindowHandle as integer, MDIWindowHandle as integer)",
       "SetTabActive",
       {w, other},
       false},
      {kClass,
       "SetTabProperties(TabWindowHandle as integer, flags as integer)",
       "SetTabProperties",
       {w, Arg::Int(4)},
       false},
      {kClass, "SetThumbnailClip(TabWindowHandle as integer)", "SetThumbnailClip", {w}, false},
      {kClass,
       "SetThumbnailClip(TabWindowHandle as integer, x as integer, y as integer, w as integer, "
       "h as integer)",
       "SetThumbnailClip",
       {w, Arg::Int(10), Arg::Int(20), Arg::Int(100), Arg::Int(50)},
       false},
      {kClass,
       "SetThumbnailTooltip(TabWindowHandle as integer, tip as string)",
       "SetThumbnailTooltip",
       {w, Arg::Text("tip")},
       true},
      {kClass,
       "SetOverlayIcon(TabWindowHandle as integer, IconHandle as integer, Description as string)",
       "SetOverlayIcon",
       {w, Arg::Int(0x0003004D), Arg::Text("busy")},
       true},
  };
}

}  // namespace taskbar_list_cases
