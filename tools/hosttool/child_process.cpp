// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "output.h"
#include "owned_handle.h"
#include "plugin_file.h"
#include "windows_text.h"

namespace hosttool {
namespace {

// What parent and child share: this, then the child's words.
struct SharedCrashContext {
  char subject[MAX_PATH + 1];
  char activity[256];
  // Set by the child: its work ended with `status` (a plugin can end the process early, with
  // any status, or with none at all), or a fault was reported on its own line.
  volatile LONG finished;
  volatile LONG status;
  volatile LONG reported;
  volatile LONG line;  // run: the snippet's line being run, 0 before it runs
};

// Fixed buffers: the filter may run on a damaged heap or a nearly exhausted stack. The context
// lives in shared memory once the parent has given one.
SharedCrashContext g_ownContext = {"the plugin", "while the tool ran", 0, 0, 0, 0};
SharedCrashContext* g_context = &g_ownContext;
SharedCrashContext* g_shared = nullptr;  // the child's view of what its parent reads
HMODULE g_plugin = nullptr;

// Exception code Wine raises when code calls a function Wine has only as a stub.
constexpr DWORD kWineStubException = 0x80000100;

constexpr struct {
  DWORD code;
  const char* text;
} kExceptionTexts[] = {
    {EXCEPTION_ACCESS_VIOLATION, "access violation"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "array bounds exceeded"},
    {EXCEPTION_BREAKPOINT, "breakpoint"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "data type misalignment"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "floating-point division by zero"},
    {EXCEPTION_FLT_INVALID_OPERATION, "invalid floating-point operation"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
    {EXCEPTION_IN_PAGE_ERROR, "in-page error"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer division by zero"},
    {EXCEPTION_INT_OVERFLOW, "integer overflow"},
    {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
    {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
    {EXCEPTION_NONCONTINUABLE_EXCEPTION, "non-continuable exception"},
};

const char* ExceptionText(DWORD code) {
  for (const auto& row : kExceptionTexts) {
    if (row.code == code) {
      return row.text;
    }
  }
  return "exception";
}

// "libX.dll+0x1234" for an address inside a loaded module, else the bare address; with whose
// code it is when that is the tool's own.
void DescribeAddress(const void* address, char* out, size_t size) {
  // The lowest 64 KB are never mapped; Wine takes a null address for the program's own module.
  if (reinterpret_cast<uintptr_t>(address) < 0x10000) {
    std::snprintf(out, size, "0x%08lx (no code there: a call through a null or damaged pointer)",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
    return;
  }
  HMODULE module = nullptr;
  char path[MAX_PATH] = "";
  if (GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module) &&
      reinterpret_cast<uintptr_t>(address) >= reinterpret_cast<uintptr_t>(module) &&
      GetModuleFileNameA(module, path, sizeof path) > 0) {
    const char* name = path;
    for (const char* p = path; *p != 0; ++p) {
      if (*p == '\\' || *p == '/') {
        name = p + 1;
      }
    }
    std::snprintf(out, size, "%s+0x%lx%s", name,
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address) -
                                             reinterpret_cast<uintptr_t>(module)),
                  module != GetModuleHandleA(nullptr)
                      ? (module == g_plugin ? " (in the plugin's code)" : "")
                  // With a plugin loaded, its damaged code or records can send the tool there.
                  : g_plugin != nullptr ? " (in the tool's code, with the plugin loaded)"
                                        : " (in the tool's own code)");
    return;
  }
  std::snprintf(out, size, "0x%08lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
}

// Wine passes the names as static strings of its own; nothing is probed here, as a second
// fault inside the filter would end the process without a word.
const char* SafeText(ULONG_PTR pointer) {
  return pointer > 0xFFFF ? reinterpret_cast<const char*>(pointer) : "?";
}

// The one line of a crash, after which the process ends with kExitBadInput.
void EndWithCrashLine(DWORD code, const char* where) {
  char line[1024];
  const int length =
      std::snprintf(line, sizeof line, "hosttool: %s: crashed %s: exception 0x%08lX (%s) at %s\n",
                    g_context->subject, g_context->activity, code, ExceptionText(code), where);
  EndWithLine(line, length, sizeof line, kExitBadInput);
}

// The first exceptions raised while a load ran, each address described while the DLL was still
// mapped (a failed load unmaps it). The load fails with the status of the fault that ended the
// start-up code; others may follow it (seen: a second fault as the loader went on).
struct LoaderFault {
  DWORD code;
  char where[MAX_PATH + 64];
};
LoaderFault g_loaderFaults[8];
LONG g_loaderFaultCount = 0;

LONG WINAPI NoteLoaderFault(EXCEPTION_POINTERS* pointers) {
  if (g_loaderFaultCount < static_cast<LONG>(std::size(g_loaderFaults))) {
    LoaderFault& fault = g_loaderFaults[g_loaderFaultCount++];
    fault.code = pointers->ExceptionRecord->ExceptionCode;
    DescribeAddress(pointers->ExceptionRecord->ExceptionAddress, fault.where, sizeof fault.where);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode == kWineStubException && record->NumberParameters >= 2) {
    // Wine stops a call into a function it has only as a stub: a problem of the plugin on
    // this Wine, not a fault of the file.
    const ULONG_PTR function = record->ExceptionInformation[1];
    char name[64];
    if (function <= 0xFFFF) {
      std::snprintf(name, sizeof name, "ordinal %lu", static_cast<unsigned long>(function));
    }
    char line[1024];
    const int length = std::snprintf(
        line, sizeof line,
        "hosttool: %s: calls %s.%s, which Wine implements only as a stub that stops the "
        "program (%s)\n",
        g_context->subject, SafeText(record->ExceptionInformation[0]),
        function <= 0xFFFF ? name : SafeText(function), g_context->activity);
    EndWithLine(line, length, sizeof line, kExitProblems);
    return EXCEPTION_EXECUTE_HANDLER;
  }
  char where[MAX_PATH + 64];
  DescribeAddress(record->ExceptionAddress, where, sizeof where);
  EndWithCrashLine(record->ExceptionCode, where);
  return EXCEPTION_EXECUTE_HANDLER;
}

void CopyText(char* to, size_t size, const std::string& text) {
  const size_t length = std::min(text.size(), size - 1);
  std::memcpy(to, text.data(), length);
  to[length] = 0;
}

}  // namespace

void InstallCrashReport() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&ReportCrash);
}

void SetCrashContext(const std::string& subject, const std::string& activity) {
  CopyText(g_context->subject, sizeof g_context->subject, subject);
  CopyText(g_context->activity, sizeof g_context->activity, activity);
}

void SetCrashModule(HMODULE plugin) { g_plugin = plugin; }

HMODULE LoadReportingStartupFaults(const std::string& path, DWORD flags) {
  g_loaderFaultCount = 0;
  HMODULE module = nullptr;
  DWORD error = 0;
  unsigned long status = 0;
  {
    // A first-chance handler for as long as the load runs.
    const std::unique_ptr<void, decltype(&RemoveVectoredExceptionHandler)> watch(
        AddVectoredExceptionHandler(1, &NoteLoaderFault), &RemoveVectoredExceptionHandler);
    module = LoadLibraryExA(path.c_str(), nullptr, flags);
    error = GetLastError();
    status = LastNtStatus();
  }
  for (LONG i = 0; module == nullptr && i < g_loaderFaultCount; ++i) {
    if (g_loaderFaults[i].code == status) {
      EndWithCrashLine(g_loaderFaults[i].code, g_loaderFaults[i].where);
    }
  }
  SetLastError(error);
  return module;
}

void EndWithLine(const char* line, int length, size_t size, int status) {
  std::fflush(stdout);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line,
            static_cast<DWORD>(std::clamp(length, 0, static_cast<int>(size) - 1)), &written,
            nullptr);
  g_context->reported = 1;
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
}

volatile LONG* SharedLine() { return &g_context->line; }

void MarkFinished(int status) {
  g_context->status = status;
  g_context->finished = 1;
}

void UseSharedCrashContext() {
  if (g_shared != nullptr) {
    g_context = g_shared;
    *g_context = g_ownContext;
  }
}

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

struct Unmap {
  void operator()(SharedCrashContext* view) const { UnmapViewOfFile(view); }
};
using SharedView = std::unique_ptr<SharedCrashContext, Unmap>;

SharedView MapShared(HANDLE mapping) {
  return SharedView(mapping == nullptr ? nullptr
                                       : static_cast<SharedCrashContext*>(
                                             MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0)));
}

