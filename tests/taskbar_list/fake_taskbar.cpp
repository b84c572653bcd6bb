// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "fake_taskbar.h"

#include <cstring>
#include <string>

namespace fake {
namespace {

uint64_t Word(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

}  // namespace

// One interface pointer of a fake object. Every face implements the whole of ITaskbarList4,
// so a call through the wrong handle is recorded rather than crashing.
class Face final : public ITaskbarList4 {
 public:
  Face(TaskbarClass* owner, TaskbarClass::Object* object, int objectNumber, int number)
      : owner_(owner), object_(object), objectNumber_(objectNumber), number_(number) {}
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  virtual ~Face() = default;

  LONG references = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override;
  ULONG STDMETHODCALLTYPE AddRef() override {
    const std::lock_guard<std::recursive_mutex> hold(owner_->Mutex());
    return static_cast<ULONG>(++references);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const std::lock_guard<std::recursive_mutex> hold(owner_->Mutex());
    owner_->RecordRelease(objectNumber_, number_);
    return static_cast<ULONG>(--references);
  }

  HRESULT STDMETHODCALLTYPE HrInit() override {
    Record("HrInit", {});
    return owner_->settings.hrInit;
  }
  HRESULT STDMETHODCALLTYPE AddTab(HWND window) override {
    return Answer("AddTab", {Word(window)});
  }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND window) override {
    return Answer("DeleteTab", {Word(window)});
  }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND window) override {
    return Answer("ActivateTab", {Word(window)});
  }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND window) override {
    return Answer("SetActiveAlt", {Word(window)});
  }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND window, WINBOOL fullscreen) override {
    return Answer("MarkFullscreenWindow", {Word(window), static_cast<uint32_t>(fullscreen)});
  }
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG completed,
                                             ULONGLONG total) override {
    return Answer("SetProgressValue", {Word(window), completed, total});
  }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, TBPFLAG flags) override {
    return Answer("SetProgressState", {Word(window), static_cast<uint32_t>(flags)});
  }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND tab, HWND mdiWindow) override {
    return Answer("RegisterTab", {Word(tab), Word(mdiWindow)});
  }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND tab) override {
    return Answer("UnregisterTab", {Word(tab)});
  }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND tab, HWND insertBefore) override {
    return Answer("SetTabOrder", {Word(tab), Word(insertBefore)});
  }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND tab, HWND mdiWindow, DWORD reserved) override {
    return Answer("SetTabActive", {Word(tab), Word(mdiWindow), reserved});
  }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND window, UINT count, LPTHUMBBUTTON) override {
    return Answer("ThumbBarAddButtons", {Word(window), count});
  }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND window, UINT count, LPTHUMBBUTTON) override {
    return Answer("ThumbBarUpdateButtons", {Word(window), count});
  }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND window, HIMAGELIST list) override {
    return Answer("ThumbBarSetImageList", {Word(window), Word(list)});
  }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND window, HICON icon, LPCWSTR description) override {
    Call call = MakeCall("SetOverlayIcon", {Word(window), Word(icon)});
    KeepText(call, description);
    owner_->Record(std::move(call));
    return owner_->settings.answer;
  }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND window, LPCWSTR tip) override {
    Call call = MakeCall("SetThumbnailTooltip", {Word(window)});
    KeepText(call, tip);
    owner_->Record(std::move(call));
    return owner_->settings.answer;
  }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND window, RECT* clip) override {
    Call call = MakeCall("SetThumbnailClip", {Word(window)});
    if (clip != nullptr) {
      call.clip = *clip;
    }
    owner_->Record(std::move(call));
    return owner_->settings.answer;
  }
  HRESULT STDMETHODCALLTYPE SetTabProperties(HWND tab, STPFLAG flags) override {
    return Answer("SetTabProperties", {Word(tab), static_cast<uint32_t>(flags)});
  }

 private:
  Call MakeCall(const char* method, std::vector<uint64_t> args) const {
    Call call;
    call.object = objectNumber_;
    call.face = number_;
    call.method = method;
    call.args = std::move(args);
    return call;
  }
  void Record(const char* method, std::vector<uint64_t> args) {
    owner_->Record(MakeCall(method, std::move(args)));
  }
  HRESULT Answer(const char* method, std::vector<uint64_t> args) {
    Record(method, std::move(args));
    return owner_->settings.answer;
  }
  static void KeepText(Call& call, const wchar_t* text) {
    call.textNull = text == nullptr;
    if (text != nullptr) {
      call.textAligned = reinterpret_cast<uintptr_t>(text) % alignof(wchar_t) == 0;
      // Read unit by unit: a misaligned pointer must still give its text.
      const char* bytes = reinterpret_cast<const char*>(text);
      for (;; bytes += sizeof(wchar_t)) {
        wchar_t unit;
        std::memcpy(&unit, bytes, sizeof unit);
        if (unit == 0) {
          break;
        }
        call.text.push_back(unit);
      }
    }
  }

  TaskbarClass* owner_;
  TaskbarClass::Object* object_;
  int objectNumber_;
  int number_;
};

