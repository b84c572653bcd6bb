// hosttool: describe, check and demonstrate a plugin DLL in the host stand-in. A Windows
// program; run it under Wine here (tools/wine-run).
#include <string>
#include <vector>

#include "check.h"
#include "crash_report.h"
#include "demo.h"
#include "describe.h"
#include "output.h"
#include "plugin_file.h"

namespace {

using namespace hosttool;

constexpr char kUsage[] =
    "usage: hosttool describe [--markdown] PLUGIN.dll   the API the plugin registers\n"
    "       hosttool check PLUGIN.dll                   what a host relies on; status 1 on "
    "problems\n"
    "       hosttool demo PLUGIN.dll                    a short live scenario of the plugin\n"
    "Exit status: 0 ok, 1 problems found or a demo step failed, 2 unusable file or usage.\n";

struct Options {
  std::string command;
  bool markdown = false;
  std::string plugin;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) {
    return false;
  }
  options.command = words.front();
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--markdown" && options.command == "describe") {
      options.markdown = true;
    } else if (words[i].rfind("--", 0) == 0 || !options.plugin.empty()) {
      return false;
    } else {
      options.plugin = words[i];
    }
  }
  // exception-child: the child process of the WinExceptionZRK demo (demo_exception.cpp).
  const bool known = options.command == "describe" || options.command == "check" ||
                     options.command == "demo" || options.command == "exception-child";
  return known && !options.plugin.empty();
}

int Check(const PluginFile& file, standin::Host& host) {
  std::vector<std::string> problems = CheckFile(file);
  std::string error;
  if (LoadPlugin(file, host, error)) {
    for (std::string& problem : CheckLoadedPlugin(file, host)) {
      problems.push_back(std::move(problem));
    }
  } else {
    problems.push_back(error);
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

}  // namespace

int main(int argc, char** argv) {
  UseBinaryOutput();
  InstallCrashReport();
  Options options;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    Print(kUsage);
    return kExitOk;
  }
  if (!ParseOptions(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return kExitBadInput;
  }
  PluginFile file;
  std::string error;
  if (!InspectPluginFile(options.plugin, file, error)) {
    PrintError(options.plugin + ": " + error);
    return kExitBadInput;
  }
  standin::Host host;
  if (options.command == "check") {
    return Check(file, host);
  }
  if (!LoadPlugin(file, host, error)) {
    PrintError(options.plugin + ": " + error);
    return kExitBadInput;
  }
  if (options.command == "describe") {
    Print(Describe(host, file.fileName,
                   options.markdown ? DescribeFormat::Markdown : DescribeFormat::Text));
    return kExitOk;
  }
  return RunDemo(host, file, options.command == "exception-child");
}