// What the child was doing last, as a copy (it may still be writing).
std::string Activity(const SharedCrashContext& context) {
  char activity[sizeof context.activity];
  std::memcpy(activity, context.activity, sizeof activity);
  activity[sizeof activity - 1] = 0;
  // A snippet's run names the line it was at, unless the activity names one already.
  const LONG line = context.line;
  if (line > 0 && std::strstr(activity, " on line ") == nullptr) {
    return std::string(activity) + ", at line " + std::to_string(line);
  }
  return activity;
}

}  // namespace

bool ReadChildWords(const std::string& contextName, std::vector<std::string>& words,
                    std::string& error) {
  error = "the child process finds no words from its parent (" + contextName + ")";
  // The view keeps the memory for the life of the process, without the handle.
  const OwnedHandle mapping(OpenFileMappingA(FILE_MAP_WRITE, FALSE, contextName.c_str()));
  SharedView view = MapShared(mapping.Get());
  MEMORY_BASIC_INFORMATION region{};
  if (!view || VirtualQuery(view.get(), &region, sizeof region) == 0 ||
      region.RegionSize < kWordsSizeAt + sizeof(uint32_t)) {
    return false;
  }
  const char* at = reinterpret_cast<const char*>(view.get()) + kWordsSizeAt;
  uint32_t size = 0;
  std::memcpy(&size, at, sizeof size);
  at += sizeof size;
  if (size > region.RegionSize - kWordsSizeAt - sizeof size) {
    return false;
  }
  const char* const end = at + size;
  const auto read32 = [&](uint32_t& value) {
    if (end - at < 4) {
      return false;
    }
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return true;
  };
  uint32_t count = 0;
  std::vector<std::string> read;
  bool whole = read32(count);
  while (whole && read.size() < count) {
    uint32_t length = 0;
    whole = read32(length) && static_cast<size_t>(end - at) >= length;
    if (whole) {
      read.emplace_back(at, length);
      at += length;
    }
  }
  if (!whole || at != end) {
    return false;
  }
  words.insert(words.end(), read.begin(), read.end());
  g_shared = view.release();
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
  const OwnedHandle mapping(CreateFileMappingA(
      INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
      static_cast<DWORD>(kWordsSizeAt + sizeof(uint32_t) + data.size()), contextName.c_str()));
  const SharedView context = MapShared(mapping.Get());
  if (!context) {
    PrintError(subject + ": the arguments cannot be passed to the tool's process for it (" +
               WindowsErrorText(GetLastError(), "hosttool") + ")");
    return kExitBadInput;
  }
  *context = SharedCrashContext{"the plugin", "while the tool started", 0, 0, 0, 0};
  char* const wordsAt = reinterpret_cast<char*>(context.get()) + kWordsSizeAt;
  const uint32_t size = static_cast<uint32_t>(data.size());
  std::memcpy(wordsAt, &size, sizeof size);
  std::memcpy(wordsAt + sizeof size, data.data(), data.size());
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
               Activity(*context) + "), so the tool ended it");
    return kExitBadInput;
  }
  DWORD status = kExitBadInput;
  if (!GetExitCodeProcess(process.Get(), &status)) {
    status = kExitBadInput;
  }
  if (inJob) {
    TerminateJobObject(job.Get(), kExitBadInput);  // anything it left running
  }
  if (context->reported != 0 && status <= static_cast<DWORD>(kExitBadInput)) {
    return static_cast<int>(status);  // the child said what went wrong on its own line
  }
  if (context->finished != 0 && status <= static_cast<DWORD>(kExitBadInput)) {
    // The work's own status; one the plugin left while the process ended counts too.
    return std::max(static_cast<int>(context->status), static_cast<int>(status));
  }
  if (context->finished != 0) {
    PrintError(subject + ": the tool's process for it ended with " + ExitText(status) + " " +
               Activity(*context));
    return kExitBadInput;
  }
  // Ended before the work was done, without a report: the plugin ended the process.
  PrintError(subject + ": the tool's process for it ended " +
             (status <= static_cast<DWORD>(kExitBadInput) ? "early, with " : "with ") +
             ExitText(status) + ", " + Activity(*context) + ", before the work was done");
  return kExitBadInput;
}

}  // namespace hosttool