struct TaskbarClass::Object {
  Object(TaskbarClass* owner, int number)
      : faces{{owner, this, number, 1},
              {owner, this, number, 2},
              {owner, this, number, 3},
              {owner, this, number, 4}} {}
  Face faces[4];
};

HRESULT STDMETHODCALLTYPE Face::QueryInterface(REFIID iid, void** result) {
  *result = nullptr;
  int wanted = 0;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITaskbarList)) {
    wanted = 1;
  } else if (IsEqualIID(iid, IID_ITaskbarList2)) {
    wanted = 2;
  } else if (IsEqualIID(iid, IID_ITaskbarList3)) {
    wanted = 3;
  } else if (IsEqualIID(iid, IID_ITaskbarList4)) {
    wanted = 4;
  }
  Record("QueryInterface", {static_cast<uint64_t>(wanted)});
  if (wanted == 0 || wanted > owner_->settings.interfaces) {
    return E_NOINTERFACE;
  }
  Face& face = object_->faces[wanted - 1];
  face.AddRef();
  *result = static_cast<ITaskbarList4*>(&face);
  return S_OK;
}

class TaskbarClass::Factory final : public IClassFactory {
 public:
  explicit Factory(TaskbarClass* owner) : owner_(owner) {}
  virtual ~Factory() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *result = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
  }
  // The test owns the factory; COM's references do not decide its life.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** result) override {
    *result = nullptr;
    if (outer != nullptr) {
      return CLASS_E_NOAGGREGATION;
    }
    return owner_->NewObject(iid, result);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  TaskbarClass* owner_;
};

TaskbarClass::TaskbarClass() : factory_(std::make_unique<Factory>(this)) {}

TaskbarClass::~TaskbarClass() { Revoke(); }

bool TaskbarClass::Register() {
  return SUCCEEDED(CoRegisterClassObject(CLSID_TaskbarList, factory_.get(), CLSCTX_INPROC_SERVER,
                                         REGCLS_MULTIPLEUSE, &cookie_));
}

void TaskbarClass::Revoke() {
  if (cookie_ != 0) {
    CoRevokeClassObject(cookie_);
    cookie_ = 0;
  }
}

HRESULT TaskbarClass::NewObject(REFIID iid, void** result) {
  const std::lock_guard<std::recursive_mutex> hold(mutex_);
  ++creationsAsked_;
  if (settings.failCreation) {
    return E_FAIL;
  }
  const int number = static_cast<int>(objects_.size());
  objects_.push_back(std::make_unique<Object>(this, number));
  const HRESULT hr = objects_.back()->faces[0].QueryInterface(iid, result);
  // The creation's own QueryInterface is not one of the plugin's calls.
  calls_.pop_back();
  return hr;
}

int TaskbarClass::MakeObjectForTest() {
  void* unknown = nullptr;
  NewObject(IID_ITaskbarList, &unknown);
  return ObjectCount() - 1;
}

void TaskbarClass::ReleaseForTest(int object) {
  const std::lock_guard<std::recursive_mutex> hold(mutex_);
  objects_.at(static_cast<size_t>(object))->faces[0].Release();
  releases_.pop_back();
}

int TaskbarClass::ObjectCount() const {
  const std::lock_guard<std::recursive_mutex> hold(mutex_);
  return static_cast<int>(objects_.size());
}

uint32_t TaskbarClass::FaceValue(int object, int face) const {
  const std::lock_guard<std::recursive_mutex> hold(mutex_);
  const Face& target = objects_.at(static_cast<size_t>(object))->faces[face - 1];
  return static_cast<uint32_t>(
      reinterpret_cast<uintptr_t>(static_cast<const ITaskbarList4*>(&target)));
}

LONG TaskbarClass::References(int object, int face) const {
  const std::lock_guard<std::recursive_mutex> hold(mutex_);
  return objects_.at(static_cast<size_t>(object))->faces[face - 1].references;
}

std::string TaskbarClass::ReferencesLeft() const {
  std::string left;
  for (int object = 0; object < ObjectCount(); ++object) {
    for (int face = 1; face <= 4; ++face) {
      if (const LONG references = References(object, face); references != 0) {
        left += (left.empty() ? "" : "; ") + ("object " + std::to_string(object)) + ", face " +
                std::to_string(face) + ": " + std::to_string(references);
      }
    }
  }
  return left;
}

}  // namespace fake
