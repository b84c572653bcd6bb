// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "demo.h"

#include <windows.h>

#include <cstdio>

#include "crash_report.h"
#include "output.h"

namespace hosttool {
namespace {

const DemoScenario* FindScenario(const standin::Host& host) {
  for (const DemoScenario* scenario : DemoScenarios()) {
    if (host.FindClass(scenario->registeredName) != nullptr ||
        host.FindModule(scenario->registeredName) != nullptr) {
      return scenario;
    }
  }
  return nullptr;
}

// Names the plugin asked for that the host lacks, violations and leftovers. `keptObjects`:
// objects the plugin keeps alive by design.
void ReportHost(Demo& demo, int keptObjects) {
  standin::Host& host = demo.Host();
  for (const std::string& name : host.UnofferedNamesAsked()) {
    demo.Fail("the plugin asked the host for \"" + name + "\", which the host does not offer");
  }
  host.CheckGuards();
  for (const std::string& violation : host.Violations()) {
    demo.Fail("host: " + violation);
  }
  const int objects = host.LiveObjects() - keptObjects;
  if (host.LiveStrings() > 0 || objects > 0 || host.LiveMemoryBlocks() > 0) {
    demo.Fail("host: still alive after the scenario: " + std::to_string(host.LiveStrings()) +
              " strings, " + std::to_string(objects) + " objects, " +
              std::to_string(host.LiveMemoryBlocks()) + " memory blocks");
  } else if (!demo.Failed()) {
    demo.Say("host: every string, object and memory block released, no violations");
  }
}

}  // namespace

void Demo::Say(const std::string& line) { PrintLine("  " + line); }

std::string Demo::WineLimit(const std::string& explanation) {
  ++wineLimits_;
  return explanation;
}

void Demo::Fail(const std::string& what) {
  failed_ = true;
  PrintLine("  FAILED: " + what);
}

standin::Object Demo::New(std::string_view className) {
  SetCrashContext(file_.argument, "in the constructor of " + std::string(className));
  standin::Object instance = host_.New(className);
  SetCrashContext(file_.argument, "in a call into the plugin");
  if (!instance) {
    Fail("the host could not create a " + std::string(className) + " (" + host_.LastError() + ")");
  }
  return instance;
}

standin::Value Demo::Get(standin::HostObject o, std::string_view property) {
  standin::Value value = host_.GetProperty(o, property);
  if (!value.ok) {
    Fail("reading " + std::string(property) + ": " + value.error);
  }
  return value;
}

standin::Value Demo::Get(const standin::Object& o, std::string_view property) {
  return Get(o.Get(), property);
}

bool Demo::Set(const standin::Object& o, std::string_view property, const standin::Arg& value) {
  if (!host_.SetProperty(o, property, value)) {
    Fail("assigning " + std::string(property) + ": " + host_.LastError());
    return false;
  }
  return true;
}

standin::Value Demo::Call(const standin::Object& o, std::string_view method,
                          const std::vector<standin::Arg>& args) {
  standin::Value value = host_.Call(o, method, args);
  if (!value.ok) {
    Fail("calling " + std::string(method) + ": " + value.error);
  }
  return value;
}

standin::Value Demo::CallModule(std::string_view module, std::string_view method) {
  standin::Value value = host_.CallModule(module, method);
  if (!value.ok) {
    Fail("calling " + std::string(module) + "." + std::string(method) + ": " + value.error);
  }
  return value;
}

standin::Value Demo::CallGlobal(std::string_view method) {
  standin::Value value = host_.CallGlobal(method);
  if (!value.ok) {
    Fail("calling " + std::string(method) + ": " + value.error);
  }
  return value;
}

int32_t Demo::Constant(std::string_view owner, std::string_view name) {
  const std::optional<standin::ConstantValue> value = host_.Constant(owner, name);
  if (!value || value->isString) {
    Fail("no integer constant " + std::string(owner) + "." + std::string(name));
    return 0;
  }
  return static_cast<int32_t>(value->integer);
}

std::string Quoted(std::string_view bytes) {
  std::string text = "\"";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    } else {
      text += c == '"' ? std::string("\\\"") : std::string(1, c);
    }
  }
  return text + "\"";
}

std::string HexBytes(std::string_view bytes, char separator) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(bytes[i]));
    if (i > 0 && separator != 0) {
      text.push_back(separator);
    }
    text += pair;
  }
  return text;
}

std::string YesNo(bool value) { return value ? "yes" : "no"; }

int RunDemo(standin::Host& host, const PluginFile& file, bool childMode) {
  Demo demo(host, file);
  const DemoScenario* scenario = FindScenario(host);
  if (childMode) {
    if (scenario == nullptr || scenario->child == nullptr) {
      PrintError(file.argument + ": no scenario of this program runs a child for this plugin");
      return kExitBadInput;
    }
    scenario->child(demo);
    ReportHost(demo, scenario->childKeptObjects);
    return demo.Failed() ? kExitProblems : kExitOk;
  }
  if (scenario == nullptr) {
    PrintLine("demo " + file.fileName + ": no demo scenario in this program for what the plugin " +
              "registers (hosttool-demos has the project's own)");
    return kExitOk;
  }
  PrintLine("demo " + file.fileName + ": " + scenario->title);
  scenario->run(demo);
  ReportHost(demo, 0);
  if (demo.Failed()) {
    PrintLine("demo " + file.fileName + ": FAILED");
  } else if (demo.WineLimits() > 0) {
    const int marked = demo.WineLimits();
    PrintLine("demo " + file.fileName + ": ok (" + std::to_string(marked) +
              (marked == 1 ? " result above comes" : " results above come") +
              " from Wine's own limits, not from the plugin)");
  } else {
    PrintLine("demo " + file.fileName + ": ok");
  }
  return demo.Failed() ? kExitProblems : kExitOk;
}

}  // namespace hosttool
