// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// run: the snippet is checked first, as the host's compiler checks it, and nothing runs when it
// has errors. Exit status 1 for errors in the snippet or faults the host saw; a crash inside a
// plugin ends the child with 2 and a report naming the line.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <set>

#include "child_process.h"
#include "commands.h"
#include "host_report.h"
#include "input_files.h"
#include "output.h"
#include "plugin_file.h"
#include "script.h"

namespace hosttool {

bool ReadSnippet(const std::string& name, std::string& text) {
  if (name == "-") {
    _setmode(_fileno(stdin), _O_BINARY);
    char buffer[4096];
    for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
      text.append(buffer, read);
    }
  } else {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
    text.erase(0, 3);
  }
  return true;
}

namespace {

// The DLLs in a folder matching `pattern`, by name.
std::vector<std::string> PluginsIn(const std::string& folder, const char* pattern) {
  std::vector<std::string> found;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((folder + "\\" + pattern).c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    return found;
  }
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      found.push_back(folder + "\\" + entry.cFileName);
    }
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  std::sort(found.begin(), found.end());
  return found;
}

// Without a plugin argument: the plugins beside the tool, or in dist/ of its build folder.
std::vector<std::string> DefaultPlugins() {
  std::string folder = OwnProgramFile();
  if (folder.empty()) {
    return {};
  }
  folder.erase(folder.find_last_of("\\/"));
  std::vector<std::string> found = PluginsIn(folder, "libZRK*.dll");
  if (found.empty()) {
    found = PluginsIn(folder + "\\..\\dist", "libZRK*.dll");
  }
  return found;
}

void PrintDiagnostic(const std::string& file, const script::Diagnostic& diagnostic) {
  const std::string line = file + ":" + std::to_string(diagnostic.pos.line) + ":" +
                           std::to_string(diagnostic.pos.column) +
                           ": error: " + diagnostic.message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// An allocation the runner's own limits did not foresee failed: the run ends on the line it was
// at with the host's OutOfMemoryException, without unwinding through the plugins' frames (they
// have no unwind tables). The reserve is given back first so that the report can be written.
char* g_memoryReserve = nullptr;
char g_shownFile[MAX_PATH + 1];

void OutOfMemory() {
  delete[] g_memoryReserve;
  g_memoryReserve = nullptr;
  const script::Pos pos = script::CurrentPosition();
  char line[MAX_PATH + 160];
  const int length = std::snprintf(
      line, sizeof line,
      "%s:%d:%d: error: at run time: OutOfMemoryException: the tool's memory ran out\n",
      g_shownFile, pos.line, pos.column);
  EndWithLine(line, length, sizeof line, kExitProblems);
}

// While it lives, a failed allocation ends the run as above.
class OutOfMemoryReport {
 public:
  explicit OutOfMemoryReport(const std::string& shownFile) {
    std::snprintf(g_shownFile, sizeof g_shownFile, "%s", shownFile.c_str());
    g_memoryReserve = new char[1024 * 1024];
    previous_ = std::set_new_handler(OutOfMemory);
  }
  OutOfMemoryReport(const OutOfMemoryReport&) = delete;
  OutOfMemoryReport& operator=(const OutOfMemoryReport&) = delete;
  ~OutOfMemoryReport() {
    std::set_new_handler(previous_);
    delete[] g_memoryReserve;
    g_memoryReserve = nullptr;
  }

 private:
  std::new_handler previous_ = nullptr;
};

}  // namespace

