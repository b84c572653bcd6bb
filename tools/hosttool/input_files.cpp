// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "input_files.h"

#include <windows.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include "output.h"
#include "owned_handle.h"

namespace hosttool {

// A colon ends the folder part too, so "C:nul" gives "nul". A path with no separator comes back
// whole, one that ends in a separator gives an empty string.
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The device a file name opens, upper case; empty when it opens none. The device part is the
// name up to its first dot, without trailing spaces ("nul.txt", "Com1 .log", "aux.tar.gz").
std::string DeviceOf(const std::string& path) {
  std::string name = FileNameOf(path);
  // Without a dot, find gives npos and substr keeps the whole name.
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') {
    name.pop_back();
  }
  for (char& c : name) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" ||
      name == "CONOUT$") {
    return name;
  }
  // The length test keeps "COM10" out, the digit range "COM0"; it also comes before name[3] is
  // read.
  const bool numbered = name.size() == 4 &&
                        (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) &&
                        name[3] >= '1' && name[3] <= '9';
  return numbered ? name : "";
}

}  // namespace

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // The failure value has every bit set, the directory bit included, so it must be ruled out
  // first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::string> NotAFile(const std::string& path) {
  // Decided from the name alone, before anything is opened.
  if (const std::string device = DeviceOf(path); !device.empty()) {
    return "a device name (" + device + "), not a file: Windows opens the device " + device +
           " for it, in any folder and with any extension";
  }
  // Must come before the open: CreateFileA without backup semantics fails on a folder, which would
  // then pass as "nothing to object to".
  if (IsFolder(path)) {
    return std::string("a folder, not a file");
  }
  // Opening does not wait for a pipe's other end, nor read anything.
  const OwnedHandle file(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  // A file that exists but cannot be opened ends here as well; ReadWholeFile then reports it as
  // unreadable.
  if (!file) {
    return std::nullopt;
  }
  switch (GetFileType(file.Get())) {
    case FILE_TYPE_DISK:
      return std::nullopt;
    case FILE_TYPE_CHAR:
      return std::string("a character device, not a file");
    case FILE_TYPE_PIPE:
      return std::string("a pipe, not a file");
    default:
      return std::string("not a file");
  }
}

ReadResult ReadWholeFile(const std::string& path, std::streamoff maxSize, std::string& text) {
  // Opened at its end, so that tellg gives the size before a byte is read. `text` is assigned only
  // when the result is Ok.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    return ReadResult::Unreadable;
  }
  if (in.tellg() > maxSize) {
    return ReadResult::TooLarge;
  }
  in.seekg(0);
  text.assign(std::istreambuf_iterator<char>(in), {});
  return ReadResult::Ok;
}

namespace {

// Far above any command a user writes, and small enough to read into memory.
constexpr std::streamoff kMaxSize = std::streamoff{64} << 20;

bool ReadWords(const std::string& path, std::vector<std::string>& words, std::string& error) {
  // Asked before the read, so that a pipe or a device is refused with its reason instead of being
  // read.
  if (const std::optional<std::string> why = NotAFile(path)) {
    error = "@" + path + ": " + *why;
    return false;
  }
  std::string text;
  const ReadResult read = ReadWholeFile(path, kMaxSize, text);
  if (read != ReadResult::Ok) {
    error = "@" + path +
            (read == ReadResult::Unreadable ? ": cannot read the response file"
                                            : ": larger than a response file may be (" +
                                                  std::to_string(kMaxSize >> 20) + " MB)");
    return false;
  }
  // Left in, the mark would become part of the first word.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
    text.erase(0, 3);
  }
  for (std::string& line : SplitLines(text)) {
    words.push_back(std::move(line));
  }
  return true;
}

}  // namespace

// Builds a new list, so the lines of a file take the place of its "@FILE" word and the order
// stays. Only the words passed in are looked at, which is why an "@" line from a file is not
// expanded; a lone "@" stays a word. After false, `words` must not be used: the plain words before
// the failing one have been moved out.
bool ExpandResponseFiles(std::vector<std::string>& words, std::string& error) {
  std::vector<std::string> expanded;
  for (std::string& word : words) {
    if (word.size() > 1 && word.front() == '@') {
      if (!ReadWords(word.substr(1), expanded, error)) {
        return false;
      }
    } else {
      expanded.push_back(std::move(word));
    }
  }
  words = std::move(expanded);
  return true;
}

}  // namespace hosttool
