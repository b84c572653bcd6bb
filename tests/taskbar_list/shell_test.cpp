// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// WindowsTaskbarListZRK as the host sees it (its records) and against the shell's own taskbar
// object, on hidden windows of the test's own. What each call must leave in Lasterror is what
// the shell answers to the same call made by the test on a taskbar object of its own.
#include <windows.h>
// windows.h first: the shell header needs its types.
#include <shobjidl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "standin/gtest.h"
#include "standin/host.h"
#include "taskbar_list_cases.h"

namespace {

using standin::Arg;

constexpr std::string_view kClassName = taskbar_list_cases::kClass;
constexpr int32_t kStale = 0x5A5A5A5A;

class RecordsTest : public standin::PluginTest {
 protected:
  RecordsTest() : PluginTest("libZRKWindowsTaskbarList") {}
};

const standin::ExpectedClass kExpectedClass = {
    taskbar_list_cases::kClass,
    32,  // 20 rounded up to a multiple of 16
    true,
    // The handles are named in the opposite order from the fields.
    {{"Handle1", "Integer", 16},
     {"Handle2", "Integer", 12},
     {"Handle3", "Integer", 8},
     {"Handle4", "Integer", 4},
     {"Lasterror", "Integer", 0}},
    {},
    standin::DeclarationsOf(taskbar_list_cases::MethodCases(), taskbar_list_cases::kClass),
    {},
    {
        "ProgressStateFlagNoProgress = 0",
        "ProgressStateFlagIndeterminate = 1",
        "ProgressStateFlagNormal = 2",
        "ProgressStateFlagError = 4",
        "ProgressStateFlagPaused = 8",
        "TabPropertyFlagNone = 0",
        "TabPropertyFlagUseAppThumbnailAlways = 1",
        "TabPropertyFlagUseAppThumbnailWhenActive = 2",
        "TabPropertyFlagUseAppPeekAlways = 4",
        "TabPropertyFlagUseAppPeekWhenActive = 8",
    },
};

TEST_F(RecordsTest, RegistersTheOneClassWithItsRecords) {
  EXPECT_EQ(host.AnnouncedVersions(), std::vector<int32_t>{9});
  ASSERT_EQ(host.Registrations().size(), 1u);
  EXPECT_EQ(host.Registrations()[0].kind, standin::Registration::Kind::Class);
  standin::ExpectClassRecord(host, kExpectedClass);
}

// A hidden top-level window of the test's own (Wine's null graphics driver: headless).
class HiddenWindow {
 public:
  explicit HiddenWindow(const wchar_t* title)
      : window_(CreateWindowExW(0, L"STATIC", title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr)) {}
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;
  ~HiddenWindow() {
    if (window_ != nullptr) {
      DestroyWindow(window_);
    }
  }
  HWND Get() const { return window_; }
  int32_t AsInteger() const { return static_cast<int32_t>(reinterpret_cast<intptr_t>(window_)); }

 private:
  HWND window_;
};

class ShellTest : public standin::PluginTest {
 protected:
  ShellTest() : PluginTest("libZRKWindowsTaskbarList") {}

  void SetUp() override {
    PluginTest::SetUp();
    host.ExpectDataSize(kClassName, taskbar_list_cases::kDeclaredDataSize);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_ITaskbarList4, reinterpret_cast<void**>(&own_))));
    ownHrInit_ = own_->HrInit();
    ASSERT_NE(main_.Get(), nullptr) << "CreateWindowEx failed: " << GetLastError();
    ASSERT_NE(tab_.Get(), nullptr) << "CreateWindowEx failed: " << GetLastError();
  }

  void TearDown() override {
    if (own_ != nullptr) {
      own_->Release();
    }
    PluginTest::TearDown();
    CoUninitialize();
  }

  int32_t Lasterror(const standin::Object& o) { return host.GetProperty(o, "Lasterror").integer; }

  // The test's own taskbar object: what the shell answers.
  ITaskbarList4* own_ = nullptr;
  HRESULT ownHrInit_ = -1;
  HiddenWindow main_{L"ZRK taskbar test"};
  HiddenWindow tab_{L"ZRK taskbar test tab"};
};

template <typename Interface>
uint32_t Queried(uint32_t handle1, REFIID iid) {
  auto* list = reinterpret_cast<ITaskbarList*>(static_cast<uintptr_t>(handle1));
  Interface* queried = nullptr;
  if (FAILED(list->QueryInterface(iid, reinterpret_cast<void**>(&queried)))) {
    return 0;
  }
  queried->Release();
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(queried));
}

TEST_F(ShellTest, ConstructionLeavesHrInitResultAndTheInterfacesOfItsOwnObject) {
  standin::Object first = host.New(kClassName);
  standin::Object second = host.New(kClassName);
  ASSERT_TRUE(first && second);
  for (const standin::Object* taskbar : {&first, &second}) {
    EXPECT_EQ(Lasterror(*taskbar), ownHrInit_);
    const auto handle = [&](const char* name) {
      return static_cast<uint32_t>(host.GetProperty(*taskbar, name).integer);
    };
    const uint32_t handle1 = handle("Handle1");
    ASSERT_NE(handle1, 0u);
    EXPECT_EQ(handle("Handle2"), Queried<ITaskbarList2>(handle1, IID_ITaskbarList2));
    EXPECT_EQ(handle("Handle3"), Queried<ITaskbarList3>(handle1, IID_ITaskbarList3));
    EXPECT_EQ(handle("Handle4"), Queried<ITaskbarList4>(handle1, IID_ITaskbarList4));
    EXPECT_NE(handle("Handle4"), 0u);
  }
  EXPECT_NE(host.GetProperty(first, "Handle1").integer, host.GetProperty(second, "Handle1").integer)
      << "each instance creates its own taskbar object";
}

