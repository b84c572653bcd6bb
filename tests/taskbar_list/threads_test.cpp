// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// WindowsTaskbarListZRK with many live instances made, used and destroyed on several threads at
// once. The plugin's constructor, destructor and methods are called directly, as the host calls
// them from the program's threads: the stand-in's own calls take its lock one at a time and would
// hide a race. Every thread is in the multithreaded apartment, where the recording fake shell is
// registered, so each call shows which object and which interface pointer it went through.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_taskbar.h"
#include "import_hook.h"
#include "standin/gtest.h"
#include "standin/host.h"

namespace {

constexpr std::string_view kClassName = "WindowsTaskbarListZRK";
constexpr uint32_t kDeclaredSize = 20;
constexpr int32_t kNoCall = -1;

constexpr int kThreads = 8;
constexpr int kInstancesPerThread = 60;  // made, used and destroyed by each thread
constexpr int kLivePerThread = 20;       // alive at once on each thread
// Every so many instances, one handle is written over before the calls and left so until the
// instance goes.
constexpr int kWrittenEvery = 5;

// ClassData offsets of the fields, as the property rows name them.
constexpr uint32_t kLasterrorAt = 0;
constexpr uint32_t HandleAt(int face) { return 20 - 4 * static_cast<uint32_t>(face); }

using Lifecycle = void(__cdecl*)(void*);
using WindowMethod = void(__cdecl*)(void*, int32_t);
using FullscreenMethod = void(__cdecl*)(void*, int32_t, uint32_t);
using ProgressMethod = void(__cdecl*)(void*, int32_t, uint64_t, uint64_t);
using FlagsMethod = void(__cdecl*)(void*, int32_t, int32_t);

struct Functions {
  Lifecycle construct = nullptr;
  Lifecycle destruct = nullptr;
  WindowMethod setActiveAlt = nullptr;        // Handle1
  FullscreenMethod markFullscreen = nullptr;  // Handle2
  ProgressMethod setProgressValue = nullptr;  // Handle3
  FlagsMethod setTabProperties = nullptr;     // Handle4
  uint32_t dataOffset = 0;
  uint32_t dataSize = 0;
};

// The method called through each handle, as the fake records it.
const char* const kMethodOfFace[] = {"", "SetActiveAlt", "MarkFullscreenWindow", "SetProgressValue",
                                     "SetTabProperties"};

// An instance laid out as the host lays it out for the plugin: ClassData, zero, at the data
// offset; everything around it a pattern that must survive.
class RawInstance {
 public:
  static constexpr uint8_t kPattern = 0xA5;
  static constexpr uint32_t kGuard = 16;

  explicit RawInstance(const Functions& f)
      : offset_(f.dataOffset), size_(f.dataSize), memory_(f.dataOffset + f.dataSize + kGuard) {
    std::memset(memory_.data(), kPattern, memory_.size());
    std::memset(memory_.data() + offset_, 0, size_);
  }

  void* Get() { return memory_.data(); }
  uint32_t Read(uint32_t at) const {
    uint32_t word;
    std::memcpy(&word, memory_.data() + offset_ + at, sizeof word);
    return word;
  }
  void Write(uint32_t at, uint32_t word) {
    std::memcpy(memory_.data() + offset_ + at, &word, sizeof word);
  }
  // After the destructor: the bytes past the declared fields are zero again, nothing around
  // ClassData changed.
  bool LeftClean() const {
    for (size_t i = 0; i < memory_.size(); ++i) {
      const bool inData = i >= offset_ && i < offset_ + size_;
      if (inData ? (i >= offset_ + kDeclaredSize && memory_[i] != 0) : memory_[i] != kPattern) {
        return false;
      }
    }
    return true;
  }

