#include "crash_report.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "plugin_file.h"

namespace hosttool {
namespace {

// Fixed buffers: the filter may run on a damaged heap or a nearly exhausted stack.
char g_subject[MAX_PATH + 1] = "the plugin";
char g_activity[256] = "while the tool ran";

const char* ExceptionText(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "access violation";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "array bounds exceeded";
    case EXCEPTION_BREAKPOINT:
      return "breakpoint";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "data type misalignment";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
      return "floating-point division by zero";
    case EXCEPTION_FLT_INVALID_OPERATION:
      return "invalid floating-point operation";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "illegal instruction";
    case EXCEPTION_IN_PAGE_ERROR:
      return "in-page error";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW:
      return "integer overflow";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "privileged instruction";
    case EXCEPTION_STACK_OVERFLOW:
      return "stack overflow";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
      return "non-continuable exception";
  }
  return "exception";
}

// "libX.dll+0x1234" for an address inside a loaded module, else the bare address.
void DescribeAddress(const void* address, char* out, size_t size) {
  HMODULE module = nullptr;
  char path[MAX_PATH] = "";
  if (GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module) &&
      GetModuleFileNameA(module, path, sizeof path) > 0) {
    const char* name = path;
    for (const char* p = path; *p != 0; ++p) {
      if (*p == '\\' || *p == '/') {
        name = p + 1;
      }
    }
    std::snprintf(out, size, "%s+0x%lx", name,
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address) -
                                             reinterpret_cast<uintptr_t>(module)));
    return;
  }
  std::snprintf(out, size, "0x%08lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  char where[MAX_PATH + 32];
  DescribeAddress(record->ExceptionAddress, where, sizeof where);
  char line[1024];
  const int length = std::snprintf(
      line, sizeof line, "hosttool: %s: crashed %s: exception 0x%08lX (%s) at %s\n", g_subject,
      g_activity, record->ExceptionCode, ExceptionText(record->ExceptionCode), where);
  std::fflush(stdout);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line,
            static_cast<DWORD>(length > 0 ? std::min<int>(length, sizeof line - 1) : 0), &written,
            nullptr);
  TerminateProcess(GetCurrentProcess(), kExitBadInput);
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
  CopyText(g_subject, sizeof g_subject, subject);
  CopyText(g_activity, sizeof g_activity, activity);
}

}  // namespace hosttool
