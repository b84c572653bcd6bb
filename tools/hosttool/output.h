// The tool's output: stdout and stderr in binary mode, so that text is the same bytes under
// Windows and Wine (no CR added) and can be compared with committed files.
#pragma once

#include <string>
#include <string_view>

namespace hosttool {

void UseBinaryOutput();
void Print(std::string_view text);       // stdout, as is
void PrintLine(std::string_view line);   // stdout, with a newline
void PrintError(std::string_view line);  // stderr: "hosttool: " + line + newline

// Text for people: bytes with control characters escaped, in double quotes.
std::string Quoted(std::string_view bytes);
// "00-1A-2B-3C-4D-5E" (no separator for 0).
std::string HexBytes(std::string_view bytes, char separator);

// Whether the tool runs under Wine.
bool UnderWine();

// The system's text of a Windows error code, on one line: "Windows error 2: ...". A message
// with inserts ("%1 is not a valid Win32 application") gets `subject` in their place.
std::string WindowsErrorText(unsigned long code, std::string_view subject = "the file");

// "0xC0000005 (STATUS_ACCESS_VIOLATION)": a status of Windows' kernel, hexadecimal, with its
// name where the tool knows it.
std::string NtStatusText(unsigned long status);

// The kernel status of the thread's last failed call (what the loader really said, where its
// Windows error is only "no message for it"); 0 when there is none.
unsigned long LastNtStatus();

}  // namespace hosttool
