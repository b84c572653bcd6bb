// libZRKWinException: an exception raised on purpose, seen by the program's GotException
// handler, and the process going on. It runs in a child process (the tool started again with
// "exception-child"), because an armed hook changes how the whole process handles a fault.
#include <windows.h>

#include <algorithm>

#include "demo.h"
#include "output.h"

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
  demo.Say("GotException: ExceptionCode &h" + Hex32(code).substr(2) + ", ExceptionName " +
           Quoted(demo.Get(instance, "ExceptionName").string.Bytes()));
  demo.Say("GotException: ExceptionFlags " +
           std::to_string(demo.Get(instance, "ExceptionFlags").integer) +
           ", ExceptionIsNonContinuable " +
           (demo.Get(instance, "ExceptionIsNonContinuable").boolean ? "true" : "false") +
           ", ExceptionAddress " +
           Hex32(static_cast<uint32_t>(demo.Get(instance, "ExceptionAddress").integer)));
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
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    demo.Fail("no pipe for the child process");
    return -1;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  std::string commandLine = QuoteArgument(self) + " " + arguments;
  const BOOL started = CreateProcessA(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    demo.Fail("the child process could not be started");
    return -1;
  }
  std::string pending;
  const ULONGLONG deadline = GetTickCount64() + kChildTimeoutMs;
  bool timedOut = false;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) {
      break;  // the child closed its end: it has ended
    }
    if (available == 0) {
      // The child's end may stay open after it ended (a Wine service it started inherits it),
      // so its exit ends the reading too, once nothing is left in the pipe.
      if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
        if (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
          continue;
        }
        break;
      }
      if (GetTickCount64() > deadline) {
        timedOut = true;
        break;
      }
      Sleep(10);
      continue;
    }
    char buffer[4096];
    DWORD read = 0;
    if (!ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr)) {
      break;
    }
    pending.append(buffer, read);
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      PrintLine("  " + pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  if (!pending.empty()) {
    PrintLine("  " + pending);
  }
  CloseHandle(readEnd);
  DWORD status = static_cast<DWORD>(-1);
  if (timedOut || WaitForSingleObject(process.hProcess, kChildTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    demo.Fail("the child process did not end within " + std::to_string(kChildTimeoutMs / 1000) +
              " s");
  } else {
    GetExitCodeProcess(process.hProcess, &status);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return timedOut ? -1 : static_cast<int>(status);
}

}  // namespace

void DemoWinException(Demo& demo) {
  demo.Say("in a child process (hosttool exception-child):");
  const int status = RunChild(demo, "exception-child " + QuoteArgument(demo.File().fullPath));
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

}  // namespace hosttool
