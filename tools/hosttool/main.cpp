// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// hosttool: describe, check and demonstrate a plugin DLL in the host stand-in, or call one of its
// methods. A Windows program; run it under Wine here (tools/wine-run).
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "commands.h"
#include "input_files.h"
#include "integrity.h"
#include "output.h"
#include "owned_handle.h"
#include "plugin_file.h"

namespace {

using namespace hosttool;

// Each command's synopsis, as `hosttool COMMAND --help` prints it; `hosttool --help` prints all.
struct CommandHelp {
  const char* name;
  const char* synopsis;
};

constexpr CommandHelp kCommandHelp[] = {
    {"describe",
     "usage: hosttool describe [--markdown|--json] [--roles FILE] PLUGIN.dll...\n"
     "                                                     the API the plugin registers; FILE\n"
     "                                                     says which properties a program sets\n"},
    {"check",
     "usage: hosttool check [--json] [--sums SHA256SUMS] PLUGIN.dll...\n"
     "                                                     what a host relies on; the SHA-256\n"
     "                                                     from the file (or a SHA256SUMS beside\n"
     "                                                     the DLL) and a signature when it has "
     "one\n"},
    {"demo",
     "usage: hosttool demo [--snippet FILE] PLUGIN.dll...  the plugin's demonstration, a snippet\n"
     "                                                     (default: PLUGIN.demo.bas beside it)\n"
     "                                                     checked against FILE's .out\n"},
    {"call",
     "usage: hosttool call [--json] PLUGIN.dll [--set PROPERTY=VALUE]... CLASS.METHOD [ARG]...\n"
     "                                                     one method with your own arguments\n"},
    {"run",
     "usage: hosttool run [--time-limit SECONDS] FILE [PLUGIN.dll|FOLDER]...\n"
     "                                                     a snippet of host code (FILE - : "
     "stdin)\n"
     "                                                     against the plugins (a folder: every\n"
     "                                                     .dll in it; see README)\n"},
};

constexpr char kUsageNotes[] =
    "Several files are taken in turn, each in a process of its own. Arguments and values are\n"
    "numbers (decimal, &h or 0x hex), true or false, or text. As in the host, empty text is\n"
    "nil, and so is the word nil (for text, a memory block or an object); a word in double\n"
    "quotes is text as it stands: '\"nil\"' is those letters, '\"42\"' text, not a number.\n"
    "Integers are decimal from -2147483648 to 2147483647 or up to 32 bits of hex (&hFFFFFFFF\n"
    "is -1); UInt64 decimal from 0 or up to 64 bits of hex.\n"
    "@FILE: the lines of FILE, one word a line, in its place (for arguments longer than a\n"
    "command line holds).\n"
    "--json: one JSON document on standard output for the whole run (schema in the README).\n"
    "--time-limit SECONDS (default 30): the longest the work with one file\n"
    "may take; a plugin that hangs is ended and reported.\n"
    "hosttool --version: the tool's version; hosttool COMMAND --help: that command's usage.\n"
    "Exit status: 0 ok, 1 problems found or a demo step failed, 2 unusable file or usage\n"
    "(the worst of them for several files).\n";

// "usage: ..." of every command (the first one's word kept, the others indented to it).
std::string Usage() {
  std::string text;
  for (const CommandHelp& help : kCommandHelp) {
    std::string synopsis = help.synopsis;
    if (!text.empty()) {
      synopsis.replace(0, 6, "      ");
    }
    text += synopsis;
  }
  return text + kUsageNotes;
}

const CommandHelp* FindCommand(const std::string& name) {
  for (const CommandHelp& help : kCommandHelp) {
    if (name == help.name) {
      return &help;
    }
  }
  return nullptr;
}

struct Options {
  std::string command;
  bool markdown = false;
  bool json = false;
  std::string roles;
  std::string sums;
  std::string snippet;
  std::vector<std::string> plugins;
  CallRequest call;
  std::string child;  // set in the child process: the name of the shared crash context
  unsigned timeLimit = 30;
};

// The options that are a switch or name a file, and the commands that take each (`run` reads
// its own words; --time-limit and call's --set are read below).
struct Option {
  const char* word;
  const char* commands[3];
  bool Options::*on;           // a switch
  std::string Options::*file;  // or an option with a file
};

constexpr Option kOptions[] = {
    {"--markdown", {"describe"}, &Options::markdown, nullptr},
    {"--json", {"describe", "check", "call"}, &Options::json, nullptr},
    {"--roles", {"describe"}, nullptr, &Options::roles},
    {"--sums", {"check"}, nullptr, &Options::sums},
    {"--snippet", {"demo"}, nullptr, &Options::snippet},
};

const Option* FindOption(const std::string& word, const std::string& command) {
  for (const Option& option : kOptions) {
    for (const char* taker : option.commands) {
      if (word == option.word && taker != nullptr && command == taker) {
        return &option;
      }
    }
  }
  return nullptr;
}

// "--time-limit SECONDS": false with `error` unless a whole number from 1 to 3600.
bool ReadTimeLimit(const std::string& seconds, unsigned& limit, std::string& error) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(seconds.c_str(), &end, 10);
  if (seconds.empty() || *end != 0 || value == 0 || value > 3600) {
    error = "--time-limit needs a number of seconds from 1 to 3600";
    return false;
  }
  limit = static_cast<unsigned>(value);
  return true;
}

