// Whether a name the user gives for a file (a snippet, a DLL, a sums, roles or response file)
// names a file the tool can read as one. A device name (CON, NUL, AUX, PRN, COM1-COM9, LPT1-LPT9,
// with any extension and in any folder) opens the device on Windows, and under Wine too: reading
// one hangs or reads nothing. A folder, a pipe or a character device is no file either.
#pragma once

#include <optional>
#include <string>

namespace hosttool {

// Why `path` cannot be read as a file; nothing when it can, or when there is nothing at that
// path (the caller says "no such file" in its own words).
std::optional<std::string> NotAFile(const std::string& path);

}  // namespace hosttool
