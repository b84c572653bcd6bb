// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The record checks a plugin's tests use (standin/gtest.h): a class the record format allows,
// with no constructor, destructor, properties, events or constants, passes when the test says
// so; and each way a record can differ from what the test expects is a failure that names it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "standin/gtest.h"

namespace {

// Runs standin::ExpectClassRecord where it should pass and where it should fail, and inspects the
// failures it raises instead of letting them fail the test. FailuresOf captures the failures of a
// callable as strings. BareClass gives an expectation that matches the registered Raw8ZRK, and the
// table-driven test alters one thing in a new copy of it for each case. The last test works the
// other way round: it builds its expectation mostly from the registered FeatureZRK record, so that
// the destructor is the one difference left.
class RecordChecksTest : public standin::PluginTest {
 protected:
  // The fallback applies only when the variable is unset; one set to an empty string is passed on
  // as it is.
  RecordChecksTest()
      : PluginTest(std::getenv("ZRK_FIXTURE_PLUGIN") != nullptr ? std::getenv("ZRK_FIXTURE_PLUGIN")
                                                                : "framework_fixture.dll") {}
};

// The failures the checks report, their messages joined.
template <typename Check>
std::vector<std::string> FailuresOf(Check check) {
  ::testing::TestPartResultArray results;
  {
    // Failures on this thread go to `results` until the reporter is destroyed, so the block must
    // close before a caller's own assertions run, and `results` must outlive it.
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    // A failing ASSERT_ inside `check` returns from that callable only; the failure is still
    // recorded and collected below.
    check();
  }
  std::vector<std::string> failures;
  for (int i = 0; i < results.size(); ++i) {
    failures.push_back(results.GetTestPartResult(i).message());
  }
  return failures;
}

// Raw8ZRK: data size 8 (registered as 16), three methods and nothing else.
standin::ExpectedClass BareClass() {
  // The members left out (fields, getters, events, constants) keep their defaults and stand for no
  // rows.
  return {.name = "Raw8ZRK",
          .dataSize = 16,
          .hasConstructor = false,
          .methods = {"Fill(value as integer)", "Poke(offset as integer, value as integer)",
                      "Sum as integer"},
          .hasDestructor = false};
}

TEST_F(RecordChecksTest, AClassWithoutConstructorDestructorOrPropertiesPasses) {
  // Comparing with an empty list, not just a size, makes an unexpected failure print its message.
  EXPECT_EQ(FailuresOf([&] { standin::ExpectClassRecord(host, BareClass()); }),
            std::vector<std::string>{});
}

TEST_F(RecordChecksTest, EachDifferenceIsOneFailureInWords) {
  const struct {
    const char* label;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(standin::ExpectedClass&);
    const char* message;  // a part of the one failure's message
  } kCases[] = {
      {"a destructor expected", [](standin::ExpectedClass& c) { c.hasDestructor = true; },
       "Raw8ZRK registers no destructor; the test expects a destructor"},
      {"a constructor expected", [](standin::ExpectedClass& c) { c.hasConstructor = true; },
       "Raw8ZRK registers no constructor; the test expects a constructor"},
      {"the declared size", [](standin::ExpectedClass& c) { c.dataSize = 8; },
       "Raw8ZRK registers data size 16; the test expects 8"},
      {"a method fewer", [](standin::ExpectedClass& c) { c.methods.pop_back(); },
       "Raw8ZRK registers 3 method rows (Fill(value as integer), Poke(offset as integer, value as "
       "integer), Sum as integer); the test expects 2 method rows"},
      {"another declaration", [](standin::ExpectedClass& c) { c.methods[2] = "Sum as string"; },
       "method row 3"},
      {"a field",
       [](standin::ExpectedClass& c) {
         c.fields = {{"Count", "Integer", 0}};
       },
       "Raw8ZRK registers no field rows; the test expects 1 field row (Count)"},
      {"a getter",
       [](standin::ExpectedClass& c) {
         c.getters = {{"Total", "Integer"}};
       },
       "Raw8ZRK registers no getter rows; the test expects 1 getter row (Total)"},
      {"an event", [](standin::ExpectedClass& c) { c.events = {"Changed()"}; },
       "Raw8ZRK registers no event rows; the test expects 1 event row (Changed())"},
      {"a constant", [](standin::ExpectedClass& c) { c.constants = {"kOne=1"}; },
       "Raw8ZRK registers no constant rows; the test expects 1 constant row (kOne=1)"},
      {"another class", [](standin::ExpectedClass& c) { c.name = "NoSuchZRK"; },
       "no class NoSuchZRK is registered"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    // Built anew for each case so that changes do not add up: after "a method fewer" has dropped
    // the third method, methods[2] in the next case would be out of range.
    standin::ExpectedClass expected = BareClass();
    c.change(expected);
    const std::vector<std::string> failures =
        FailuresOf([&] { standin::ExpectClassRecord(host, expected); });
    // Must stop here on a wrong count, since failures[0] does not exist when nothing was reported;
    // the remaining cases are then not run.
    ASSERT_EQ(failures.size(), 1u) << ::testing::PrintToString(failures);
    // A substring search, because the message also carries the SCOPED_TRACE text.
    EXPECT_NE(failures[0].find(c.message), std::string::npos) << failures[0];
  }
}

// A class with every kind of row: a destructor the test says it lacks is a failure too.
TEST_F(RecordChecksTest, ADestructorTheTestDoesNotExpectIsAFailure) {
  const std::vector<std::string> failures = FailuresOf([&] {
    const standin::ClassInfo* feature = host.FindClass("FeatureZRK");
    // If the class is missing, this failure is itself the one captured, so the count below still
    // holds and the message check is what fails.
    ASSERT_NE(feature, nullptr);
    standin::ExpectedClass expected{.name = "FeatureZRK", .dataSize = 16, .hasConstructor = true};
    for (const standin::PropertyInfo& row : feature->properties) {
      // The getter decides the kind of row: one with the standard accessor is expected as a field
      // with its data offset, any other as a getter, which has no offset.
      if (row.getter == standin::kStandardAccessor) {
        expected.fields.push_back({row.name, row.typeName, row.dataOffset});
      } else {
        expected.getters.push_back({row.name, row.typeName});
      }
    }
    for (const standin::MethodInfo& row : feature->methods) {
      expected.methods.push_back(row.declarationText);
    }
    for (const standin::EventInfo& row : feature->events) {
      expected.events.push_back(row.declarationText);
    }
    for (const standin::ConstantInfo& row : feature->constants) {
      expected.constants.push_back(row.declarationText);
    }
    expected.hasDestructor = false;
    standin::ExpectClassRecord(host, expected);
  });
  ASSERT_EQ(failures.size(), 1u) << ::testing::PrintToString(failures);
  EXPECT_NE(failures[0].find("FeatureZRK registers a destructor; the test expects no destructor"),
            std::string::npos)
      << failures[0];
}

}  // namespace
