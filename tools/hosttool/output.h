// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The tool's output: stdout and stderr in binary mode, so that text is the same bytes under
// Windows and Wine (no CR added) and can be compared with committed files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text_encodings.h"
#include "windows_text.h"

namespace hosttool {

void UseBinaryOutput();
void Print(std::string_view text);       // stdout, as is
void PrintLine(std::string_view line);   // stdout, with a newline
void PrintError(std::string_view line);  // stderr: "hosttool: " + line + newline

// For --json: while on, Print and PrintLine keep their text for the document, and PrintError
// keeps its line too. CapturedDocument is one file's object: {"status", the fields added,
// "output" (the lines the human form prints), "errors"}.
void CaptureOutput(bool on);
void AddJsonField(std::string_view name, std::string json);  // `json`: a value, as JSON text
std::string CapturedDocument(int status);
// The lines PrintError kept, emptied (without "hosttool: ").
std::vector<std::string> TakeCapturedErrors();
// The lines of `text` (a last one without newline counts; a CR at a line's end is dropped).
std::vector<std::string> SplitLines(std::string_view text);

// `text` as a JSON string, quotes included; bytes that are no UTF-8 become U+FFFD, so that the
// document stays valid whatever a plugin gave.
std::string JsonString(std::string_view text);
// The items as a JSON array of strings.
std::string JsonStrings(const std::vector<std::string>& items);
// The text of each item, joined with `separator`; an item whose text is empty is left out.
template <typename Items, typename Text>
std::string JoinEach(const Items& items, Text text, std::string_view separator = ", ") {
  std::string joined;
  for (const auto& item : items) {
    const std::string part = text(item);
    if (!joined.empty() && !part.empty()) {
      joined += separator;
    }
    joined += part;
  }
  return joined;
}

}  // namespace hosttool
