// libZRKPluginVersion under every host fault: the three global methods and the module's Target
// give their text tagged ASCII, or nil when the host built no string.
#include "sweep.h"

namespace {

class PluginVersionSweep : public sweep::SweepTest {
 protected:
  PluginVersionSweep() : SweepTest("libZRKPluginVersion", {}) {}
};

TEST_F(PluginVersionSweep, EveryHostFault) {
  const int runs = Sweep([](sweep::FaultRun& run) {
    standin::Host& host = run.host();
    for (const char* method :
         {"ZRKPluginVersion", "ZRKPluginCompileDate", "ZRKPluginCompileTime"}) {
      run.Step(method, [&] { return sweep::Of(host.CallGlobal(method)); }, {sweep::Nil()});
    }
    run.Step("ZRK.Target", [&] { return sweep::Of(host.CallModule("ZRK", "Target")); },
             {sweep::Nil()});
  });
  EXPECT_GT(runs, 1);
}

}  // namespace
