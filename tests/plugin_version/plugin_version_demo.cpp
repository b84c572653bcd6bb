// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// libZRKPluginVersion: the three global methods, the module's constants and its Target method.
#include "demo.h"

namespace hosttool {

void DemoPluginVersion(Demo& demo) {
  standin::Host& host = demo.Host();
  std::vector<std::string> globals;
  for (const standin::MethodInfo& method : host.GlobalMethods()) {
    if (method.parsed) {
      globals.push_back(method.declaration.name);
    }
  }
  for (const std::string& name : globals) {
    standin::Value value = demo.CallGlobal(name);
    demo.Say(name + " -> " + Quoted(value.string.Bytes()));
  }

  const standin::ModuleInfo* module = host.FindModule("ZRK");
  if (module == nullptr) {
    demo.Fail("no module ZRK");
    return;
  }
  for (const standin::ConstantInfo& constant : module->constants) {
    if (!constant.parsed) {
      continue;
    }
    demo.Say("ZRK." + constant.name + " = " +
             (constant.value.isString ? Quoted(constant.value.text)
                                      : std::to_string(constant.value.integer)));
  }
  standin::Value target = demo.CallModule("ZRK", "Target");
  demo.Say("ZRK.Target -> " + Quoted(target.string.Bytes()));

  // The global methods and the constants come from one set of release values.
  const struct {
    const char* method;
    const char* constant;
  } kSameText[] = {
      {"ZRKPluginVersion", "Version"},
      {"ZRKPluginCompileDate", "CompileDate"},
      {"ZRKPluginCompileTime", "CompileTime"},
  };
  for (const auto& pair : kSameText) {
    const std::optional<standin::ConstantValue> constant = host.Constant("ZRK", pair.constant);
    standin::Value value = host.CallGlobal(pair.method);
    if (!constant || !value.ok || value.string.Bytes() != constant->text) {
      demo.Fail(std::string(pair.method) + " and ZRK." + pair.constant + " differ");
    }
  }
  if (!demo.Failed()) {
    demo.Say("the global methods give the same texts as the module's constants");
  }
}

extern const DemoScenario kDemo_plugin_version = {"ZRK", "the release the plugins were built as",
                                                  &DemoPluginVersion};

}  // namespace hosttool
