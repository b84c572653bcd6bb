// WindowsTaskbarListZRK: one shell taskbar object per instance, its four taskbar-list interfaces
// shown to the program as integer handles, and 16 methods that each forward to one interface
// call and keep its HRESULT in Lasterror.
#include <windows.h>
// windows.h first: the shell header needs its types.
#include <shobjidl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "zrk/guards.h"
#include "zrk/plugin.h"

namespace {

struct TaskbarListData {
  int32_t lastError;  // HRESULT of the last interface call; -1 when a method made none
  ITaskbarList4* handle4;
  ITaskbarList3* handle3;
  ITaskbarList2* handle2;
  ITaskbarList* handle1;  // the taskbar object as created
};
static_assert(offsetof(TaskbarListData, lastError) == 0);
static_assert(offsetof(TaskbarListData, handle4) == 4);
static_assert(offsetof(TaskbarListData, handle3) == 8);
static_assert(offsetof(TaskbarListData, handle2) == 12);
static_assert(offsetof(TaskbarListData, handle1) == 16);
static_assert(sizeof(TaskbarListData) == 20);
constexpr uint32_t kInstanceDataSize = 20;

constexpr int32_t kNoCall = -1;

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

// The handle fields are open to the program's assignments, so the plugin keeps its own record
// of what it obtained. A method calls through a pointer only while the field still holds that
// very value, and the destructor releases what the record holds, never what the field holds.
struct InstanceRecord {
  InstanceRecord* next = nullptr;
  zrk::HostObject instance = nullptr;
  ObtainedInterfaces interfaces;
};

// Process-wide: instances may be made and used on several threads. The lock is never held
// across a call into the shell, which may run the program's code on this thread again.
SRWLOCK g_recordsLock = SRWLOCK_INIT;
InstanceRecord* g_records = nullptr;

class SharedHold {
 public:
  SharedHold() { AcquireSRWLockShared(&g_recordsLock); }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;
  ~SharedHold() { ReleaseSRWLockShared(&g_recordsLock); }
};

class ExclusiveHold {
 public:
  ExclusiveHold() { AcquireSRWLockExclusive(&g_recordsLock); }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;
  ~ExclusiveHold() { ReleaseSRWLockExclusive(&g_recordsLock); }
};

// Unlinks the instance's record, if it has one. The caller releases it outside the lock.
std::unique_ptr<InstanceRecord> Unlink(zrk::HostObject instance) {
  for (InstanceRecord** link = &g_records; *link != nullptr; link = &(*link)->next) {
    if ((*link)->instance == instance) {
      InstanceRecord* found = std::exchange(*link, (*link)->next);
      found->next = nullptr;
      return std::unique_ptr<InstanceRecord>(found);
    }
  }
  return nullptr;
}

// Keeps the record. An instance freed without its destructor may leave a record behind for a
// later instance at the same address; that one is handed back to be released.
std::unique_ptr<InstanceRecord> Keep(std::unique_ptr<InstanceRecord> record) {
  ExclusiveHold hold;
  std::unique_ptr<InstanceRecord> stale = Unlink(record->instance);
  record->next = g_records;
  g_records = record.release();
  return stale;
}

std::unique_ptr<InstanceRecord> Forget(zrk::HostObject instance) {
  ExclusiveHold hold;
  return Unlink(instance);
}

// Which field and which recorded pointer belong to each interface.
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
struct Slot<ITaskbarList3> {
  static constexpr auto field = &TaskbarListData::handle3;
  static constexpr auto obtained = &ObtainedInterfaces::list3;
};
template <>
struct Slot<ITaskbarList4> {
  static constexpr auto field = &TaskbarListData::handle4;
  static constexpr auto obtained = &ObtainedInterfaces::list4;
};

void Construct(zrk::HostObject instance);
void Destruct(zrk::HostObject instance);
void SetActiveAlt(zrk::HostObject instance, int32_t window);
void ActivateTab(zrk::HostObject instance, int32_t window);
void DeleteTab(zrk::HostObject instance, int32_t window);
void AddTab(zrk::HostObject instance, int32_t window);
void MarkFullscreenWindow(zrk::HostObject instance, int32_t window, uint32_t fullscreen);
void SetProgressValue(zrk::HostObject instance, int32_t window, uint64_t completed, uint64_t total);
void SetProgressState(zrk::HostObject instance, int32_t window, int32_t flags);
void RegisterTab(zrk::HostObject instance, int32_t tab, int32_t mdiWindow);
void UnregisterTab(zrk::HostObject instance, int32_t tab);
void SetTabOrder(zrk::HostObject instance, int32_t tab, int32_t insertBefore);
void SetTabActive(zrk::HostObject instance, int32_t tab, int32_t mdiWindow);
void SetTabProperties(zrk::HostObject instance, int32_t tab, int32_t flags);
void ClearThumbnailClip(zrk::HostObject instance, int32_t tab);
void SetThumbnailClip(zrk::HostObject instance, int32_t tab, int32_t x, int32_t y, int32_t w,
                      int32_t h);
void SetThumbnailTooltip(zrk::HostObject instance, int32_t tab, zrk::HostString tip);
void SetOverlayIcon(zrk::HostObject instance, int32_t tab, int32_t icon,
                    zrk::HostString description);

// The handles are named in the opposite order from the fields.
const zrk::PropertyDefinition kProperties[] = {
    zrk::Field("Handle1", "Integer", offsetof(TaskbarListData, handle1)),
    zrk::Field("Handle2", "Integer", offsetof(TaskbarListData, handle2)),
    zrk::Field("Handle3", "Integer", offsetof(TaskbarListData, handle3)),
    zrk::Field("Handle4", "Integer", offsetof(TaskbarListData, handle4)),
    zrk::Field("Lasterror", "Integer", offsetof(TaskbarListData, lastError)),
};

const zrk::MethodDefinition kMethods[] = {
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
                "Description as string)"),
};

