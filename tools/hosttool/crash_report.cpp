// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "crash_report.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "plugin_file.h"
#include "windows_text.h"

namespace hosttool {
namespace {

// Fixed buffers: the filter may run on a damaged heap or a nearly exhausted stack. The context
// lives in shared memory once the parent has given one.
SharedCrashContext g_ownContext = {"the plugin", "while the tool ran", 0, 0, 0, 0};
SharedCrashContext* g_context = &g_ownContext;
HMODULE g_plugin = nullptr;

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

bool UseSharedCrashContext(const std::string& name) {
  // Kept open for the life of the process: the parent reads it after the child is gone too.
  const HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
  if (mapping == nullptr) {
    return false;
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(SharedCrashContext));
  if (view == nullptr) {
    CloseHandle(mapping);
    return false;
  }
  g_context = static_cast<SharedCrashContext*>(view);
  *g_context = g_ownContext;
  return true;
}

}  // namespace hosttool
