// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// A stand-in for the shell's taskbar object, registered in the test process as the class
// object of CLSID_TaskbarList, so that the plugin's CoCreateInstance gets it. Each object it
// makes has four distinct interface pointers ("faces" 1 to 4, for ITaskbarList to
// ITaskbarList4), so a test sees which handle the plugin called through, with which arguments,
// and how many references it holds on each. Its objects may be made and called on several
// threads at once (registered from a thread of the multithreaded apartment, every thread of that
// apartment gets it); the recording takes a lock of the fake's own.
#pragma once

#include <windows.h>
// windows.h first: the shell header needs its types.
#include <shobjidl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fake {

// One call of an interface method (AddRef and Release are counted apart).
struct Call {
  int object = -1;  // which object, in the order they were made
  int face = 0;     // 1 to 4: the interface pointer it came through
  std::string method;
  std::vector<uint64_t> args;  // window and icon handles, integers, 64-bit values, IID number
  std::optional<RECT> clip;    // SetThumbnailClip: the rectangle, when one was passed
  bool textNull = true;        // SetThumbnailTooltip, SetOverlayIcon: the wide text
  bool textAligned = false;
  std::wstring text;
};

struct Settings {
  bool failCreation = false;  // CreateInstance answers E_FAIL and no object
  int interfaces = 4;         // QueryInterface gives ITaskbarList2 .. ITaskbarList<interfaces>
  HRESULT hrInit = S_OK;
  HRESULT answer = S_OK;  // every other taskbar method's result
};

class TaskbarClass {
 public:
  TaskbarClass();
  ~TaskbarClass();
  TaskbarClass(const TaskbarClass&) = delete;
  TaskbarClass& operator=(const TaskbarClass&) = delete;

  // CoRegisterClassObject on the calling thread's apartment (COM initialised by the caller).
  bool Register();
  void Revoke();

  Settings settings;

  // An object made directly for the test (the plugin never saw it); the test owns face 1's
  // reference, dropped with ReleaseForTest.
  int MakeObjectForTest();
  void ReleaseForTest(int object);

  int CreationsAsked() const { return creationsAsked_; }
  int ObjectCount() const;
  // The face's pointer as the plugin's handle fields hold it.
  uint32_t FaceValue(int object, int face) const;
  // References handed out and not yet released (negative: released once too often).
  LONG References(int object, int face) const;
  // Every face of every object whose references are not back to 0, as "object 1, face 3: 1;
  // ..."; empty when all are.
  std::string ReferencesLeft() const;
  const std::vector<Call>& Calls() const { return calls_; }
  // (object, face) of every Release, in order.
  const std::vector<std::pair<int, int>>& Releases() const { return releases_; }
  void ClearCalls() {
    calls_.clear();
    releases_.clear();
  }

  // Internal: for the objects' faces.
  struct Object;
  void Record(Call call) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    calls_.push_back(std::move(call));
  }
  void RecordRelease(int object, int face) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    releases_.emplace_back(object, face);
  }
  std::recursive_mutex& Mutex() const { return mutex_; }
  HRESULT NewObject(REFIID iid, void** result);

 private:
  // Objects may be made, called and released on several threads at once.
  mutable std::recursive_mutex mutex_;
  class Factory;
  std::unique_ptr<Factory> factory_;
  std::vector<std::unique_ptr<Object>> objects_;
  std::vector<Call> calls_;
  std::vector<std::pair<int, int>> releases_;
  int creationsAsked_ = 0;
  DWORD cookie_ = 0;
};

}  // namespace fake
