// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Short live scenarios, run in the host stand-in the way a host program would use a plugin,
// printing what it sees. A scenario is picked by what the plugin registered. The host tool knows
// no plugin: the scenarios lie beside each plugin's tests (tests/<plugin>/<plugin>_demo.cpp) and
// are compiled into hosttool-demos, the same tool with them; the host tool the kit ships has
// none.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_file.h"
#include "standin/host.h"
#include "wine_limits.h"
#include "zrk_common/text.h"

namespace hosttool {

// What a scenario works with: the host, the plugin, and the lines it prints. A step that does
// not work marks the run failed; the scenario decides whether to go on.
class Demo {
 public:
  Demo(standin::Host& host, const PluginFile& file) : host_(host), file_(file) {}
  Demo(const Demo&) = delete;
  Demo& operator=(const Demo&) = delete;

  standin::Host& Host() { return host_; }
  const PluginFile& File() const { return file_; }

  void Say(const std::string& line);
  void Fail(const std::string& what);
  bool Failed() const { return failed_; }

  // Counts a result that comes from Wine's own limits rather than from the plugin; gives back
  // `explanation`, for the result's line. The last line then says how many results were marked.
  std::string WineLimit(const std::string& explanation);
  int WineLimits() const { return wineLimits_; }

  // Host operations; a refusal of the host is reported as a failure (the value is then empty).
  standin::Object New(std::string_view className);
  standin::Value Get(const standin::Object& o, std::string_view property);
  standin::Value Get(standin::HostObject o, std::string_view property);
  bool Set(const standin::Object& o, std::string_view property, const standin::Arg& value);
  standin::Value Call(const standin::Object& o, std::string_view method,
                      const std::vector<standin::Arg>& args = {});
  standin::Value CallModule(std::string_view module, std::string_view method);
  standin::Value CallGlobal(std::string_view method);
  int32_t Constant(std::string_view owner, std::string_view name);

 private:
  standin::Host& host_;
  const PluginFile& file_;
  bool failed_ = false;
  int wineLimits_ = 0;
};

// Text for people: bytes with control characters escaped, in double quotes.
std::string Quoted(std::string_view bytes);
using zrk_common::Hex;
// "00-1A-2B-3C-4D-5E".
std::string HexBytes(std::string_view bytes, char separator);
std::string YesNo(bool value);

// One plugin's scenario. Defined as kDemo_<plugin folder> in tests/<plugin>/<plugin>_demo.cpp.
struct DemoScenario {
  const char* registeredName;  // a class or module the plugin registers
  const char* title;
  void (*run)(Demo&);
  // The side of a scenario that runs in a child process of its own (the tool again, with
  // "demo-child"); `childKeptObjects`: objects the plugin keeps alive there by design.
  void (*child)(Demo&) = nullptr;
  int childKeptObjects = 0;
  // Results of the plugin that come from Wine's own limits (wine_limits.h).
  std::span<const WineLimit> wineLimits = {};
};

// The scenarios compiled into this program (none in the host tool).
std::span<const DemoScenario* const> DemoScenarios();

// Picks the scenario for the loaded plugin and runs it, then reports what the host saw; without
// one, says so (not a failure). `childMode`: run the scenario's child side instead. Returns the
// tool's exit status.
int RunDemo(standin::Host& host, const PluginFile& file, bool childMode);

}  // namespace hosttool
