// hosttool: describe, check and demonstrate a plugin DLL in the host stand-in, or call one of its
// methods. A Windows program; run it under Wine here (tools/wine-run).
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "call.h"
#include "check.h"
#include "child_run.h"
#include "crash_report.h"
#include "demo.h"
#include "describe.h"
#include "file_kind.h"
#include "integrity.h"
#include "output.h"
#include "owned_handle.h"
#include "plugin_file.h"
#include "response_file.h"
#include "run.h"
#include "version_resource.h"

namespace {

using namespace hosttool;

constexpr char kUsage[] =
    "usage: hosttool describe [--markdown] [--roles FILE] PLUGIN.dll...\n"
    "                                                     the API the plugin registers; FILE\n"
    "                                                     says which properties a program sets\n"
    "       hosttool check [--sums SHA256SUMS] PLUGIN.dll...\n"
    "                                                     what a host relies on; the SHA-256\n"
    "                                                     from the file (or a SHA256SUMS beside\n"
    "                                                     the DLL) and a signature when it has "
    "one\n"
    "       hosttool demo [--snippet FILE] PLUGIN.dll...  the plugin's demonstration, a snippet\n"
    "                                                     (default: PLUGIN.demo.bas beside it)\n"
    "                                                     checked against FILE's .out\n"
    "       hosttool call PLUGIN.dll [--set PROPERTY=VALUE]... CLASS.METHOD [ARG]...\n"
    "                                                     one method with your own arguments\n"
    "       hosttool run [--time-limit SECONDS] FILE [PLUGIN.dll|FOLDER]...\n"
    "                                                     a snippet of host code (FILE - : stdin)\n"
    "                                                     against the plugins (see README)\n"
    "Several files are taken in turn, each in a process of its own. Arguments and values are\n"
    "numbers (decimal, &h or 0x hex), true or false, or text. As in the host, empty text is\n"
    "nil, and so is the word nil (for text, a memory block or an object); a word in double\n"
    "quotes is text as it stands: '\"nil\"' is those letters, '\"42\"' text, not a number.\n"
    "Integers are decimal from -2147483648 to 2147483647 or up to 32 bits of hex (&hFFFFFFFF\n"
    "is -1); UInt64 decimal from 0 or up to 64 bits of hex.\n"
    "@FILE: the lines of FILE, one word a line, in its place (for arguments longer than a\n"
    "command line holds).\n"
    "--time-limit SECONDS (default 30): the longest the work with one file\n"
    "may take; a plugin that hangs is ended and reported.\n"
    "Exit status: 0 ok, 1 problems found or a demo step failed, 2 unusable file or usage\n"
    "(the worst of them for several files).\n";

struct Options {
  std::string command;
  bool markdown = false;
  std::string roles;    // describe --roles FILE
  std::string sums;     // check --sums FILE
  std::string snippet;  // demo --snippet FILE
  std::vector<std::string> plugins;
  CallRequest call;
  std::string child;  // set in the child process: the name of the shared crash context
  unsigned timeLimit = 30;
};

// False with `error` naming what is wrong.
bool ParseOptions(const std::vector<std::string>& words, Options& options, std::string& error) {
  if (words.empty()) {
    error = "no command given";
    return false;
  }
  options.command = words.front();
  static const char* const kCommands[] = {"describe", "check", "demo", "call"};
  if (std::none_of(std::begin(kCommands), std::end(kCommands),
                   [&](const char* known) { return options.command == known; })) {
    error = "unknown command \"" + options.command + "\"";
    return false;
  }
  const bool call = options.command == "call";
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (call && !options.call.target.empty() && word != "--set") {
      options.call.arguments.push_back(word);  // after CLASS.METHOD every other word is an argument
    } else if (word == kChildOption && i + 1 < words.size()) {
      options.child = words[++i];
    } else if (word == "--time-limit") {
      const std::string seconds = i + 1 < words.size() ? words[++i] : "";
      char* end = nullptr;
      const unsigned long value = std::strtoul(seconds.c_str(), &end, 10);
      if (seconds.empty() || *end != 0 || value == 0 || value > 3600) {
        error = "--time-limit needs a number of seconds from 1 to 3600";
        return false;
      }
      options.timeLimit = static_cast<unsigned>(value);
    } else if (word == "--sums" && options.command == "check") {
      if (i + 1 >= words.size()) {
        error = "--sums needs a file";
        return false;
      }
      options.sums = words[++i];
    } else if (word == "--snippet" && options.command == "demo") {
      if (i + 1 >= words.size()) {
        error = "--snippet needs a file";
        return false;
      }
      options.snippet = words[++i];
    } else if (word == "--markdown" && options.command == "describe") {
      options.markdown = true;
    } else if (word == "--roles" && options.command == "describe") {
      if (i + 1 >= words.size()) {
        error = "--roles needs a file";
        return false;
      }
      options.roles = words[++i];
    } else if (word == "--set" && call) {
      const std::string assignment = i + 1 < words.size() ? words[++i] : "";
      const size_t equals = assignment.find('=');
      if (equals == std::string::npos || equals == 0) {
        error = "--set needs PROPERTY=VALUE";
        return false;
      }
      options.call.assignments.emplace_back(assignment.substr(0, equals),
                                            assignment.substr(equals + 1));
    } else if (word.rfind("--", 0) == 0) {
      error = "unknown option \"" + word + "\" for " + options.command;
      return false;
    } else if (call && !options.plugins.empty()) {
      options.call.target = word;
    } else {
      options.plugins.push_back(word);
    }
  }
  if (options.plugins.empty()) {
    error = options.command + " needs a plugin file";
    return false;
  }
  if (call && options.call.target.empty()) {
    error = "call needs CLASS.METHOD after the plugin file";
    return false;
  }
  return true;
}