struct ShellCase {
  std::string what;
  std::string method;
  std::vector<Arg> args;
  HRESULT expected;  // the shell's answer to the same call
};

TEST_F(ShellTest, EveryMethodLeavesTheShellsAnswer) {
  const HWND main = main_.Get();
  const HWND tab = tab_.Get();
  const int32_t mainHandle = main_.AsInteger();
  const int32_t tabHandle = tab_.AsInteger();
  const HICON icon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_INFORMATION));
  const int32_t iconHandle = static_cast<int32_t>(reinterpret_cast<intptr_t>(icon));
  RECT clip{10, 20, 110, 70};

  // The shell's answers to the same calls, made first on the test's own object.
  const std::vector<ShellCase> cases = {
      {"AddTab", "AddTab", {Arg::Int(mainHandle)}, own_->AddTab(main)},
      {"ActivateTab", "ActivateTab", {Arg::Int(mainHandle)}, own_->ActivateTab(main)},
      {"SetActiveAlt", "SetActiveAlt", {Arg::Int(mainHandle)}, own_->SetActiveAlt(main)},
      {"MarkFullscreenWindow",
       "MarkFullscreenWindow",
       {Arg::Int(mainHandle), Arg::Bool(true)},
       own_->MarkFullscreenWindow(main, TRUE)},
      {"SetProgressState normal",
       "SetProgressState",
       {Arg::Int(mainHandle), Arg::Int(TBPF_NORMAL)},
       own_->SetProgressState(main, TBPF_NORMAL)},
      {"SetProgressValue 50 of 100",
       "SetProgressValue",
       {Arg::Int(mainHandle), Arg::U64(50), Arg::U64(100)},
       own_->SetProgressValue(main, 50, 100)},
      {"SetProgressValue beyond 32 bits",
       "SetProgressValue",
       {Arg::Int(mainHandle), Arg::U64(1ULL << 40), Arg::U64(1ULL << 41)},
       own_->SetProgressValue(main, 1ULL << 40, 1ULL << 41)},
      {"RegisterTab",
       "RegisterTab",
       {Arg::Int(tabHandle), Arg::Int(mainHandle)},
       own_->RegisterTab(tab, main)},
      {"SetTabOrder",
       "SetTabOrder",
       {Arg::Int(tabHandle), Arg::Int(0)},
       own_->SetTabOrder(tab, nullptr)},
      {"SetTabActive",
       "SetTabActive",
       {Arg::Int(tabHandle), Arg::Int(mainHandle)},
       own_->SetTabActive(tab, main, 0)},
      {"SetTabProperties",
       "SetTabProperties",
       {Arg::Int(tabHandle), Arg::Int(STPF_USEAPPTHUMBNAILALWAYS)},
       own_->SetTabProperties(tab, STPF_USEAPPTHUMBNAILALWAYS)},
      {"SetThumbnailClip with a rectangle",
       "SetThumbnailClip",
       {Arg::Int(mainHandle), Arg::Int(10), Arg::Int(20), Arg::Int(100), Arg::Int(50)},
       own_->SetThumbnailClip(main, &clip)},
      {"SetThumbnailClip without one",
       "SetThumbnailClip",
       {Arg::Int(mainHandle)},
       own_->SetThumbnailClip(main, nullptr)},
      {"SetThumbnailTooltip",
       "SetThumbnailTooltip",
       {Arg::Int(mainHandle), Arg::Text("Copying \xE2\x80\x93 50 %")},
       own_->SetThumbnailTooltip(main, L"Copying \u2013 50 %")},
      {"SetThumbnailTooltip nil",
       "SetThumbnailTooltip",
       {Arg::Int(mainHandle), Arg::NilString()},
       own_->SetThumbnailTooltip(main, nullptr)},
      {"SetOverlayIcon",
       "SetOverlayIcon",
       {Arg::Int(mainHandle), Arg::Int(iconHandle), Arg::Text("Information")},
       own_->SetOverlayIcon(main, icon, L"Information")},
      {"SetOverlayIcon none",
       "SetOverlayIcon",
       {Arg::Int(mainHandle), Arg::Int(0), Arg::NilString()},
       own_->SetOverlayIcon(main, nullptr, nullptr)},
      {"UnregisterTab", "UnregisterTab", {Arg::Int(tabHandle)}, own_->UnregisterTab(tab)},
      {"SetProgressState off",
       "SetProgressState",
       {Arg::Int(mainHandle), Arg::Int(TBPF_NOPROGRESS)},
       own_->SetProgressState(main, TBPF_NOPROGRESS)},
      {"DeleteTab", "DeleteTab", {Arg::Int(mainHandle)}, own_->DeleteTab(main)},
  };

  standin::Object taskbar = host.New(kClassName);
  ASSERT_TRUE(taskbar);
  for (const ShellCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(host.SetProperty(taskbar, "Lasterror", Arg::Int(kStale)));
    EXPECT_TRUE(host.Call(taskbar, c.method, c.args).ok) << host.LastError();
    EXPECT_EQ(Lasterror(taskbar), c.expected);
  }
}

}  // namespace
