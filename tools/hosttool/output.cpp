// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "output.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace hosttool {

void UseBinaryOutput() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

namespace {

bool capturing = false;
std::string captured;
std::string capturedErrors;  // a line each
std::string fields;          // ", \"name\": value" each

// The lines of `text` as a JSON array of strings.
std::string JsonLines(std::string_view text) { return JsonStrings(SplitLines(text)); }

}  // namespace

void CaptureOutput(bool on) { capturing = on; }

void AddJsonField(std::string_view name, std::string json) {
  fields += ", " + JsonString(name) + ": " + json;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.emplace_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

std::vector<std::string> TakeCapturedErrors() {
  std::vector<std::string> lines = SplitLines(capturedErrors);
  capturedErrors.clear();
  return lines;
}

std::string CapturedDocument(int status) {
  return "{\"status\": " + std::to_string(status) + fields +
         ", \"output\": " + JsonLines(captured) + ", \"errors\": " + JsonLines(capturedErrors) +
         "}";
}

// Flushed at once: a plugin may end the process (or fault) right after a line was printed.
void Print(std::string_view text) {
  if (capturing) {
    captured += text;
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintLine(std::string_view line) {
  Print(line);
  Print("\n");
}

void PrintError(std::string_view line) {
  std::fflush(stdout);
  std::fputs("hosttool: ", stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  if (capturing) {
    capturedErrors.append(line);
    capturedErrors += '\n';
  }
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      static constexpr std::string_view kEscaped = "\"\\\n\t\r";
      static constexpr std::string_view kEscapes = "\"\\ntr";
      if (const size_t k = kEscaped.find(static_cast<char>(byte)); k != std::string_view::npos) {
        json += '\\';
        json += kEscapes[k];
      } else if (byte < 0x20 || byte == 0x7F) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04X", byte);
        json += escape;
      } else {
        json += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence: its length from the lead byte, every continuation byte checked, no
    // overlong form, no surrogate, nothing past U+10FFFF.
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    uint32_t code = length == 4 ? byte & 0x07u : length == 3 ? byte & 0x0Fu : byte & 0x1Fu;
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3Fu);
    }
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid =
        valid && code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (valid) {
      json.append(text.substr(i, length));
      i += length;
    } else {
      json += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return json + "\"";
}

std::string JsonStrings(const std::vector<std::string>& items) {
  std::string json = "[";  // appended piece by piece: gcc 12 sees a false overlap (-Wrestrict)
  json += JoinEach(items, JsonString);
  return json + "]";
}

}  // namespace hosttool
