#include "output.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace hosttool {

void UseBinaryOutput() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// Flushed at once: a plugin may end the process (or fault) right after a line was printed.
void Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintError(std::string_view line) {
  std::fflush(stdout);
  std::fputs("hosttool: ", stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

namespace {

// FORMAT_MESSAGE_IGNORE_INSERTS leaves the message's escapes as they are: "%1" (with an optional
// "!format!") becomes `subject`, "%n" a space, "%0" ends the text, "%%", "%." and "%!" their sign.
std::string FillInserts(std::string_view message, std::string_view subject) {
  std::string text;
  for (size_t at = 0; at < message.size(); ++at) {
    if (message[at] != '%' || at + 1 == message.size()) {
      text.push_back(message[at]);
      continue;
    }
    const char next = message[++at];
    if (next >= '1' && next <= '9') {
      while (at + 1 < message.size() && message[at + 1] >= '0' && message[at + 1] <= '9') {
        ++at;
      }
      if (at + 1 < message.size() && message[at + 1] == '!') {
        const size_t close = message.find('!', at + 2);
        at = close == std::string_view::npos ? message.size() : close;
      }
      text += subject;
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

}  // namespace

std::string WindowsErrorText(unsigned long code, std::string_view subject) {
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

}  // namespace hosttool
