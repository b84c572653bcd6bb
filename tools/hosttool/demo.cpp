// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// demo: the tool knows no plugin; each one's snippet lies beside its tests, its first comment
// line the title. The expected output (the snippet's name ending in .out) is compared line by
// line: "*" stands for any text, a line "..." for any number of lines, and a line ending in
// "[Wine: WHY]" is a result of Wine's own limits: under Wine it must match the text before the
// mark and is shown with WHY, elsewhere it stands for any one line.
#include <windows.h>

#include <vector>

#include "commands.h"
#include "output.h"

namespace hosttool {
namespace {

// `text` against `pattern`, where "*" stands for any run of characters.
bool Matches(const std::string& pattern, const std::string& text) {
  size_t p = 0;
  size_t t = 0;
  size_t star = std::string::npos;
  size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

// A line of the expected output: its pattern, and the Wine limit it marks ("" for none).
struct Expected {
  std::string pattern;
  std::string wineLimit;
};

Expected ReadExpected(const std::string& line) {
  Expected expected;
  expected.pattern = line;
  const size_t mark = line.rfind(" [Wine: ");
  if (mark != std::string::npos && !line.empty() && line.back() == ']') {
    expected.pattern = line.substr(0, mark);
    expected.wineLimit = line.substr(mark + 8, line.size() - mark - 9);
  }
  return expected;
}

// The output against the expected lines: each output line's Wine mark ("" for none) in
// `marks`; false with `error` at the first difference.
bool Compare(const std::vector<std::string>& output, const std::vector<Expected>& expected,
             bool underWine, std::vector<std::string>& marks, std::string& error) {
  marks.assign(output.size(), "");
  size_t line = 0;
  for (size_t e = 0; e < expected.size(); ++e) {
    if (expected[e].pattern == "...") {
      // As few lines as needed for the next expected line to match.
      const bool last = e + 1 == expected.size();
      while (line < output.size() && (last || !Matches(expected[e + 1].pattern, output[line]))) {
        ++line;
      }
      continue;
    }
    if (line >= output.size()) {
      error = "the output ended where the expected output says \"" + expected[e].pattern + "\"";
      return false;
    }
    const bool wine = !expected[e].wineLimit.empty();
    if ((!wine || underWine) && !Matches(expected[e].pattern, output[line])) {
      error = "line " + std::to_string(line + 1) + " of the output is " + Quoted(output[line]) +
              ", the expected output says " + Quoted(expected[e].pattern);
      return false;
    }
    if (wine && underWine) {
      marks[line] = expected[e].wineLimit;
    }
    ++line;
  }
  if (line < output.size()) {
    error = "line " + std::to_string(line + 1) + " of the output, " + Quoted(output[line]) +
            ", is past the end of the expected output";
    return false;
  }
  return true;
}

std::string Title(const std::string& text) {
  for (const std::string& line : SplitLines(text)) {
    if (line.rfind("//", 0) == 0 || line.rfind("'", 0) == 0) {
      const size_t start = line.find_first_not_of(" /'");
      return start == std::string::npos ? "" : line.substr(start);
    }
  }
  return "";
}

std::string WithoutExtension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of("\\/");
  return dot != std::string::npos && (slash == std::string::npos || dot > slash)
             ? path.substr(0, dot)
             : path;
}

}  // namespace

int RunDemo(standin::Host& host, const PluginFile& file, const std::string& given) {
  std::string text;
  const std::string snippet = given.empty() ? WithoutExtension(file.argument) + ".demo.bas" : given;
  if (!ReadSnippet(snippet, text)) {
    if (given.empty()) {
      PrintLine("demo " + file.fileName + ": no demo snippet (give --snippet FILE, or put " +
                WithoutExtension(file.fileName) + ".demo.bas beside the plugin)");
      return kExitOk;
    }
    PrintError(snippet + ": cannot be read (" + WindowsErrorText(GetLastError(), snippet) + ")");
    return kExitBadInput;
  }
  std::string expectedText;
  const bool hasExpected = ReadSnippet(WithoutExtension(snippet) + ".out", expectedText);

  PrintLine("demo " + file.fileName + ": " + Title(text));
  std::string output;
  int status = kExitOk;
  std::vector<std::string> problems =
      RunProgram(host, text, snippet, status, [&](const std::string& part) { output += part; });
  const std::vector<std::string> lines = SplitLines(output);
  std::vector<std::string> marks(lines.size());
  std::string difference;
  if (hasExpected && status == kExitOk) {
    std::vector<Expected> expected;
    for (const std::string& line : SplitLines(expectedText)) {
      expected.push_back(ReadExpected(line));
    }
    if (!Compare(lines, expected, UnderWine(), marks, difference)) {
      marks.assign(lines.size(), "");
      problems.insert(problems.begin(), difference);
    }
  }
  int wineLimits = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    PrintLine("  " + lines[i] + (marks[i].empty() ? "" : " (" + marks[i] + ")"));
    wineLimits += marks[i].empty() ? 0 : 1;
  }
  for (const std::string& problem : problems) {
    PrintLine("  FAILED: " + problem);
  }
  if (problems.empty() && status == kExitOk) {
    PrintLine("  host: every string, object and memory block released, no violations");
  }
  if (!problems.empty() || status != kExitOk) {
    PrintLine("demo " + file.fileName + ": FAILED");
    return kExitProblems;
  }
  PrintLine("demo " + file.fileName + ": ok" +
            (wineLimits == 0
                 ? ""
                 : " (" + std::to_string(wineLimits) +
                       (wineLimits == 1 ? " result above comes" : " results above come") +
                       " from Wine's own limits, not from the plugin)"));
  return kExitOk;
}

}  // namespace hosttool
