// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// WindowsTaskbarListZRK: one shell taskbar object per instance, its four taskbar-list interfaces
// shown to the program as integer handles, and 16 methods that each forward to one interface
// call and keep its HRESULT in Lasterror.
#include <windows.h>
// windows.h first: the shell header needs its types.
#include <shobjidl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "zrk/owners.h"
#include "zrk/plugin.h"
#include "zrk/strings.h"
#include "zrk/system_library.h"

namespace {

// The interface pointers this plugin obtained for one instance, each with its own reference,
// released in the order Handle1 to Handle4.
struct ObtainedInterfaces {
  ObtainedInterfaces() = default;
  ObtainedInterfaces(const ObtainedInterfaces&) = delete;
  ObtainedInterfaces& operator=(const ObtainedInterfaces&) = delete;
  ~ObtainedInterfaces() {
    list1.Reset();
    list2.Reset();
    list3.Reset();
    list4.Reset();
  }

  zrk::ComPtr<ITaskbarList> list1;
  zrk::ComPtr<ITaskbarList2> list2;
  zrk::ComPtr<ITaskbarList3> list3;
  zrk::ComPtr<ITaskbarList4> list4;
};

struct TaskbarListData {
  int32_t lastError;  // HRESULT of the last interface call; -1 when a method made none
  ITaskbarList4* handle4;
  ITaskbarList3* handle3;
  ITaskbarList2* handle2;
  ITaskbarList* handle1;  // the taskbar object as created
  // The handle fields are open to the program's assignments, so the instance keeps its own
  // record of what it obtained. No property row maps these words: only the constructor writes
  // them (the host hands them over zero) and only the destructor clears them.
  // The ITaskbarList3 pointer, which 12 of the 16 methods call, is also kept here beside its
  // field, so that their check reads one line of ClassData and no block; the record owns it.
  ITaskbarList3* obtained3;
  ObtainedInterfaces* obtained;
};
static_assert(offsetof(TaskbarListData, lastError) == 0);
static_assert(offsetof(TaskbarListData, handle4) == 4);
static_assert(offsetof(TaskbarListData, handle3) == 8);
static_assert(offsetof(TaskbarListData, handle2) == 12);
static_assert(offsetof(TaskbarListData, handle1) == 16);
static_assert(offsetof(TaskbarListData, obtained3) == 20);
static_assert(offsetof(TaskbarListData, obtained) == 24);
constexpr uint32_t kInstanceDataSize = sizeof(TaskbarListData);
// The record words lie in what registration's rounding to 16 reserved anyway: the host sees
// the same 32 bytes as for the five fields alone.
static_assert(kInstanceDataSize == 28 && (kInstanceDataSize + 15) / 16 * 16 == 32);

constexpr int32_t kNoCall = -1;

// An instance's record lives in a zero-filled block of the Windows global allocator: four
// pointers do not fit in the bytes the rounding leaves, so ClassData holds its address.
void DestroyRecord(ObtainedInterfaces* record) {
  record->~ObtainedInterfaces();
  GlobalFree(record);
}
using RecordOwner = zrk::UniqueOwner<ObtainedInterfaces*, DestroyRecord>;

RecordOwner MakeRecord() {
  zrk::GlobalBuffer block = zrk::AllocateGlobal(sizeof(ObtainedInterfaces));
  return RecordOwner(block ? ::new (block.Release()) ObtainedInterfaces : nullptr);
}

// COM, bound at the first construction (ole32.dll from the system folder) rather than
// imported: a program that never makes a taskbar object does not load ole32 at all. Both
// addresses come from one library, so threads that bind at the same time store the same
// values; a failed binding is not kept.
using CoInitializeFunction = HRESULT(WINAPI*)(LPVOID reserved);
using CoCreateInstanceFunction = HRESULT(WINAPI*)(REFCLSID clsid, LPUNKNOWN outer, DWORD context,
                                                  REFIID iid, LPVOID* result);

struct ComFunctions {
  CoInitializeFunction coInitialize = nullptr;
  CoCreateInstanceFunction coCreateInstance = nullptr;
};

std::atomic<CoInitializeFunction> gCoInitialize{nullptr};
std::atomic<CoCreateInstanceFunction> gCoCreateInstance{nullptr};
// Set after both addresses: the library reference that keeps them valid, taken once.
std::atomic<HMODULE> gOle32{nullptr};

std::optional<ComFunctions> BindCom() {
  if (gOle32.load(std::memory_order_acquire) != nullptr) {
    return ComFunctions{gCoInitialize.load(std::memory_order_relaxed),
                        gCoCreateInstance.load(std::memory_order_relaxed)};
  }
  zrk::LibraryRef ole32(zrk::LoadSystemLibrary("ole32.dll"));
  if (ole32.Get() == nullptr) {
    return std::nullopt;
  }
  const ComFunctions found{
      zrk::LibraryFunction<CoInitializeFunction>(ole32.Get(), "CoInitialize"),
      zrk::LibraryFunction<CoCreateInstanceFunction>(ole32.Get(), "CoCreateInstance")};
  if (found.coInitialize == nullptr || found.coCreateInstance == nullptr) {
    return std::nullopt;
  }
  gCoInitialize.store(found.coInitialize, std::memory_order_relaxed);
  gCoCreateInstance.store(found.coCreateInstance, std::memory_order_relaxed);
  HMODULE expected = nullptr;
  // The first binder's reference stays for the life of the process; a later one goes.
  if (gOle32.compare_exchange_strong(expected, ole32.Get(), std::memory_order_release,
                                     std::memory_order_relaxed)) {
    ole32.Release();
  }
  return found;
}

// The shell's identifiers, defined here so that the plugin needs no import library for them.
constexpr CLSID kClsidTaskbarList = {
    0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
constexpr IID kIidTaskbarList = {
    0x56FDF342, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
constexpr IID kIidTaskbarList2 = {
    0x602D4995, 0xB13A, 0x429B, {0xA6, 0x6E, 0x19, 0x35, 0xE4, 0x4F, 0x43, 0x17}};
constexpr IID kIidTaskbarList3 = {
    0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};
constexpr IID kIidTaskbarList4 = {
    0xC43DC798, 0x95D1, 0x4BEA, {0x90, 0x30, 0xBB, 0x99, 0xE2, 0x98, 0x3A, 0x1A}};

// Which field and which recorded pointer belong to each interface checked through the record
// (ITaskbarList3 is checked through the word beside its field).
template <typename Interface>
struct Slot;
template <>
struct Slot<ITaskbarList> {
  static constexpr auto field = &TaskbarListData::handle1;
  static constexpr auto obtained = &ObtainedInterfaces::list1;
};
template <>
struct Slot<ITaskbarList2> {
  static constexpr auto field = &TaskbarListData::handle2;
  static constexpr auto obtained = &ObtainedInterfaces::list2;
};
template <>
struct Slot<ITaskbarList4> {
  static constexpr auto field = &TaskbarListData::handle4;
  static constexpr auto obtained = &ObtainedInterfaces::list4;
};

extern zrk::ClassRecord<TaskbarListData> gTaskbarListClass;

// The interface to call for this instance: the pointer the plugin obtained for it, and only
// while the instance's field still holds it; otherwise none.
template <typename Interface>
Interface* Usable(const TaskbarListData& data) {
  if constexpr (std::is_same_v<Interface, ITaskbarList3>) {
    ITaskbarList3* const recorded = data.obtained3;
    return recorded != nullptr && data.handle3 == recorded ? recorded : nullptr;
  } else {
    const ObtainedInterfaces* obtained = data.obtained;
    if (obtained == nullptr) {
      return nullptr;
    }
    Interface* const recorded = (obtained->*Slot<Interface>::obtained).Get();
    return recorded != nullptr && data.*Slot<Interface>::field == recorded ? recorded : nullptr;
  }
}

// Every method: Lasterror -1, then the one interface call, when there is an interface to call.
template <typename Interface, typename InterfaceCall>
void Forward(zrk::HostObject instance, InterfaceCall call) {
  TaskbarListData* data = gTaskbarListClass.Data(instance);
  data->lastError = kNoCall;
  if (Interface* usable = Usable<Interface>(*data)) {
    data->lastError = call(usable);
  }
}

// Window and icon handles are the program's 32-bit integers, unchanged.
HWND AsWindow(int32_t value) { return reinterpret_cast<HWND>(static_cast<intptr_t>(value)); }
HICON AsIcon(int32_t value) { return reinterpret_cast<HICON>(static_cast<intptr_t>(value)); }

template <typename Interface>
void QueryInto(ITaskbarList* list, REFIID iid, zrk::ComPtr<Interface>& target) {
  zrk::ComPtr<Interface> queried;
  if (SUCCEEDED(list->QueryInterface(iid, queried.PutVoid()))) {
    target = std::move(queried);
  }
}

void Construct(zrk::HostObject instance) {
  TaskbarListData* data = gTaskbarListClass.Data(instance);
  data->lastError = kNoCall;
  // Without COM there is no object to create: the same as a failed creation.
  const std::optional<ComFunctions> com = BindCom();
  if (!com) {
    return;
  }
  // Newly initialised, already initialised or refused: the instance goes on regardless.
  static_cast<void>(com->coInitialize(nullptr));

  // Without a record no pointer of this instance could be trusted: the same as no object.
  RecordOwner obtained = MakeRecord();
  if (!obtained) {
    return;
  }
  static_cast<void>(com->coCreateInstance(kClsidTaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                          kIidTaskbarList, obtained->list1.PutVoid()));
  if (!obtained->list1) {
    return;
  }
  data->handle1 = obtained->list1.Get();
  data->lastError = obtained->list1->HrInit();

  QueryInto(obtained->list1.Get(), kIidTaskbarList2, obtained->list2);
  QueryInto(obtained->list1.Get(), kIidTaskbarList3, obtained->list3);
  QueryInto(obtained->list1.Get(), kIidTaskbarList4, obtained->list4);
  data->handle2 = obtained->list2.Get();
  data->handle3 = obtained->list3.Get();
  data->handle4 = obtained->list4.Get();
  data->obtained3 = obtained->list3.Get();
  data->obtained = obtained.Release();
}

// Releases what the record holds, whatever the fields hold now, and leaves the record words
// zero as the host handed them over.
void Destruct(zrk::HostObject instance) {
  TaskbarListData* data = gTaskbarListClass.Data(instance);
  data->obtained3 = nullptr;
  RecordOwner::Adopt(std::exchange(data->obtained, nullptr));
  data->handle1 = nullptr;
}

void SetActiveAlt(zrk::HostObject instance, int32_t window) {
  Forward<ITaskbarList>(instance,
                        [&](ITaskbarList* list) { return list->SetActiveAlt(AsWindow(window)); });
}

void ActivateTab(zrk::HostObject instance, int32_t window) {
  Forward<ITaskbarList>(instance,
                        [&](ITaskbarList* list) { return list->ActivateTab(AsWindow(window)); });
}

void DeleteTab(zrk::HostObject instance, int32_t window) {
  Forward<ITaskbarList>(instance,
                        [&](ITaskbarList* list) { return list->DeleteTab(AsWindow(window)); });
}

void AddTab(zrk::HostObject instance, int32_t window) {
  Forward<ITaskbarList>(instance,
                        [&](ITaskbarList* list) { return list->AddTab(AsWindow(window)); });
}

// Only the low byte of the host's Boolean word counts.
void MarkFullscreenWindow(zrk::HostObject instance, int32_t window, uint32_t fullscreen) {
  Forward<ITaskbarList2>(instance, [&](ITaskbarList2* list) {
    return list->MarkFullscreenWindow(AsWindow(window), static_cast<BOOL>(fullscreen & 0xFF));
  });
}

void SetProgressValue(zrk::HostObject instance, int32_t window, uint64_t completed,
                      uint64_t total) {
  Forward<ITaskbarList3>(instance, [&](ITaskbarList3* list) {
    return list->SetProgressValue(AsWindow(window), completed, total);
  });
}

void SetProgressState(zrk::HostObject instance, int32_t window, int32_t flags) {
  Forward<ITaskbarList3>(instance, [&](ITaskbarList3* list) {
    return list->SetProgressState(AsWindow(window), static_cast<TBPFLAG>(flags));
  });
}

void RegisterTab(zrk::HostObject instance, int32_t tab, int32_t mdiWindow) {
  Forward<ITaskbarList3>(instance, [&](ITaskbarList3* list) {
    return list->RegisterTab(AsWindow(tab), AsWindow(mdiWindow));
  });
}

void UnregisterTab(zrk::HostObject instance, int32_t tab) {
  Forward<ITaskbarList3>(instance,
                         [&](ITaskbarList3* list) { return list->UnregisterTab(AsWindow(tab)); });
}

void SetTabOrder(zrk::HostObject instance, int32_t tab, int32_t insertBefore) {
  Forward<ITaskbarList3>(instance, [&](ITaskbarList3* list) {
    return list->SetTabOrder(AsWindow(tab), AsWindow(insertBefore));
  });
}

void SetTabActive(zrk::HostObject instance, int32_t tab, int32_t mdiWindow) {
  Forward<ITaskbarList3>(instance, [&](ITaskbarList3* list) {
    return list->SetTabActive(AsWindow(tab), AsWindow(mdiWindow), 0);
  });
}

void SetTabProperties(zrk::HostObject instance, int32_t tab, int32_t flags) {
  Forward<ITaskbarList4>(instance, [&](ITaskbarList4* list) {
    return list->SetTabProperties(AsWindow(tab), static_cast<STPFLAG>(flags));
  });
}

// No rectangle: the clip is cleared.
void ClearThumbnailClip(zrk::HostObject instance, int32_t tab) {
  Forward<ITaskbarList3>(instance, [&](ITaskbarList3* list) {
    return list->SetThumbnailClip(AsWindow(tab), nullptr);
  });
}

// Right and bottom are 32-bit sums that wrap; the shell judges the rectangle.
void SetThumbnailClip(zrk::HostObject instance, int32_t tab, int32_t x, int32_t y, int32_t w,
                      int32_t h) {
  Forward<ITaskbarList3>(instance, [&](ITaskbarList3* list) {
    RECT clip;
    clip.left = x;
    clip.top = y;
    clip.right = static_cast<LONG>(static_cast<uint32_t>(x) + static_cast<uint32_t>(w));
    clip.bottom = static_cast<LONG>(static_cast<uint32_t>(y) + static_cast<uint32_t>(h));
    return list->SetThumbnailClip(AsWindow(tab), &clip);
  });
}

template <typename TextCall>
void ForwardWithText(zrk::HostObject instance, zrk::HostString text, TextCall call) {
  TaskbarListData* data = gTaskbarListClass.Data(instance);
  data->lastError = kNoCall;
  ITaskbarList3* usable = Usable<ITaskbarList3>(*data);
  if (usable == nullptr) {
    return;
  }
  const zrk::WideText wideText(text);
  if (!wideText.Made()) {
    return;
  }
  data->lastError = call(usable, wideText.Get());
}

void SetThumbnailTooltip(zrk::HostObject instance, int32_t tab, zrk::HostString tip) {
  ForwardWithText(instance, tip, [&](ITaskbarList3* list, const WCHAR* wideTip) {
    return list->SetThumbnailTooltip(AsWindow(tab), wideTip);
  });
}

void SetOverlayIcon(zrk::HostObject instance, int32_t tab, int32_t icon,
                    zrk::HostString description) {
  ForwardWithText(instance, description, [&](ITaskbarList3* list, const WCHAR* wideDescription) {
    return list->SetOverlayIcon(AsWindow(tab), AsIcon(icon), wideDescription);
  });
}

// The handles are named in the opposite order from the fields.
constexpr auto kProperties =
    zrk::Rows(zrk::Field("Handle1", "Integer", offsetof(TaskbarListData, handle1)),
              zrk::Field("Handle2", "Integer", offsetof(TaskbarListData, handle2)),
              zrk::Field("Handle3", "Integer", offsetof(TaskbarListData, handle3)),
              zrk::Field("Handle4", "Integer", offsetof(TaskbarListData, handle4)),
              zrk::Field("Lasterror", "Integer", offsetof(TaskbarListData, lastError)));

constexpr auto kMethods = zrk::Rows(
    zrk::Method(SetActiveAlt, "SetActiveAlt(WindowHandle as integer)"),
    zrk::Method(ActivateTab, "ActivateTab(WindowHandle as integer)"),
    zrk::Method(DeleteTab, "DeleteTab(WindowHandle as integer)"),
    zrk::Method(AddTab, "AddTab(WindowHandle as integer)"),
    zrk::Method(MarkFullscreenWindow,
                "MarkFullscreenWindow(WindowHandle as integer, Fullscreen as Boolean)"),
    zrk::Method(SetProgressValue,
                "SetProgressValue(WindowHandle as integer, Completed as UInt64, Total as UInt64)"),
    zrk::Method(SetProgressState, "SetProgressState(WindowHandle as integer, Flags as integer)"),
    zrk::Method(RegisterTab, "RegisterTab(TabWindowHandle as integer, MDIWindowHandle as integer)"),
    zrk::Method(UnregisterTab, "UnregisterTab(TabWindowHandle as integer)"),
    zrk::Method(SetTabOrder,
                "SetTabOrder(TabWindowHandle as integer, InsertBeforeWindowHandle as integer)"),
    zrk::Method(SetTabActive,
                "SetTabActive(TabWindowHandle as integer, MDIWindowHandle as integer)"),
    zrk::Method(SetTabProperties, "SetTabProperties(TabWindowHandle as integer, flags as integer)"),
    zrk::Method(ClearThumbnailClip, "SetThumbnailClip(TabWindowHandle as integer)"),
    zrk::Method(SetThumbnailClip,
                "SetThumbnailClip(TabWindowHandle as integer, x as integer, y as integer, "
                "w as integer, h as integer)"),
    zrk::Method(SetThumbnailTooltip,
                "SetThumbnailTooltip(TabWindowHandle as integer, tip as string)"),
    zrk::Method(SetOverlayIcon,
                "SetOverlayIcon(TabWindowHandle as integer, IconHandle as integer, "
                "Description as string)"));

// The shell's TBPFLAG and STPFLAG values, passed through unchanged.
constexpr zrk::ConstantDefinition kConstants[] = {
    zrk::Constant("ProgressStateFlagNoProgress = 0"),
    zrk::Constant("ProgressStateFlagIndeterminate = 1"),
    zrk::Constant("ProgressStateFlagNormal = 2"),
    zrk::Constant("ProgressStateFlagError = 4"),
    zrk::Constant("ProgressStateFlagPaused = 8"),
    zrk::Constant("TabPropertyFlagNone = 0"),
    zrk::Constant("TabPropertyFlagUseAppThumbnailAlways = 1"),
    zrk::Constant("TabPropertyFlagUseAppThumbnailWhenActive = 2"),
    zrk::Constant("TabPropertyFlagUseAppPeekAlways = 4"),
    zrk::Constant("TabPropertyFlagUseAppPeekWhenActive = 8"),
};
static_assert(TBPF_NOPROGRESS == 0 && TBPF_INDETERMINATE == 1 && TBPF_NORMAL == 2 &&
              TBPF_ERROR == 4 && TBPF_PAUSED == 8);
static_assert(STPF_NONE == 0 && STPF_USEAPPTHUMBNAILALWAYS == 1 &&
              STPF_USEAPPTHUMBNAILWHENACTIVE == 2 && STPF_USEAPPPEEKALWAYS == 4 &&
              STPF_USEAPPPEEKWHENACTIVE == 8);

constinit zrk::ClassRecord<TaskbarListData> gTaskbarListClass{{.name = "WindowsTaskbarListZRK",
                                                               .dataSize = kInstanceDataSize,
                                                               .constructor = Construct,
                                                               .destructor = Destruct,
                                                               .properties = kProperties,
                                                               .methods = kMethods,
                                                               .constants = kConstants}};

constexpr zrk::Registration kRegistrations[] = {zrk::Class(gTaskbarListClass)};

}  // namespace

zrk::Registrations zrk::PluginRegistrations() { return kRegistrations; }
