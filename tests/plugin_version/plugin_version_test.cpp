// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// libZRKPluginVersion in the host stand-in: its records as the host reads them, and the texts
// its four methods return.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_version_cases.h"
#include "standin/gtest.h"
#include "standin/host.h"

namespace {

constexpr const char* kVersionText =
    "ZRK Realbasic Plugin 12.0 (build 17160) Mon Jan 16 10:45:45 2012 (GMT)";

class PluginVersionTest : public standin::PluginTest {
 protected:
  PluginVersionTest() : PluginTest("libZRKPluginVersion") {}
};

TEST_F(PluginVersionTest, RegistersThreeGlobalMethodsThenTheModule) {
  EXPECT_EQ(host.AnnouncedVersions(), std::vector<int32_t>{9});
  EXPECT_TRUE(host.Classes().empty());

  const std::vector<std::string> globals =
      standin::DeclarationsOf(plugin_version_cases::MethodCases(), "");
  const auto& registrations = host.Registrations();
  ASSERT_EQ(registrations.size(), 4u);
  ASSERT_EQ(host.GlobalMethods().size(), 3u);
  for (size_t i = 0; i < globals.size(); ++i) {
    EXPECT_EQ(registrations[i].kind, standin::Registration::Kind::GlobalMethod) << i;
    EXPECT_EQ(registrations[i].index, i);
  }
  standin::ExpectMethodRows(host.GlobalMethods(), globals);
  EXPECT_EQ(registrations[3].kind, standin::Registration::Kind::Module);
  EXPECT_EQ(registrations[3].name, "ZRK");
}

TEST_F(PluginVersionTest, ModuleRecordHasOneMethodAndEightConstantsInOrder) {
  ASSERT_EQ(host.Modules().size(), 1u);
  const standin::ModuleInfo& module = host.Modules()[0];
  standin::ExpectModuleHeader(module, plugin_version_cases::kModule);
  standin::ExpectMethodRows(
      module.methods,
      standin::DeclarationsOf(plugin_version_cases::MethodCases(), plugin_version_cases::kModule));

  const std::vector<std::string> fixedDeclarations = {
      std::string("Version = \"") + kVersionText + "\"",
      "VersionString = \"12.0\"",
      "BuildNumber = 17160",
      "CompileDate = \"Jan 16 2012\"",
      "CompileTime = \"12:18:38\"",
      "Year = 2012",
  };
  ASSERT_EQ(module.constants.size(), 8u);
  for (size_t i = 0; i < fixedDeclarations.size(); ++i) {
    EXPECT_EQ(module.constants[i].declarationText, fixedDeclarations[i]);
  }
  // Our own texts: only their names and forms are fixed.
  EXPECT_EQ(module.constants[6].name, "Website");
  EXPECT_EQ(module.constants[7].name, "Copyright");
  for (const standin::ConstantInfo& constant : module.constants) {
    EXPECT_TRUE(constant.parsed) << constant.declarationText;
    EXPECT_NE(constant.declarationText.find(" = "), std::string::npos) << constant.name;
    for (size_t word : {1, 2}) {
      EXPECT_EQ(standin::RecordWord(constant.words, word), 0u) << constant.name << " word " << word;
    }
  }
  for (const char* name : {"Website", "Copyright"}) {
    const auto value = host.Constant("ZRK", name);
    ASSERT_TRUE(value.has_value()) << name;
    EXPECT_TRUE(value->isString) << name;
    EXPECT_FALSE(value->text.empty()) << name;
  }
  const auto copyright = host.Constant("ZRK", "Copyright");
  ASSERT_TRUE(copyright.has_value());
  EXPECT_NE(copyright->text.find("2012"), std::string::npos) << "a copyright line with a year";

  const auto build = host.Constant("ZRK", "BuildNumber");
  const auto year = host.Constant("ZRK", "Year");
  ASSERT_TRUE(build.has_value() && year.has_value());
  EXPECT_FALSE(build->isString);
  EXPECT_EQ(build->integer, 17160);
  EXPECT_FALSE(year->isString);
  EXPECT_EQ(year->integer, 2012);
}

struct TextCall {
  const char* method;  // global method, or the module's method when `module` is set
  const char* module;  // nullptr for a global method
  const char* sameAs;  // the constant that holds the same text, or nullptr
  std::string expected;
};

class PluginVersionCallTest : public PluginVersionTest,
                              public testing::WithParamInterface<TextCall> {};

TEST_P(PluginVersionCallTest, ReturnsTheReleaseTextTaggedAscii) {
  const TextCall& c = GetParam();
  standin::Value result =
      c.module == nullptr ? host.CallGlobal(c.method) : host.CallModule(c.module, c.method);
  ASSERT_TRUE(result.ok) << c.method << ": " << result.error;
  EXPECT_EQ(result.string.Bytes(), c.expected) << c.method;
  EXPECT_EQ(result.string.Encoding(), standin::EncodingASCII) << c.method;
  EXPECT_EQ(result.string.RefCount(), 1) << c.method << ": the caller owns the one reference";
  if (c.sameAs != nullptr) {
    const auto constant = host.Constant("ZRK", c.sameAs);
    ASSERT_TRUE(constant.has_value()) << c.sameAs;
    EXPECT_EQ(result.string.Bytes(), constant->text) << c.method << " and " << c.sameAs;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, PluginVersionCallTest,
    testing::Values(TextCall{"ZRKPluginVersion", nullptr, "Version", kVersionText},
                    TextCall{"ZRKPluginCompileDate", nullptr, "CompileDate", "Jan 16 2012"},
                    TextCall{"ZRKPluginCompileTime", nullptr, "CompileTime", "12:18:38"},
                    TextCall{"Target", "ZRK", nullptr, "Win32"}),
    [](const testing::TestParamInfo<TextCall>& info) { return std::string(info.param.method); });

}  // namespace