// False with `error` naming what is wrong.
bool ParseOptions(const std::vector<std::string>& words, Options& options, std::string& error) {
  if (words.empty()) {
    error = "no command given";
    return false;
  }
  options.command = words.front();
  if (FindCommand(options.command) == nullptr) {
    error = "unknown command \"" + options.command + "\"";
    return false;
  }
  const bool call = options.command == "call";
  const bool run = options.command == "run";  // its words are the snippet and the plugins
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    const Option* option = FindOption(word, options.command);
    if (call && !options.call.target.empty() && word != "--set") {
      options.call.arguments.push_back(word);  // after CLASS.METHOD every other word is an argument
    } else if (word == kChildOption && i + 1 < words.size()) {
      options.child = words[++i];
    } else if (word == "--time-limit") {
      if (!ReadTimeLimit(i + 1 < words.size() ? words[++i] : "", options.timeLimit, error)) {
        return false;
      }
    } else if (run) {
      options.plugins.push_back(word);
    } else if (option != nullptr && option->on != nullptr) {
      options.*option->on = true;
    } else if (option != nullptr) {
      if (i + 1 >= words.size()) {
        error = word + " needs a file";
        return false;
      }
      options.*option->file = words[++i];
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
  if (options.markdown && options.json) {
    error = "describe takes --markdown or --json, not both";
    return false;
  }
  if (options.plugins.empty()) {
    error = run ? "run needs a snippet file (- for standard input)"
                : options.command + " needs a plugin file";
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
    words.push_back(EncodeText(wide[i], standin::EncodingUTF8));
  }
  LocalFree(wide);
  return words;
}

// The words a child gets for one of the files: the same request with that file alone.
std::vector<std::string> ChildWords(const Options& options, const std::string& plugin) {
  std::vector<std::string> words;
  for (const Option& option : kOptions) {
    if (option.on != nullptr && options.*option.on) {
      words.push_back(option.word);
    } else if (option.file != nullptr && !(options.*option.file).empty()) {
      words.insert(words.end(), {option.word, options.*option.file});
    }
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

// A temporary file that a child inherits as one of its standard handles, read back after it.
class InheritedTempFile {
 public:
  InheritedTempFile() {
    char folder[MAX_PATH];
    char name[MAX_PATH];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length >= sizeof folder || GetTempFileNameA(folder, "zrk", 0, name) == 0) {
      return;
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    file_ = OwnedHandle(CreateFileA(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  }

  HANDLE Get() const { return file_.Get(); }

  std::string Text() const {
    std::string text;
    SetFilePointer(file_.Get(), 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file_.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
      text.append(buffer, read);
    }
    return text;
  }

 private:
  OwnedHandle file_;
};

// One file's entry in the document of a --json run.
struct FileEntry {
  std::string file;
  int status = kExitOk;
  std::string integrity;
  std::vector<std::string> errors;
  std::string result;  // the child's object, or empty

  std::string Json() const {
    return "{\"file\": " + JsonString(file) + ", \"status\": " + std::to_string(status) +
           ", \"integrity\": " + (integrity.empty() ? "null" : JsonString(integrity)) +
           ", \"errors\": " + JsonStrings(errors) +
           ", \"result\": " + (result.empty() ? "null" : result) + "}";
  }
};

// Each file in a child of its own, one after the other: a crash, a hang or a leftover of one
// plugin does not touch the next. The file is judged here first, so that a damaged one never
// reaches a loader. The worst exit status; with --json, one document for them all.
int RunEach(const Options& options) {
  int worst = kExitOk;
  std::string entries;
  for (const std::string& plugin : options.plugins) {
    FileEntry entry;
    entry.file = plugin;
    const auto fail = [&](const std::string& error) {
      PrintError(error);
      entry.errors.push_back(error);
      entry.status = kExitBadInput;
    };
    PluginFile file;
    std::string error;
    if (!InspectPluginFile(plugin, file, error)) {
      fail(plugin + ": " + error);
    } else if (const Integrity integrity = CheckIntegrity(file.fullPath, options.sums);
               !integrity.error.empty()) {
      fail((integrity.usage ? "" : plugin + ": ") + integrity.error);
    } else {
      if (!integrity.line.empty() && options.command == "check") {
        entry.integrity = integrity.line;
        if (!options.json) {
          PrintLine(file.fileName + ": " + integrity.line);
        }
      }
      const std::vector<std::string> words = ChildWords(options, plugin);
      if (!options.json) {
        entry.status = RunPluginChild(options.command, words, plugin, options.timeLimit);
      } else if (const InheritedTempFile out, err; out.Get() == nullptr || err.Get() == nullptr) {
        fail("no temporary file for the output of the work with " + plugin + " (" +
             WindowsErrorText(GetLastError(), "hosttool") + ")");
      } else {
        // The child's object becomes a part of this document; its messages are passed on to
        // stderr once it ended, and what this process says of it (a hang) is kept as well.
        CaptureOutput(true);
        entry.status =
            RunPluginChild(options.command, words, plugin, options.timeLimit, out.Get(), err.Get());
        CaptureOutput(false);
        entry.result = out.Text();
        const std::string childErrors = err.Text();
        std::fwrite(childErrors.data(), 1, childErrors.size(), stderr);
        std::fflush(stderr);
        entry.errors = TakeCapturedErrors();
        // The child writes its object at its end in one piece; anything else (nothing, after a
        // crash or a hang) is no result, and what it printed to stderr (a crash report) says why.
        while (!entry.result.empty() && entry.result.back() == '\n') {
          entry.result.pop_back();
        }
        if (entry.result.empty() || entry.result.front() != '{' || entry.result.back() != '}') {
          entry.result.clear();
          entry.errors.push_back(plugin + ": the work with the file ended without its result");
          for (std::string& line : SplitLines(childErrors)) {
            entry.errors.push_back(line.rfind("hosttool: ", 0) == 0 ? line.substr(10) : line);
          }
        }
      }
    }
    worst = std::max(worst, entry.status);
    entries += (entries.empty() ? "" : ", ") + entry.Json();
  }
  if (options.json) {
    PrintLine("{\"hosttool\": " + JsonString(ZRK_HOSTTOOL_VERSION) +
              ", \"command\": " + JsonString(options.command) +
              ", \"status\": " + std::to_string(worst) + ", \"files\": [" + entries + "]}");
  }
  return worst;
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
    return RunCheck(file, host);
  }
  if (!LoadPlugin(file, host, error)) {
    PrintError(plugin + ": " + error);
    return kExitBadInput;
  }
  if (options.command == "describe") {
    return RunDescribe(host, file,
                       options.json       ? DescribeFormat::Json
                       : options.markdown ? DescribeFormat::Markdown
                                          : DescribeFormat::Text,
                       options.roles);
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
  if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h")) {
    Print(Usage());
    return kExitOk;
  }
  if (words.size() == 1 && words[0] == "--version") {
    PrintLine(std::string("hosttool ") + ZRK_HOSTTOOL_VERSION);
    return kExitOk;
  }
  if (words.size() >= 2 && (words[1] == "--help" || words[1] == "-h")) {
    if (const CommandHelp* help = FindCommand(words[0])) {
      Print(std::string(help->synopsis) + kUsageNotes);
      return kExitOk;
    }
  }
  const bool run = !words.empty() && words[0] == "run";
  Options options;
  std::string usageError;
  if (!ParseOptions(words, options, usageError)) {
    PrintError(usageError);
    if (!run) {
      std::fputs(Usage().c_str(), stderr);
    }
    return kExitBadInput;
  }
  if (run && options.child.empty()) {
    // The snippet runs in a child as well: a hang is ended after the time limit.
    const std::string& file = options.plugins.front();
    return RunPluginChild("run", options.plugins, file == "-" ? "(stdin)" : file,
                          options.timeLimit);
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
  UseSharedCrashContext();
  CaptureOutput(options.json);
  const int status = run ? RunSnippet(options.plugins) : RunOne(options);
  if (options.json) {
    CaptureOutput(false);
    PrintLine(CapturedDocument(status));
  }
  MarkFinished(status);
  SetCrashContext(options.plugins.front(),
                  run ? "after the snippet ended, while the process ended and Windows unloaded "
                        "the plugins"
                      : "after the work was done, while the process ended and Windows unloaded it");
  return status;
}
