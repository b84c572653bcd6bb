// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// libHelloZRK in the host stand-in: its records as the host reads them, the two Greet overloads,
// the Name field's reference, and the Greeted event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hello_cases.h"
#include "standin/gtest.h"
#include "standin/host.h"

namespace {

using standin::Arg;

class HelloTest : public standin::PluginTest {
 protected:
  HelloTest() : PluginTest("libHelloZRK") {}
};

TEST_F(HelloTest, RegistersTheClassThenTheModule) {
  EXPECT_EQ(host.AnnouncedVersions(), std::vector<int32_t>{9});
  standin::ExpectClassRecord(
      host, {.name = hello_cases::kClass,
             .dataSize = 16,  // 8 bytes declared, rounded up to 16
             .hasConstructor = false,
             .fields = {{"Name", "String", 0}},
             .getters = {{"Greetings", "Integer"}},
             .methods = standin::DeclarationsOf(hello_cases::MethodCases(), hello_cases::kClass),
             .events = {"Greeted()"}});

  const standin::ModuleInfo* module = host.FindModule(hello_cases::kModule);
  ASSERT_NE(module, nullptr);
  standin::ExpectModuleHeader(*module, hello_cases::kModule);
  EXPECT_TRUE(module->methods.empty());
  standin::ExpectConstantRows(module->constants, {"DefaultGreeting = \"Hello\""});
  const auto greeting = host.Constant(hello_cases::kModule, "DefaultGreeting");
  ASSERT_TRUE(greeting.has_value());
  EXPECT_EQ(greeting->text, "Hello");
}

// Each overload, without a Name and with one; every answer is a new string tagged UTF-8.
TEST_F(HelloTest, GreetAnswersInUtf8) {
  for (const hello_cases::MethodCase& c : hello_cases::MethodCases()) {
    SCOPED_TRACE(c.declaration);
    standin::Object hello = host.New(hello_cases::kClass);
    standin::Value unnamed = host.Call(hello, "Greet", c.args);
    ASSERT_TRUE(unnamed.ok) << unnamed.error;
    EXPECT_EQ(unnamed.string.Bytes(), c.answer);
    EXPECT_EQ(unnamed.string.Encoding(), standin::EncodingUTF8);
    EXPECT_EQ(unnamed.string.RefCount(), 1) << "the caller's alone";

    ASSERT_TRUE(host.SetProperty(hello, "Name", Arg::Text("Zoë")));
    std::string named = c.answer;
    named.replace(named.find("world"), 5, "Zoë");
    EXPECT_EQ(host.Call(hello, "Greet", c.args).string.Bytes(), named);
    EXPECT_EQ(host.GetProperty(hello, "Greetings").integer, 2);
  }
}

TEST_F(HelloTest, NilOrEmptyGreetingIsTheDefault) {
  standin::Object hello = host.New(hello_cases::kClass);
  for (const Arg& greeting : {Arg::NilString(), Arg::Text("")}) {
    EXPECT_EQ(host.Call(hello, "Greet", {greeting}).string.Bytes(), "Hello, world!");
  }
}

// The field holds one reference of its own while set, and the destructor gives it back.
TEST_F(HelloTest, NameKeepsOneReferenceUntilTheInstanceGoes) {
  standin::String name = host.MakeString("Ada");
  {
    standin::Object hello = host.New(hello_cases::kClass);
    ASSERT_TRUE(host.SetProperty(hello, "Name", Arg::Str(name)));
    EXPECT_EQ(name.RefCount(), 2);
    EXPECT_EQ(host.GetProperty(hello, "Name").string.Bytes(), "Ada");
  }
  EXPECT_EQ(name.RefCount(), 1);
}

int g_greeted = 0;
void* g_greetedInstance = nullptr;
int32_t __cdecl OnGreeted(void* instance) {
  ++g_greeted;
  g_greetedInstance = instance;
  return 0;
}

TEST_F(HelloTest, EveryGreetRaisesGreetedWhenTheProgramHandlesIt) {
  standin::Object hello = host.New(hello_cases::kClass);
  g_greeted = 0;
  host.Call(hello, "Greet");
  EXPECT_EQ(g_greeted, 0) << "no handler yet";

  host.SetEventHandler(hello_cases::kClass, "Greeted", OnGreeted);
  host.Call(hello, "Greet");
  host.Call(hello, "Greet", {Arg::Text("Hi")});
  EXPECT_EQ(g_greeted, 2);
  EXPECT_EQ(g_greetedInstance, hello.Get());
}

}  // namespace
