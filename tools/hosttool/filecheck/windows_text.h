// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// What Windows says, as text for the tool's messages: its error codes and kernel statuses, and
// whether it is Wine.
#pragma once

#include <string>
#include <string_view>

namespace hosttool {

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