// The shell's TBPFLAG and STPFLAG values, passed through unchanged.
const zrk::ConstantDefinition kConstants[] = {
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

zrk::ClassDefinition gTaskbarListClass = {.name = "WindowsTaskbarListZRK",
                                          .dataSize = kInstanceDataSize,
                                          .constructor = zrk::Fn(Construct),
                                          .destructor = zrk::Fn(Destruct),
                                          .properties = kProperties,
                                          .methods = kMethods,
                                          .constants = kConstants};

TaskbarListData* Data(zrk::HostObject instance) {
  return zrk::ClassData<TaskbarListData>(instance, gTaskbarListClass);
}

// The interface to call for this instance: the pointer the plugin obtained, and only while the
// instance's field still holds it; otherwise none.
template <typename Interface>
Interface* Usable(zrk::HostObject instance, const TaskbarListData& data) {
  Interface* const fieldValue = data.*Slot<Interface>::field;
  Interface* recorded = nullptr;
  {
    SharedHold hold;
    for (const InstanceRecord* record = g_records; record != nullptr; record = record->next) {
      if (record->instance == instance) {
        recorded = (record->interfaces.*Slot<Interface>::obtained).Get();
        break;
      }
    }
  }
  return recorded != nullptr && fieldValue == recorded ? recorded : nullptr;
}

// Every method: Lasterror -1, then the one interface call, when there is an interface to call.
template <typename Interface, typename InterfaceCall>
void Forward(zrk::HostObject instance, InterfaceCall call) {
  TaskbarListData* data = Data(instance);
  data->lastError = kNoCall;
  if (Interface* usable = Usable<Interface>(instance, *data)) {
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
  TaskbarListData* data = Data(instance);
  data->lastError = kNoCall;
  // Newly initialised, already initialised or refused: the instance goes on regardless.
  static_cast<void>(CoInitialize(nullptr));

  // Without a record no pointer of this instance could be trusted: the same as no object.
  std::unique_ptr<InstanceRecord> record(new (std::nothrow) InstanceRecord);
  if (!record) {
    return;
  }
  record->instance = instance;
  ObtainedInterfaces& obtained = record->interfaces;

  static_cast<void>(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ITaskbarList, obtained.list1.PutVoid()));
  if (!obtained.list1) {
    return;
  }
  data->handle1 = obtained.list1.Get();
  data->lastError = obtained.list1->HrInit();

  QueryInto(obtained.list1.Get(), IID_ITaskbarList2, obtained.list2);
  QueryInto(obtained.list1.Get(), IID_ITaskbarList3, obtained.list3);
  QueryInto(obtained.list1.Get(), IID_ITaskbarList4, obtained.list4);
  data->handle2 = obtained.list2.Get();
  data->handle3 = obtained.list3.Get();
  data->handle4 = obtained.list4.Get();

  // A stale record goes when this falls out of scope, after the lock is given up.
  const std::unique_ptr<InstanceRecord> stale = Keep(std::move(record));
}

void Destruct(zrk::HostObject instance) {
  Forget(instance).reset();
  Data(instance)->handle1 = nullptr;
}

void SetActiveAlt(zrk::HostObject instance, int32_t window) {
  Forward<ITaskbarList>(instance, [&](ITaskbarList* list) {  //
    return list->SetActiveAlt(AsWindow(window));
  });
}

void ActivateTab(zrk::HostObject instance, int32_t window) {
  Forward<ITaskbarList>(instance, [&](ITaskbarList* list) {  //
    return list->ActivateTab(AsWindow(window));
  });
}

void DeleteTab(zrk::HostObject instance, int32_t window) {
  Forward<ITaskbarList>(instance, [&](ITaskbarList* list) {  //
    return list->DeleteTab(AsWindow(window));
  });
}

void AddTab(zrk::HostObject instance, int32_t window) {
  Forward<ITaskbarList>(instance, [&](ITaskbarList* list) {  //
    return list->AddTab(AsWindow(window));
  });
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
  Forward<ITaskbarList3>(instance, [&](ITaskbarList3* list) {  //
    return list->UnregisterTab(AsWindow(tab));
  });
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

// The text for the shell: the host's UTF-16 conversion of `text`, copied into an aligned,
// zero-terminated buffer of our own, since the host's text starts one byte into its buffer and
// how it ends is the host's. An empty buffer means no text (nil, or no conversion came back);
// nothing means the copy could not be made. The converted string is released here.
std::optional<zrk::GlobalBuffer> WideTextOf(zrk::HostString text) {
  if (text == nullptr) {
    return zrk::GlobalBuffer();
  }
  const zrk::StringRef converted =
      zrk::StringRef::Adopt(zrk::REALConvertString(text, zrk::EncodingUTF16));
  if (!converted) {
    return zrk::GlobalBuffer();
  }
  const uint32_t length = zrk::StringLength(converted.Get());
  // Whole units, an odd last byte padded, then the terminating zero unit.
  const uint64_t bytes = (uint64_t{length} + 1) / 2 * sizeof(WCHAR) + sizeof(WCHAR);
  if (bytes > SIZE_MAX) {
    return std::nullopt;
  }
  zrk::GlobalBuffer copy = zrk::GlobalBuffer::Allocate(static_cast<SIZE_T>(bytes));
  if (!copy) {
    return std::nullopt;
  }
  if (length > 0) {
    std::memcpy(copy.As(), zrk::StringText(converted.Get()), length);
  }
  return copy;
}

template <typename TextCall>
void ForwardWithText(zrk::HostObject instance, zrk::HostString text, TextCall call) {
  TaskbarListData* data = Data(instance);
  data->lastError = kNoCall;
  ITaskbarList3* usable = Usable<ITaskbarList3>(instance, *data);
  if (usable == nullptr) {
    return;
  }
  const std::optional<zrk::GlobalBuffer> wideText = WideTextOf(text);
  if (!wideText) {
    return;
  }
  data->lastError = call(usable, wideText->As<const WCHAR>());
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

const zrk::Registration kRegistrations[] = {zrk::Class(gTaskbarListClass)};

}  // namespace

zrk::Table<const zrk::Registration> zrk::PluginRegistrations() { return kRegistrations; }