// The command line as UTF-8 words: text arguments reach the plugin as the user typed them.
std::vector<std::string> Arguments() {
  std::vector<std::string> words;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return words;
  }
  for (int i = 1; i < count; ++i) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string word(length > 0 ? length - 1 : 0, '\0');
    if (length > 1) {
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, word.data(), length, nullptr, nullptr);
    }
    words.push_back(std::move(word));
  }
  LocalFree(wide);
  return words;
}

// The words a child gets for one of the files: the same request with that file alone.
std::vector<std::string> ChildWords(const Options& options, const std::string& plugin) {
  std::vector<std::string> words;
  if (options.markdown) {
    words.push_back("--markdown");
  }
  if (!options.roles.empty()) {
    words.insert(words.end(), {"--roles", options.roles});
  }
  if (!options.snippet.empty()) {
    words.insert(words.end(), {"--snippet", options.snippet});
  }
  words.push_back(plugin);
  for (const auto& [property, value] : options.call.assignments) {
    words.insert(words.end(), {"--set", property + "=" + value});
  }
  if (!options.call.target.empty()) {
    words.push_back(options.call.target);
  }
  words.insert(words.end(), options.call.arguments.begin(), options.call.arguments.end());
  return words;
}

// Each file in a process of its own, one after the other, sharing this process's output: a
// crash, a hang or a leftover of one plugin does not touch the next, and this process runs no
// plugin code. The file is judged here first, so that a damaged one never reaches a loader. The
// worst exit status.
int RunEach(const Options& options) {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  if (length == 0 || length >= sizeof self) {
    PrintError("cannot find its own program file");
    return kExitBadInput;
  }
  int worst = kExitOk;
  for (const std::string& plugin : options.plugins) {
    PluginFile file;
    std::string error;
    if (!InspectPluginFile(plugin, file, error)) {
      PrintError(plugin + ": " + error);
      worst = kExitBadInput;
      continue;
    }
    const Integrity integrity = CheckIntegrity(file.fullPath, options.sums);
    if (!integrity.error.empty()) {
      PrintError((integrity.usage ? "" : plugin + ": ") + integrity.error);
      worst = kExitBadInput;
      continue;
    }
    if (!integrity.line.empty() && options.command == "check") {
      PrintLine(file.fileName + ": " + integrity.line);
    }
    worst = std::max(worst, RunPluginChild(self, options.command, ChildWords(options, plugin),
                                           plugin, options.timeLimit));
  }
  return worst;
}

