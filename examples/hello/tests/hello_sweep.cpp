// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// libHelloZRK under every host fault: an instance is made, named and greeted both ways with a
// handler of Greeted; a greeting the host could not build is nil, an event it could not look up
// is not raised.
#include <string>

#include "hello_cases.h"
#include "standin/sweep.h"

namespace {

using standin::sweep::FaultRun;
using standin::sweep::Outcome;

int g_greeted = 0;
int32_t __cdecl OnGreeted(void*) {
  ++g_greeted;
  return 0;
}

class HelloSweep : public standin::sweep::SweepTest {
 protected:
  HelloSweep() : SweepTest("libHelloZRK", {{hello_cases::kClass, 8}}) {}
};

TEST_F(HelloSweep, EveryHostFault) {
  const int runs = Sweep([](FaultRun& run) {
    standin::Host& host = run.host();
    g_greeted = 0;
    host.SetEventHandler(hello_cases::kClass, "Greeted", OnGreeted);
    standin::Object hello = run.New(hello_cases::kClass);
    host.SetProperty(hello, "Name", standin::Arg::Text("Ada"));
    for (const hello_cases::MethodCase& c : hello_cases::MethodCases()) {
      run.Step(c.declaration, [&] { return standin::sweep::Of(host.Call(hello, "Greet", c.args)); },
               {standin::sweep::Nil()});
    }
    run.Step("Greetings", [&] { return standin::sweep::Of(host.GetProperty(hello, "Greetings")); });
    const int calls = static_cast<int>(hello_cases::MethodCases().size());
    run.Step("Greeted", [&] { return standin::sweep::Integer(g_greeted); },
             {standin::sweep::Integer(0), standin::sweep::Integer(calls - 1)});
  });
  EXPECT_GT(runs, 1);
}

TEST_F(HelloSweep, EveryMethodRowHasACase) {
  standin::sweep::ExpectACasePerMethodRow(host, hello_cases::MethodCases());
}

// Hostile greetings and names: every call answers (a string or nil) and leaves nothing behind.
TEST_F(HelloSweep, HostileStrings) {
  for (const standin::sweep::HostileString& name : standin::sweep::HostileStrings()) {
    for (const standin::sweep::HostileString& greeting : standin::sweep::HostileStrings()) {
      SCOPED_TRACE(std::string(name.name) + " name, " + greeting.name + " greeting");
      standin::Object hello = host.New(hello_cases::kClass);
      ASSERT_TRUE(host.SetProperty(hello, "Name", standin::sweep::ArgOf(name)));
      EXPECT_TRUE(host.Call(hello, "Greet", {standin::sweep::ArgOf(greeting)}).ok);
    }
  }
}

}  // namespace
