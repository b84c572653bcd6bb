// The tool's output: stdout and stderr in binary mode, so that text is the same bytes under
// Windows and Wine (no CR added) and can be compared with committed files.
#pragma once

#include <string>
#include <string_view>

#include "text_encodings.h"
#include "windows_text.h"

namespace hosttool {

void UseBinaryOutput();
void Print(std::string_view text);       // stdout, as is
void PrintLine(std::string_view line);   // stdout, with a newline
void PrintError(std::string_view line);  // stderr: "hosttool: " + line + newline

// "00-1A-2B-3C-4D-5E" (no separator for 0).
std::string HexBytes(std::string_view bytes, char separator);

}  // namespace hosttool
