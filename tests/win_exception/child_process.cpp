// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <cstring>
#include <thread>

namespace zrk_test {
namespace {

// Relaunches the running executable with a pipe as its standard output, drains the pipe on a
// second thread while the caller's thread waits for the process, and recognises the switch again
// on the child's side.
constexpr const char* kScenarioSwitch = "--scenario";

// Sole owner of a handle; null and INVALID_HANDLE_VALUE both count as nothing to close.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  void Close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
    handle_ = nullptr;
  }
  HANDLE Get() const { return handle_; }
  HANDLE* Put() {
    Close();
    return &handle_;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace

ChildRun RunScenarioInChild(const std::string& name, DWORD timeoutMs) {
  ChildRun run;
  char program[MAX_PATH] = {};
  if (GetModuleFileNameA(nullptr, program, MAX_PATH) == 0) {
    return run;
  }

  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  Handle readEnd;
  Handle writeEnd;
  if (!CreatePipe(readEnd.Put(), writeEnd.Put(), &inheritable, 0)) {
    return run;
  }
  // Both ends were created inheritable, but the child needs only the write end.
  SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd.Get();
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // The name is not quoted, so one with a space would give argc 4 and ScenarioArgument would
  // return nullptr.
  std::string commandLine = std::string("\"") + program + "\" " + kScenarioSwitch + " " + name;
  PROCESS_INFORMATION child = {};
  if (!CreateProcessA(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &child)) {
    return run;
  }
  Handle process(child.hProcess);
  Handle thread(child.hThread);
  writeEnd.Close();  // the child's copy is the only writer now, so its end gives end-of-file

  // Reading has to run during the wait: a child that fills the pipe's buffer blocks in its write
  // and would never end.
  std::thread reader([&run, &readEnd] {
    char chunk[512];
    DWORD got = 0;
    while (ReadFile(readEnd.Get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
      run.output.append(chunk, got);
    }
  });
  if (WaitForSingleObject(process.Get(), timeoutMs) == WAIT_OBJECT_0) {
    run.finished = true;
  } else {
    TerminateProcess(process.Get(), 0xDEAD);
    // Termination is asynchronous; without this wait the exit code could still read STILL_ACTIVE.
    WaitForSingleObject(process.Get(), INFINITE);
  }
  // The reader appends to run.output, so it must end before run is returned.
  reader.join();
  GetExitCodeProcess(process.Get(), &run.exitCode);
  return run;
}

const char* ScenarioArgument(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kScenarioSwitch) == 0) {
    return argv[2];
  }
  return nullptr;
}

}  // namespace zrk_test
