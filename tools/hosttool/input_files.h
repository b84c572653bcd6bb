// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The files a user names (a snippet, a DLL, a sums, roles or response file): whether a name is
// a file the tool can read as one, reading one whole, and the words of response files.
#pragma once

#include <ios>
#include <optional>
#include <string>
#include <vector>

namespace hosttool {

// Why `path` cannot be read as a file: a device name (CON, NUL, AUX, PRN, COM1-COM9, LPT1-LPT9,
// with any extension and in any folder: Windows and Wine open the device), a folder, a pipe or
// a character device. Nothing when it can, or when there is nothing at that path (the caller
// says "no such file" in its own words).
std::optional<std::string> NotAFile(const std::string& path);
std::string FileNameOf(const std::string& path);  // without its folder
bool IsFolder(const std::string& path);

// The bytes of a file of at most `maxSize` bytes (a larger one is not read into memory).
enum class ReadResult { Ok, Unreadable, TooLarge };
ReadResult ReadWholeFile(const std::string& path, std::streamoff maxSize, std::string& text);

// Replaces every word "@FILE" by the lines of FILE, one word a line as it stands (UTF-8; a CR
// before the line end and a byte order mark dropped; not expanded again): arguments longer than
// a command line holds (Wine starts none longer than about 32,760 characters). Text that starts
// with @ is written in double quotes. False with `error` (one line) when a file cannot be read.
bool ExpandResponseFiles(std::vector<std::string>& words, std::string& error);

}  // namespace hosttool
