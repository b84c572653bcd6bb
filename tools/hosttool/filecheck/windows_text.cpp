// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "windows_text.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "zrk_common/text.h"

namespace hosttool {

namespace {

// The statuses a loader or a crashing plugin gives, by name.
struct StatusName {
  unsigned long status;
  const char* name;
};

const StatusName kStatusNames[] = {
    {0x80000003, "STATUS_BREAKPOINT"},
    {0x80000100, "a Wine stub function was called"},
    {0xC0000005, "STATUS_ACCESS_VIOLATION"},
    {0xC0000017, "STATUS_NO_MEMORY"},
    {0xC000001D, "STATUS_ILLEGAL_INSTRUCTION"},
    {0xC0000025, "STATUS_NONCONTINUABLE_EXCEPTION"},
    {0xC000007B, "STATUS_INVALID_IMAGE_FORMAT"},
    {0xC0000094, "STATUS_INTEGER_DIVIDE_BY_ZERO"},
    {0xC0000096, "STATUS_PRIVILEGED_INSTRUCTION"},
    {0xC00000FD, "STATUS_STACK_OVERFLOW"},
    {0xC0000135, "STATUS_DLL_NOT_FOUND"},
    {0xC0000138, "STATUS_ORDINAL_NOT_FOUND"},
    {0xC0000139, "STATUS_ENTRYPOINT_NOT_FOUND"},
    {0xC0000142, "STATUS_DLL_INIT_FAILED"},
    {0xC0000374, "STATUS_HEAP_CORRUPTION"},
    {0xC0000409, "STATUS_STACK_BUFFER_OVERRUN"},
    {0xC0000417, "STATUS_INVALID_CRUNTIME_PARAMETER"},
};

// FORMAT_MESSAGE_IGNORE_INSERTS leaves the message's escapes as they are: "%1" (with an optional
// "!format!") becomes `subject`, any later insert "?" (the tool has nothing to put there), "%n" a
// space, "%0" ends the text, "%%", "%." and "%!" their sign.
std::string FillInserts(std::string_view message, std::string_view subject) {
  std::string text;
  for (size_t at = 0; at < message.size(); ++at) {
    if (message[at] != '%' || at + 1 == message.size()) {
      text.push_back(message[at]);
      continue;
    }
    const char next = message[++at];
    if (next >= '1' && next <= '9') {
      bool first = next == '1';
      while (at + 1 < message.size() && message[at + 1] >= '0' && message[at + 1] <= '9') {
        first = false;
        ++at;
      }
      if (at + 1 < message.size() && message[at + 1] == '!') {
        const size_t close = message.find('!', at + 2);
        at = close == std::string_view::npos ? message.size() : close;
      }
      text += first ? subject : "?";
    } else if (next == '0') {
      break;
    } else if (next == 'n' || next == 'r' || next == 't') {
      text.push_back(' ');
    } else {
      text.push_back(next);
    }
  }
  return text;
}

// A function of ntdll.dll (always loaded), or null when this system has none of the name.
void* NtdllFunction(const char* name) {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr ? reinterpret_cast<void*>(GetProcAddress(ntdll, name)) : nullptr;
}

}  // namespace

std::string WindowsErrorText(unsigned long code, std::string_view subject) {
  if (code >= 0x80000000) {
    return "status " + NtStatusText(code);  // a kernel status where an error was expected
  }
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  std::string text = "Windows error " + std::to_string(code);
  if (length > 0 && buffer != nullptr) {
    std::string message = FillInserts(std::string_view(buffer, length), subject);
    std::replace(message.begin(), message.end(), '\r', ' ');
    std::replace(message.begin(), message.end(), '\n', ' ');
    while (!message.empty() && (message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
    if (!message.empty()) {
      text += ": " + message;
    }
  }
  if (buffer != nullptr) {
    LocalFree(buffer);
  }
  return text;
}

std::string NtStatusText(unsigned long status) {
  const std::string hex = zrk_common::Hex(static_cast<uint32_t>(status));
  for (const StatusName& known : kStatusNames) {
    if (known.status == status) {
      return hex + " (" + known.name + ")";
    }
  }
  return hex;
}

unsigned long LastNtStatus() {
  using GetStatus = LONG(WINAPI*)();
  const auto get = reinterpret_cast<GetStatus>(NtdllFunction("RtlGetLastNtStatus"));
  return get != nullptr ? static_cast<unsigned long>(get()) : 0;
}

bool UnderWine() { return NtdllFunction("wine_get_version") != nullptr; }

}  // namespace hosttool
