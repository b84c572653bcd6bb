// Words of the tool's command line from a file: "@FILE" stands for the lines of FILE, one word
// a line, as they stand (UTF-8; a CR before the line end and a UTF-8 byte order mark at the start
// are dropped, and words from the file are not expanded again). A command line is limited
// (Windows: 32,767 characters; Wine starts no program whose command line is longer than about
// 32,760), a response file is not: a 100,000-character argument fits in one. Text that starts
// with @ is written in double quotes ("@word"), as any text the tool should take as it stands.
#pragma once

#include <string>
#include <vector>

namespace hosttool {

// Replaces every word "@FILE" by the words of FILE; false with `error` (one line) when a file
// cannot be read.
bool ExpandResponseFiles(std::vector<std::string>& words, std::string& error);

}  // namespace hosttool
