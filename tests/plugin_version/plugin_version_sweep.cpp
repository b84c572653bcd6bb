// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// libZRKPluginVersion under every host fault: the three global methods and the module's Target
// give their text tagged ASCII, or nil when the host built no string.
#include "plugin_version_cases.h"
#include "standin/sweep.h"

namespace {

class PluginVersionSweep : public standin::sweep::SweepTest {
 protected:
  PluginVersionSweep() : SweepTest("libZRKPluginVersion", {}) {}
};

TEST_F(PluginVersionSweep, EveryHostFault) {
  const int runs = Sweep([](standin::sweep::FaultRun& run) {
    standin::Host& host = run.host();
    for (const plugin_version_cases::MethodCase& c : plugin_version_cases::MethodCases()) {
      const std::string owner = c.owner;
      run.Step(owner.empty() ? c.method : owner + "." + c.method,
               [&] {
                 return standin::sweep::Of(owner.empty() ? host.CallGlobal(c.method)
                                                         : host.CallModule(owner, c.method));
               },
               {standin::sweep::Nil()});
    }
  });
  EXPECT_GT(runs, 1);
}

TEST_F(PluginVersionSweep, EveryMethodRowHasACase) {
  standin::sweep::ExpectACasePerMethodRow(host, plugin_version_cases::MethodCases());
}

}  // namespace
