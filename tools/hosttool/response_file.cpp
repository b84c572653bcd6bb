// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "response_file.h"

#include <fstream>
#include <iterator>

#include "file_kind.h"
#include "output.h"

namespace hosttool {
namespace {

// Far above any command a user writes, and small enough to read into memory.
constexpr std::streamoff kMaxSize = std::streamoff{64} << 20;

bool ReadWords(const std::string& path, std::vector<std::string>& words, std::string& error) {
  if (const std::optional<std::string> why = NotAFile(path)) {
    error = "@" + path + ": " + *why;
    return false;
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    error = "@" + path + ": cannot read the response file";
    return false;
  }
  if (in.tellg() > kMaxSize) {
    error = "@" + path + ": larger than a response file may be (" + std::to_string(kMaxSize >> 20) +
            " MB)";
    return false;
  }
  in.seekg(0);
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
    text.erase(0, 3);
  }
  for (std::string& line : SplitLines(text)) {
    words.push_back(std::move(line));
  }
  return true;
}

}  // namespace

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