int Check(const PluginFile& file, standin::Host& host) {
  std::vector<std::string> problems = CheckFile(file);
  std::string error;
  if (!LoadPlugin(file, host, error)) {
    // Windows refuses it: the problems of the file may say why, the refusal itself ends the check.
    for (const std::string& problem : problems) {
      PrintLine(file.fileName + ": " + problem);
    }
    PrintError(file.argument + ": " + error);
    return kExitBadInput;
  }
  for (std::string& problem : CheckLoadedPlugin(file, host)) {
    problems.push_back(std::move(problem));
  }
  for (const std::string& problem : problems) {
    PrintLine(file.fileName + ": " + problem);
  }
  if (problems.empty()) {
    PrintLine("check " + file.fileName + ": ok");
    return kExitOk;
  }
  PrintLine("check " + file.fileName + ": " + std::to_string(problems.size()) +
            (problems.size() == 1 ? " problem" : " problems"));
  return kExitProblems;
}

// The work with one file, in the child process.
int RunOne(const Options& options) {
  const std::string& plugin = options.plugins.front();
  PluginFile file;
  std::string error;
  if (!InspectPluginFile(plugin, file, error)) {
    PrintError(plugin + ": " + error);
    return kExitBadInput;
  }
  standin::Host host;
  if (options.command == "check") {
    return Check(file, host);
  }
  if (!LoadPlugin(file, host, error)) {
    PrintError(plugin + ": " + error);
    return kExitBadInput;
  }
  if (options.command == "describe") {
    PropertyRoles roles;
    if (!options.roles.empty() && !ReadPropertyRoles(options.roles, roles, error)) {
      PrintError(error);
      return kExitBadInput;
    }
    std::string description;
    const bool complete =
        Describe(host, file.fileName, VersionResourceText(file.image.versionResource),
                 options.markdown ? DescribeFormat::Markdown : DescribeFormat::Text,
                 options.roles.empty() ? nullptr : &roles, description, error);
    Print(description);
    if (!complete) {
      PrintError(plugin + ": " + error);
      return kExitProblems;
    }
    return kExitOk;
  }
  if (options.command == "call") {
    return RunCall(host, file, options.call);
  }
  return RunDemo(host, file, options.snippet);
}

}  // namespace

int main() {
  UseBinaryOutput();
  InstallCrashReport();
  std::vector<std::string> words = Arguments();
  std::string wordsError;
  // A child's words come from its parent whole; the user's may come from response files.
  const bool child = words.size() == 3 && words[1] == kChildOption;
  if (child ? !ReadChildWords(words[2], words, wordsError)
            : !ExpandResponseFiles(words, wordsError)) {
    PrintError(wordsError);
    return kExitBadInput;
  }
  if (!words.empty() && words[0] == "run") {
    return RunSnippet(words);
  }
  if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h")) {
    Print(kUsage);
    return kExitOk;
  }
  Options options;
  std::string usageError;
  if (!ParseOptions(words, options, usageError)) {
    PrintError(usageError);
    std::fputs(kUsage, stderr);
    return kExitBadInput;
  }
  for (const std::string* file : {&options.sums, &options.roles, &options.snippet}) {
    if (std::optional<std::string> why = file->empty() ? std::nullopt : NotAFile(*file)) {
      PrintError(*file + ": " + *why);
      return kExitBadInput;
    }
  }
  if (options.child.empty()) {
    return RunEach(options);
  }
  UseSharedCrashContext(options.child);
  const int status = RunOne(options);
  MarkFinished(status);
  SetCrashContext(options.plugins.front(),
                  "after the work was done, while the process ended and Windows unloaded it");
  return status;
}
