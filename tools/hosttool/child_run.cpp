// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "child_run.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// The child's words: their count, then each word's length and bytes (32-bit little-endian
// numbers, as everywhere on Windows).
std::string Serialized(const std::vector<std::string>& words) {
  std::string data;
  const auto add32 = [&](size_t value) {
    const uint32_t word = static_cast<uint32_t>(value);
    data.append(reinterpret_cast<const char*>(&word), sizeof word);
  };
  add32(words.size());
  for (const std::string& word : words) {
    add32(word.size());
    data += word;
  }
  return data;
}

// After the crash context in the shared memory: the words' size (so that the child reads no
// further than was written), then the words.
constexpr size_t kWordsSizeAt = sizeof(SharedCrashContext);

// What parent and child share, created by the parent before the child starts (the child opens
// it by name): the crash context, then the child's words.
class SharedWithChild {
 public:
  SharedWithChild(const std::string& name, const std::string& words)
      : mapping_(CreateFileMappingA(
            INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
            static_cast<DWORD>(kWordsSizeAt + sizeof(uint32_t) + words.size()), name.c_str())) {
    if (mapping_) {
      view_ =
          static_cast<SharedCrashContext*>(MapViewOfFile(mapping_.Get(), FILE_MAP_WRITE, 0, 0, 0));
    }
    if (view_ != nullptr) {
      *view_ = SharedCrashContext{"the plugin", "while the tool started", 0, 0, 0, 0};
      char* const at = reinterpret_cast<char*>(view_) + kWordsSizeAt;
      const uint32_t size = static_cast<uint32_t>(words.size());
      std::memcpy(at, &size, sizeof size);
      std::memcpy(at + sizeof size, words.data(), words.size());
    }
  }
  SharedWithChild(const SharedWithChild&) = delete;
  SharedWithChild& operator=(const SharedWithChild&) = delete;
  ~SharedWithChild() {
    if (view_ != nullptr) {
      UnmapViewOfFile(view_);
    }
  }

  bool Written() const { return view_ != nullptr; }

  // What the child said of its end (read once it has ended).
  bool Finished() const { return view_->finished != 0; }
  int Status() const { return view_->status; }
  bool Reported() const { return view_->reported != 0; }

  // What the child was doing last, as a copy (it may still be writing).
  std::string Activity() const {
    char activity[sizeof view_->activity];
    std::memcpy(activity, view_->activity, sizeof activity);
    activity[sizeof activity - 1] = 0;
    // A snippet's run names the line it was at, unless the activity names one already.
    const LONG line = view_->line;
    if (line > 0 && std::strstr(activity, " on line ") == nullptr) {
      return std::string(activity) + ", at line " + std::to_string(line);
    }
    return activity;
  }

 private:
  OwnedHandle mapping_;
  SharedCrashContext* view_ = nullptr;
};

}  // namespace

bool ReadChildWords(const std::string& contextName, std::vector<std::string>& words,
                    std::string& error) {
  error = "the child process finds no words from its parent (" + contextName + ")";
  const OwnedHandle mapping(OpenFileMappingA(FILE_MAP_READ, FALSE, contextName.c_str()));
  if (!mapping) {
    return false;
  }
  const void* view = MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0);
  MEMORY_BASIC_INFORMATION region{};
  if (view == nullptr || VirtualQuery(view, &region, sizeof region) == 0 ||
      region.RegionSize < kWordsSizeAt + sizeof(uint32_t)) {
    return false;
  }
  const char* const base = static_cast<const char*>(view) + kWordsSizeAt;
  const size_t mapped = region.RegionSize - kWordsSizeAt;
  uint32_t size = 0;
  std::memcpy(&size, base, sizeof size);
  bool whole = size <= mapped - sizeof size;
  const char* at = base + sizeof size;
  const char* const end = whole ? at + size : at;
  const auto read32 = [&](uint32_t& value) {
    whole = whole && end - at >= 4;
    if (whole) {
      std::memcpy(&value, at, sizeof value);
      at += sizeof value;
    }
    return whole;
  };
  uint32_t count = 0;
  std::vector<std::string> read;
  for (read32(count); whole && read.size() < count;) {
    uint32_t length = 0;
    if (read32(length) && static_cast<size_t>(end - at) >= length) {
      read.emplace_back(at, length);
      at += length;
    } else {
      whole = false;
    }
  }
  UnmapViewOfFile(view);
  if (!whole || at != end) {
    return false;
  }
  words.insert(words.end(), read.begin(), read.end());
  return true;
}

bool ReadTimeLimit(const std::string& seconds, unsigned& limit, std::string& error) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(seconds.c_str(), &end, 10);
  if (seconds.empty() || *end != 0 || value == 0 || value > 3600) {
    error = "--time-limit needs a number of seconds from 1 to 3600";
    return false;
  }
  limit = static_cast<unsigned>(value);
  return true;
}

std::string OwnProgramFile() {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  return length == 0 || length >= sizeof self ? "" : std::string(self, length);
}

int RunPluginChild(const std::string& command, const std::vector<std::string>& words,
                   const std::string& subject, unsigned timeLimitSeconds, HANDLE out, HANDLE err) {
  const std::string self = OwnProgramFile();
  if (self.empty()) {
    PrintError("cannot find its own program file");
    return kExitBadInput;
  }
  static unsigned serial = 0;
  const std::string contextName =
      "Local\\hosttool-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
  const std::string data = Serialized(words);
  if (data.size() > UINT32_MAX - kWordsSizeAt - sizeof(uint32_t)) {
    PrintError(subject + ": the arguments are too long to pass to the tool's process for it");
    return kExitBadInput;
  }
  const SharedWithChild context(contextName, data);
  if (!context.Written()) {
    PrintError(subject + ": the arguments cannot be passed to the tool's process for it (" +
               WindowsErrorText(GetLastError(), "hosttool") + ")");
    return kExitBadInput;
  }
  // Appended piece by piece: gcc 12 sees a false overlap in "\"" + self + "\"" (-Wrestrict).
  std::string utf8 = "\"";
  utf8 += self;
  utf8 += "\" ";
  utf8 += command;
  utf8 += " ";
  utf8 += kChildOption;
  utf8 += " " + contextName;
  std::wstring commandLine = DecodeText(utf8, standin::EncodingUTF8, false).value_or(L"");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out != nullptr ? out : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = err != nullptr ? err : GetStdHandle(STD_ERROR_HANDLE);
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
