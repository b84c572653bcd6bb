// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// libZRKWinException: an exception raised on purpose, seen by the program's GotException
// handler, and the process going on. It runs in a child process (the tool started again with
// "demo-child"), because an armed hook changes how the whole process handles a fault.
#include <windows.h>

#include <algorithm>

#include "demo.h"
#include "output.h"
#include "owned_handle.h"

namespace hosttool {
namespace {

constexpr DWORD kChildTimeoutMs = 60000;

Demo* g_demo = nullptr;
bool g_eventRan = false;

// The program's GotException code: reads what the plugin reports, then lets the process go on.
int32_t __cdecl OnGotException(void* instance) {
  Demo& demo = *g_demo;
  g_eventRan = true;
  const uint32_t code = static_cast<uint32_t>(demo.Get(instance, "ExceptionCode").integer);
  demo.Say("GotException: ExceptionCode &h" + Hex(code).substr(2) + ", ExceptionName " +
           Quoted(demo.Get(instance, "ExceptionName").string.Bytes()));
  demo.Say("GotException: ExceptionFlags " +
           std::to_string(demo.Get(instance, "ExceptionFlags").integer) +
           ", ExceptionIsNonContinuable " +
           (demo.Get(instance, "ExceptionIsNonContinuable").boolean ? "true" : "false") +
           ", ExceptionAddress " +
           Hex(static_cast<uint32_t>(demo.Get(instance, "ExceptionAddress").integer)));
  const int32_t result = demo.Constant("WinExceptionZRK", "kContinueCode");
  demo.Say("GotException returns kContinueCode (" + std::to_string(result) + ")");
  return result;
}

std::string QuoteArgument(const std::string& argument) { return "\"" + argument + "\""; }

// Runs the tool again with `arguments`; its stdout lines are printed, indented. The child's
// exit status, or -1 when it could not be started or did not end in time.
int RunChild(Demo& demo, const std::string& arguments) {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  if (length == 0 || length >= sizeof self) {
    demo.Fail("the tool cannot find its own program file");
    return -1;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE pipeRead = nullptr;
  HANDLE pipeWrite = nullptr;
  if (!CreatePipe(&pipeRead, &pipeWrite, &inherit, 0)) {
    demo.Fail("no pipe for the child process");
    return -1;
  }
  const OwnedHandle readEnd(pipeRead);
  OwnedHandle writeEnd(pipeWrite);
  SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd.Get();
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  std::string commandLine = QuoteArgument(self) + " " + arguments;
  const BOOL ok = CreateProcessA(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &started);
  writeEnd.Reset();  // the child's copy is the only writer now
  if (!ok) {
    demo.Fail("the child process could not be started (" + WindowsErrorText(GetLastError()) + ")");
    return -1;
  }
  const OwnedHandle process(started.hProcess);
  const OwnedHandle thread(started.hThread);

  // The child's end may stay open after it ended (a Wine service it started inherits it), so
  // the child's exit ends the reading, once nothing is left in the pipe.
  std::string pending;
  const ULONGLONG deadline = GetTickCount64() + kChildTimeoutMs;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(readEnd.Get(), nullptr, 0, nullptr, &available, nullptr)) {
      break;  // every writer is gone
    }
    if (available > 0) {
      char buffer[4096];
      DWORD read = 0;
      if (!ReadFile(readEnd.Get(), buffer, std::min<DWORD>(available, sizeof buffer), &read,
                    nullptr)) {
        break;
      }
      pending.append(buffer, read);
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        PrintLine("  " + pending.substr(0, end));
        pending.erase(0, end + 1);
      }
      continue;
    }
    if (WaitForSingleObject(process.Get(), 10) == WAIT_OBJECT_0) {
      if (PeekNamedPipe(readEnd.Get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        continue;
      }
      break;
    }
    if (GetTickCount64() > deadline) {
      TerminateProcess(process.Get(), 1);
      demo.Fail("the child process did not end within " + std::to_string(kChildTimeoutMs / 1000) +
                " s");
      return -1;
    }
  }
  if (!pending.empty()) {
    PrintLine("  " + pending);
  }
  if (WaitForSingleObject(process.Get(), kChildTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.Get(), 1);
    demo.Fail("the child process did not end within " + std::to_string(kChildTimeoutMs / 1000) +
              " s");
    return -1;
  }
  DWORD status = 0;
  GetExitCodeProcess(process.Get(), &status);
  return static_cast<int>(status);
}

}  // namespace

void DemoWinException(Demo& demo) {
  demo.Say("in a child process (hosttool-demos demo-child):");
  const int status = RunChild(demo, "demo-child " + QuoteArgument(demo.File().fullPath));
  if (status == 0) {
    demo.Say("the child process ended normally (exit status 0)");
  } else if (status != -1) {
    demo.Fail("the child process ended with exit status " + std::to_string(status));
  }
}

void DemoWinExceptionChild(Demo& demo) {
  g_demo = &demo;
  standin::Host& host = demo.Host();
  host.SetEventHandler("WinExceptionZRK", "GotException", &OnGotException);
  standin::Object hook = demo.New("WinExceptionZRK");
  if (!hook) {
    return;
  }
  demo.Say("WinExceptionZRK created with a GotException handler: its exception filter is armed");
  demo.Say("RaiseException(&hC0000005) on purpose; nothing in the program handles it");
  RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
  demo.Say("RaiseException returned: the process goes on");
  if (!g_eventRan) {
    demo.Fail("GotException did not run");
  }
  demo.Say("after the event: ExceptionCode " +
           std::to_string(demo.Get(hook, "ExceptionCode").integer) + ", ExceptionName " +
           Quoted(demo.Get(hook, "ExceptionName").string.Bytes()) + " (nothing is being reported)");
  demo.Call(hook, "Close");
  demo.Say("Close: nothing left to undo, the hook put the previous filter back when it fired");
}

// The plugin keeps its current instance alive for the rest of the child, by design.
extern const DemoScenario kDemo_win_exception = {
    "WinExceptionZRK", "an exception raised on purpose and caught through GotException",
    &DemoWinException, &DemoWinExceptionChild, 1};

}  // namespace hosttool