 private:
  uint32_t offset_;
  uint32_t size_;
  std::vector<uint8_t> memory_;
};

// What one instance obtained, by the tag its calls pass as the window handle.
struct Made {
  uint32_t handles[5] = {};  // by face
  int writtenFace = 0;       // the handle written over, or 0
  int expectedCalls[5] = {};
};

struct WorkerLog {
  std::map<int32_t, Made> made;
  std::vector<std::string> problems;
};

// The tag of instance `index` of thread `worker`: a window handle no other instance passes.
int32_t TagOf(int worker, int index) { return (worker + 1) * 100000 + index; }

void Work(int worker, const Functions& f, const std::atomic<bool>& go, WorkerLog& log) {
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  while (!go.load()) {
    std::this_thread::yield();
  }
  const auto problem = [&](int32_t tag, const std::string& what) {
    if (log.problems.size() < 20) {
      log.problems.push_back("thread " + std::to_string(worker) + ", instance " +
                             std::to_string(tag) + ": " + what);
    }
  };

  struct Live {
    int32_t tag;
    std::unique_ptr<RawInstance> instance;
  };
  std::deque<Live> live;
  const auto destroyOldest = [&] {
    Live& oldest = live.front();
    f.destruct(oldest.instance->Get());
    if (!oldest.instance->LeftClean()) {
      problem(oldest.tag, "the destructor left bytes past the declared fields or outside them");
    }
    live.pop_front();
  };

  for (int index = 0; index < kInstancesPerThread; ++index) {
    const int32_t tag = TagOf(worker, index);
    auto instance = std::make_unique<RawInstance>(f);
    f.construct(instance->Get());
    Made& made = log.made[tag];
    for (int face = 1; face <= 4; ++face) {
      made.handles[face] = instance->Read(HandleAt(face));
      if (made.handles[face] == 0) {
        problem(tag, "Handle" + std::to_string(face) + " zero after construction");
      }
    }
    if (static_cast<int32_t>(instance->Read(kLasterrorAt)) != S_OK) {
      problem(tag, "Lasterror after construction is not HrInit's 0");
    }
    // Written over with the same handle of the newest instance still alive on this thread.
    if (index % kWrittenEvery == kWrittenEvery - 1 && !live.empty()) {
      made.writtenFace = 1 + index / kWrittenEvery % 4;
      instance->Write(HandleAt(made.writtenFace),
                      live.back().instance->Read(HandleAt(made.writtenFace)));
    }
    live.push_back({tag, std::move(instance)});
    if (live.size() > kLivePerThread) {
      destroyOldest();
    }

    // One call through each handle of every instance alive on this thread.
    for (Live& each : live) {
      Made& target = log.made[each.tag];
      void* const self = each.instance->Get();
      for (int face = 1; face <= 4; ++face) {
        each.instance->Write(kLasterrorAt, 0x5A5A5A5A);
        switch (face) {
          case 1:
            f.setActiveAlt(self, each.tag);
            break;
          case 2:
            f.markFullscreen(self, each.tag, 1);
            break;
          case 3:
            f.setProgressValue(self, each.tag, static_cast<uint64_t>(index), 1000);
            break;
          case 4:
            f.setTabProperties(self, each.tag, 4);
            break;
        }
        const auto lastError = static_cast<int32_t>(each.instance->Read(kLasterrorAt));
        const bool written = face == target.writtenFace;
        if (lastError != (written ? kNoCall : S_OK)) {
          problem(each.tag, std::string(kMethodOfFace[face]) + " left Lasterror " +
                                std::to_string(lastError));
        }
        if (!written) {
          ++target.expectedCalls[face];
        }
      }
    }
  }
  while (!live.empty()) {
    destroyOldest();
  }
  if (SUCCEEDED(joined)) {
    CoUninitialize();
  }
}

// The plugin's record blocks and text copies, counted at its imports of the global allocator.
std::atomic<int> gLiveBlocks{0};
std::atomic<int> gBlocksMade{0};

HGLOBAL WINAPI CountingGlobalAlloc(UINT flags, SIZE_T bytes) {
  const HGLOBAL block = GlobalAlloc(flags, bytes);
  if (block != nullptr) {
    ++gLiveBlocks;
    ++gBlocksMade;
  }
  return block;
}

HGLOBAL WINAPI CountingGlobalFree(HGLOBAL block) {
  if (block != nullptr) {
    --gLiveBlocks;
  }
  return GlobalFree(block);
}

class ThreadsTest : public standin::PluginTest {
 protected:
  ThreadsTest() : PluginTest("libZRKWindowsTaskbarList") {}

  void SetUp() override {
    PluginTest::SetUp();
    host.ExpectDataSize(kClassName, kDeclaredSize);
    // The main thread keeps the multithreaded apartment, and its registration, alive.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_TRUE(shell.Register());
    const HMODULE plugin = GetModuleHandleA("libZRKWindowsTaskbarList.dll");
    ASSERT_NE(plugin, nullptr);
    ASSERT_NE(fixture::ReplaceImport(plugin, "kernel32.dll", "GlobalAlloc",
                                     reinterpret_cast<void*>(&CountingGlobalAlloc)),
              nullptr);
    ASSERT_NE(fixture::ReplaceImport(plugin, "kernel32.dll", "GlobalFree",
                                     reinterpret_cast<void*>(&CountingGlobalFree)),
              nullptr);
  }