int RunSnippet(const std::vector<std::string>& words) {
  script::MirrorLineTo(SharedLine());
  const std::string& file = words.front();
  const std::string shownFile = file == "-" ? "(stdin)" : file;
  if (std::optional<std::string> why = file == "-" ? std::nullopt : NotAFile(file)) {
    PrintError(file + ": " + *why);
    return kExitBadInput;
  }
  std::string text;
  if (!ReadSnippet(file, text)) {
    PrintError(file + ": cannot be read (" + WindowsErrorText(GetLastError(), file) + ")");
    return kExitBadInput;
  }
  std::vector<std::string> plugins;
  for (size_t i = 1; i < words.size(); ++i) {
    if (IsFolder(words[i])) {
      // A folder the user names stands for every plugin in it, whoever made them.
      std::vector<std::string> found = PluginsIn(words[i], "*.dll");
      if (found.empty()) {
        PrintError(words[i] + ": a folder without .dll files");
        return kExitBadInput;
      }
      plugins.insert(plugins.end(), found.begin(), found.end());
    } else {
      plugins.push_back(words[i]);
    }
  }
  if (words.size() == 1) {
    plugins = DefaultPlugins();
    if (plugins.empty()) {
      PrintError("run: no plugins given and no libZRK*.dll beside the tool or in ..\\dist");
      return kExitBadInput;
    }
  }

  standin::Host host;
  for (const std::string& plugin : plugins) {
    PluginFile pluginFile;
    std::string error;
    if (!InspectPluginFile(plugin, pluginFile, error) || !LoadPlugin(pluginFile, host, error)) {
      PrintError(plugin + ": " + error);
      return kExitBadInput;
    }
  }
  for (const std::string& problem : host.RegistrationErrors()) {
    PrintError("a plugin's registration: " + problem);
  }

  int status = kExitOk;
  for (const std::string& problem :
       RunProgram(host, text, shownFile, status, [](const std::string& output) {
         std::fwrite(output.data(), 1, output.size(), stdout);
         std::fflush(stdout);
       })) {
    PrintError(shownFile + ": " + problem);
  }
  return status;
}

std::vector<std::string> RunProgram(standin::Host& host, const std::string& text,
                                    const std::string& shownFile, int& status,
                                    const std::function<void(const std::string&)>& print) {
  const OutOfMemoryReport outOfMemory(shownFile);
  script::Program program;
  program.file = shownFile;
  std::vector<script::Diagnostic> errors;
  if (!script::Parse(text, program, errors) || !script::Check(host, program, errors)) {
    for (const script::Diagnostic& diagnostic : errors) {
      PrintDiagnostic(shownFile, diagnostic);
    }
    status = kExitProblems;
    return {};
  }
  script::RunHooks hooks;
  hooks.print = print;
  hooks.context = [&](const std::string& activity) { SetCrashContext(shownFile, activity); };
  SetCrashContext(shownFile, "running the snippet");
  const script::RunResult result = script::Run(host, program, hooks);
  SetCrashContext(shownFile, "after the snippet ended");
  status = kExitOk;
  if (!result.completed) {
    // GNU's severities only: a runtime error is an error, its message says what was raised.
    script::Diagnostic error = result.error;
    error.message = "at run time: " + error.message;
    PrintDiagnostic(shownFile, error);
    status = kExitProblems;
  }
  // An instance whose events the snippet handles may stay alive: the plugin keeps it to raise
  // the event later (a hook armed for the rest of the process).
  std::set<const void*> kept;
  for (const void* instance : result.eventInstances) {
    if (host.RefCount(instance) > 0) {
      kept.insert(instance);
    }
  }
  // Which of the snippet's own instances are left: the class and the line that made each (the
  // latest object at an address is the one alive there).
  std::string made;
  std::set<const void*> seen = kept;  // the kept ones are no leftovers
  for (auto it = result.madeInstances.rbegin(); it != result.madeInstances.rend(); ++it) {
    if (seen.insert(it->instance).second && host.RefCount(it->instance) > 0) {
      made = it->className + " made on line " + std::to_string(it->pos.line) +
             (made.empty() ? "" : ", ") + made;
    }
  }
  std::vector<std::string> problems =
      HostProblems(host, "after the snippet ended", static_cast<int>(kept.size()),
                   "(references the plugins did not give back" +
                       (made.empty() ? std::string() : ": " + made) + ")");
  if (!problems.empty()) {
    status = kExitProblems;
  }
  return problems;
}

}  // namespace hosttool
