// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "child_run.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crash_report.h"
#include "output.h"
#include "owned_handle.h"
#include "plugin_file.h"

namespace hosttool {
namespace {

std::string ExitText(DWORD status) {
  if (status == 3) {
    return "status 3 (abort: the C or C++ runtime stopped the program)";
  }
  if (status >= 0x80000000) {
    return "status " + NtStatusText(status);
  }
  return "status " + std::to_string(status);
}

// The shared crash context, created by the parent before the child starts.
class SharedContext {
 public:
  explicit SharedContext(const std::string& name)
      : mapping_(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                    sizeof(SharedCrashContext), name.c_str())) {
    if (mapping_) {
      view_ = static_cast<SharedCrashContext*>(
          MapViewOfFile(mapping_.Get(), FILE_MAP_WRITE, 0, 0, sizeof(SharedCrashContext)));
    }
    if (view_ != nullptr) {
      *view_ = SharedCrashContext{"the plugin", "while the tool started", 0, 0, 0};
    }
  }
  SharedContext(const SharedContext&) = delete;
  SharedContext& operator=(const SharedContext&) = delete;
  ~SharedContext() {
    if (view_ != nullptr) {
      UnmapViewOfFile(view_);
    }
  }

  // What the child said of its end (read once it has ended).
  bool Finished() const { return view_ != nullptr && view_->finished != 0; }
  int Status() const { return view_ != nullptr ? view_->status : kExitBadInput; }
  bool Reported() const { return view_ != nullptr && view_->reported != 0; }

  // What the child was doing last, as a copy (it may still be writing).
  std::string Activity() const {
    if (view_ == nullptr) {
      return "while the tool ran";
    }
    char activity[sizeof view_->activity];
    std::memcpy(activity, view_->activity, sizeof activity);
    activity[sizeof activity - 1] = 0;
    return activity;
  }

 private:
  OwnedHandle mapping_;
  SharedCrashContext* view_ = nullptr;
};

}  // namespace

int RunPluginChild(const std::string& self, const std::string& command,
                   const std::string& arguments, const std::string& subject,
                   unsigned timeLimitSeconds) {
  static unsigned serial = 0;
  const std::string contextName =
      "Local\\hosttool-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
  const SharedContext context(contextName);
  // Appended piece by piece: gcc 12 sees a false overlap in "\"" + self + "\"" (-Wrestrict).
  std::string utf8 = "\"";
  utf8 += self;
  utf8 += "\" ";
  utf8 += command;
  utf8 += " ";
  utf8 += kChildOption;
  utf8 += " " + contextName + " " + arguments;
  std::wstring commandLine(utf8.size() + 1, L'\0');
  const int wideLength = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, commandLine.data(),
                                             static_cast<int>(commandLine.size()));
  commandLine.resize(wideLength > 0 ? wideLength : 1);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  // Suspended until it is in the job: the processes it starts itself (the exception demo's
  // child) end with it.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                      nullptr, nullptr, &startup, &started)) {
    PrintError(subject + ": no process could be started for it (" +
               WindowsErrorText(GetLastError(), "hosttool") + ")");
    return kExitBadInput;
  }
  const OwnedHandle process(started.hProcess);
  const OwnedHandle thread(started.hThread);
  const OwnedHandle job(CreateJobObjectA(nullptr, nullptr));
  const bool inJob = job && AssignProcessToJobObject(job.Get(), process.Get());
  ResumeThread(thread.Get());
  const DWORD waited = WaitForSingleObject(process.Get(), timeLimitSeconds * 1000);
  if (waited != WAIT_OBJECT_0) {
    if (!inJob || !TerminateJobObject(job.Get(), kExitBadInput)) {
      TerminateProcess(process.Get(), kExitBadInput);
    }
    WaitForSingleObject(process.Get(), 5000);
    PrintError(subject + ": did not finish within " + std::to_string(timeLimitSeconds) + " s (" +
               context.Activity() + "), so the tool ended it");
    return kExitBadInput;
  }
  DWORD status = kExitBadInput;
  if (!GetExitCodeProcess(process.Get(), &status)) {
    status = kExitBadInput;
  }
  if (inJob) {
    TerminateJobObject(job.Get(), kExitBadInput);  // anything it left running
  }
  if (context.Reported() && status <= static_cast<DWORD>(kExitBadInput)) {
    return static_cast<int>(status);  // the child said what went wrong on its own line
  }
  if (context.Finished() && status <= static_cast<DWORD>(kExitBadInput)) {
    // The work's own status; one the plugin left while the process ended counts too.
    return std::max(context.Status(), static_cast<int>(status));
  }
  if (context.Finished()) {
    PrintError(subject + ": the tool's process for it ended with " + ExitText(status) + " " +
               context.Activity());
    return kExitBadInput;
  }
  // Ended before the work was done, without a report: the plugin ended the process.
  PrintError(subject + ": the tool's process for it ended " +
             (status <= static_cast<DWORD>(kExitBadInput) ? "early, with " : "with ") +
             ExitText(status) + ", " + context.Activity() + ", before the work was done");
  return kExitBadInput;
}

}  // namespace hosttool
