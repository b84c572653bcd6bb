// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The end-of-test heap check itself: this program runs itself again with Wine's heap checking on,
// for one test that writes a byte past a GlobalAlloc block and one that does not, and looks at how
// each child ended.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "standin/gtest.h"

namespace {

constexpr const char* kChildVariable = "ZRK_HEAP_CHECK_CHILD";

struct ChildRun {
  bool started = false;
  DWORD exitCode = 0;
  std::string output;
};

// This program, with only the named test, Wine's heap checking on, and the child switch set.
ChildRun RunChild(const std::string& test) {
  ChildRun run;
  char program[MAX_PATH] = {};
  if (GetModuleFileNameA(nullptr, program, MAX_PATH) == 0) {
    return run;
  }
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
    return run;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  // The child inherits the environment; Wine reads WINEDEBUG from it when the child starts.
  char previousDebug[256] = {};
  const bool hadDebug =
      GetEnvironmentVariableA("WINEDEBUG", previousDebug, sizeof previousDebug) > 0;
  SetEnvironmentVariableA("WINEDEBUG", "-all,warn+heap");
  SetEnvironmentVariableA(kChildVariable, "1");

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  std::string commandLine = std::string("\"") + program + "\" --gtest_filter=" + test;
  PROCESS_INFORMATION child = {};
  run.started = CreateProcessA(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &child) != 0;
  SetEnvironmentVariableA(kChildVariable, nullptr);
  SetEnvironmentVariableA("WINEDEBUG", hadDebug ? previousDebug : nullptr);
  CloseHandle(writeEnd);  // the child's copy is the only writer now
  if (run.started) {
    std::thread reader([&] {
      char chunk[512];
      DWORD got = 0;
      while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        run.output.append(chunk, got);
      }
    });
    WaitForSingleObject(child.hProcess, 60000);
    reader.join();
    GetExitCodeProcess(child.hProcess, &run.exitCode);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  CloseHandle(readEnd);
  return run;
}

bool InChild() { return std::getenv(kChildVariable) != nullptr; }

TEST(HeapCheckChild, WritesPastABlock) {
  if (!InChild()) {
    GTEST_SKIP() << "runs only as the child of HeapCheck";
  }
  volatile SIZE_T size = 16;
  auto* block = static_cast<volatile char*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size));
  ASSERT_NE(block, nullptr);
  block[size] = 1;
  GlobalFree(const_cast<char*>(block));
}

TEST(HeapCheckChild, StaysWithinItsBlocks) {
  if (!InChild()) {
    GTEST_SKIP() << "runs only as the child of HeapCheck";
  }
  volatile SIZE_T size = 16;
  auto* block = static_cast<volatile char*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size));
  ASSERT_NE(block, nullptr);
  block[size - 1] = 1;
  GlobalFree(const_cast<char*>(block));
}

TEST(HeapCheck, FailsTheTestThatWritesPastABlock) {
  if (InChild()) {
    GTEST_SKIP();
  }
  const ChildRun run = RunChild("HeapCheckChild.WritesPastABlock");
  ASSERT_TRUE(run.started);
  EXPECT_NE(run.exitCode, 0u) << run.output;
  EXPECT_NE(run.output.find("damaged heap after the test"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[  FAILED  ] HeapCheckChild.WritesPastABlock"), std::string::npos)
      << run.output;
}

TEST(HeapCheck, PassesATestThatStaysWithinItsBlocks) {
  if (InChild()) {
    GTEST_SKIP();
  }
  const ChildRun run = RunChild("HeapCheckChild.StaysWithinItsBlocks");
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0u) << run.output;
}

}  // namespace