  void TearDown() override {
    shell.Revoke();
    EXPECT_EQ(shell.ReferencesLeft(), "") << "references left on the taskbar objects";
    PluginTest::TearDown();
    CoUninitialize();
  }

  Functions Find() {
    const standin::ClassInfo* info = host.FindClass(kClassName);
    Functions f;
    if (info == nullptr) {
      return f;
    }
    f.construct = reinterpret_cast<Lifecycle>(info->constructor);
    f.destruct = reinterpret_cast<Lifecycle>(info->destructor);
    f.dataOffset = info->dataOffset;
    f.dataSize = info->dataSize;
    for (const standin::MethodInfo& method : info->methods) {
      const std::string& declaration = method.declarationText;
      const auto address = method.function;
      if (declaration.rfind("SetActiveAlt(", 0) == 0) {
        f.setActiveAlt = reinterpret_cast<WindowMethod>(address);
      } else if (declaration.rfind("MarkFullscreenWindow(", 0) == 0) {
        f.markFullscreen = reinterpret_cast<FullscreenMethod>(address);
      } else if (declaration.rfind("SetProgressValue(", 0) == 0) {
        f.setProgressValue = reinterpret_cast<ProgressMethod>(address);
      } else if (declaration.rfind("SetTabProperties(", 0) == 0) {
        f.setTabProperties = reinterpret_cast<FlagsMethod>(address);
      }
    }
    return f;
  }

  fake::TaskbarClass shell;
};

// Constructions (the first ones binding COM at the same moment), calls and destructions on
// eight threads, up to 160 instances alive at once, some with a handle written over: every call
// goes through the pointer its own instance obtained, none through a written handle, and every
// reference and every block the plugin took is given back.
TEST_F(ThreadsTest, ManyInstancesOnSeveralThreadsEachCallThroughTheirOwnPointers) {
  const Functions f = Find();
  ASSERT_TRUE(f.construct && f.destruct && f.setActiveAlt && f.markFullscreen &&
              f.setProgressValue && f.setTabProperties);
  ASSERT_EQ(f.dataSize, 32u);

  std::atomic<bool> go{false};
  std::vector<WorkerLog> logs(kThreads);
  std::vector<std::thread> threads;
  for (int worker = 0; worker < kThreads; ++worker) {
    threads.emplace_back(Work, worker, std::cref(f), std::cref(go), std::ref(logs[worker]));
  }
  go = true;
  for (std::thread& thread : threads) {
    thread.join();
  }

  std::map<int32_t, Made> made;
  for (const WorkerLog& log : logs) {
    for (const std::string& problem : log.problems) {
      ADD_FAILURE() << problem;
    }
    made.insert(log.made.begin(), log.made.end());
  }
  ASSERT_EQ(made.size(), static_cast<size_t>(kThreads * kInstancesPerThread));
  EXPECT_EQ(shell.CreationsAsked(), kThreads * kInstancesPerThread);

  // Each instance its own taskbar object.
  std::set<uint32_t> firstHandles;
  for (const auto& [tag, instance] : made) {
    firstHandles.insert(instance.handles[1]);
  }
  EXPECT_EQ(firstHandles.size(), made.size());

  std::map<int32_t, int[5]> calls;
  int checked = 0;
  for (const fake::Call& call : shell.Calls()) {
    if (call.method == "HrInit" || call.method == "QueryInterface") {
      continue;
    }
    const auto tag = static_cast<int32_t>(call.args.at(0));
    const auto found = made.find(tag);
    ASSERT_NE(found, made.end()) << call.method << " with an unknown window " << tag;
    int face = 1;
    while (face <= 4 && call.method != kMethodOfFace[face]) {
      ++face;
    }
    ASSERT_LE(face, 4) << "unexpected call " << call.method;
    EXPECT_EQ(call.face, face) << call.method << " of instance " << tag;
    EXPECT_EQ(shell.FaceValue(call.object, call.face), found->second.handles[face])
        << call.method << " of instance " << tag << " went through another instance's pointer";
    ++calls[tag][face];
    ++checked;
  }
  for (const auto& [tag, instance] : made) {
    for (int face = 1; face <= 4; ++face) {
      EXPECT_EQ(calls[tag][face], instance.expectedCalls[face])
          << kMethodOfFace[face] << " calls of instance " << tag
          << (face == instance.writtenFace ? " (handle written over)" : "");
    }
  }
  EXPECT_GT(checked, kThreads * kInstancesPerThread * 4);

  EXPECT_GE(gBlocksMade.load(), kThreads * kInstancesPerThread);
  EXPECT_EQ(gLiveBlocks.load(), 0) << "blocks of the global allocator not given back";
}

}  // namespace
