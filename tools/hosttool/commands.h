// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The tool's commands, a function each, called in the process that works with one file; each
// returns the tool's exit status: 0 ok, 1 problems found, 2 an unusable file or request.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "plugin_file.h"
#include "standin/host.h"

namespace hosttool {

// describe: what the loaded plugin registered, in its order (--json: the "description" field,
// without the file's name). Only `file.fileName` names the DLL, so that the Markdown form can be
// committed. `rolesFile` (optional) has a line `CLASS.PROPERTY set` or `CLASS.PROPERTY read` for
// each property the host lets a program assign (`#` starts a comment line): the records say that
// the host allows it, not whether the plugin expects it. One without a line makes the status 1.
enum class DescribeFormat { Text, Markdown, Json };
int RunDescribe(const standin::Host& host, const PluginFile& file, DescribeFormat format,
                const std::string& rolesFile);

// check: the problems of the file, then of the plugin loaded (one instance of each class made,
// read and destroyed), a line each, then the verdict (--json: the "problems" field).
int RunCheck(const PluginFile& file, standin::Host& host);

// Each problem on a line after the file's name, then "TITLE: ok" or "TITLE: N problems".
int PrintVerdict(const std::string& title, const std::string& fileName,
                 const std::vector<std::string>& problems);

// The properties of the class the host can read: a type it knows, a field inside ClassData.
std::vector<std::string> ReadableProperties(const standin::ClassInfo& info);

// call: one method with the command line's words as arguments, as a program of the engine (an
// instance for a class's method, each --set, then the call), so that the engine's checker
// chooses the overload. Prints what the plugin got and gave and the instance's properties after
// it, then the host's report; 2 when the request does not fit what the plugin registered.
struct CallRequest {
  std::string target;  // CLASS.METHOD, MODULE.METHOD, METHOD
  std::vector<std::pair<std::string, std::string>> assignments;  // --set PROPERTY=VALUE, in order
  std::vector<std::string> arguments;
};
int RunCall(standin::Host& host, const PluginFile& file, const CallRequest& request);

// demo: the plugin's demonstration, a snippet (none given: PLUGIN.demo.bas beside the plugin)
// run as `run` runs it, its output compared with the .out beside it; 1 when it fails.
int RunDemo(standin::Host& host, const PluginFile& file, const std::string& snippet);

// run: a snippet of host code, `words` its FILE then each DLL or folder of DLLs (none: the
// libZRK*.dll beside the tool or in ..\dist).
int RunSnippet(const std::vector<std::string>& words);

// The text of a snippet file ("-": standard input), without a UTF-8 byte order mark.
bool ReadSnippet(const std::string& name, std::string& text);

// One program parsed, checked and run against the plugins loaded into `host`, its output
// through `print`. Its errors go to stderr as FILE:LINE:COLUMN: error: ...; what the host saw
// after the end comes back. `status`: the exit status.
std::vector<std::string> RunProgram(standin::Host& host, const std::string& text,
                                    const std::string& shownFile, int& status,
                                    const std::function<void(const std::string&)>& print);

}  // namespace hosttool
