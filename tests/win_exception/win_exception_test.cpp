// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// WinExceptionZRK in the host stand-in: the records, the properties outside the event, the
// filter installation and its undoing by Close, the destructor and later instances (here), and
// real unhandled exceptions, each in a child process (scenarios.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "scenarios.h"
#include "standin/gtest.h"
#include "standin/host.h"
#include "win_exception_cases.h"

namespace {

constexpr const char* kClass = win_exception_cases::kClass;
constexpr uint32_t kAccessViolation = 0xC0000005;

int32_t __cdecl ContinueHandler(void*) { return 2; }

// Stands for whatever filter the program had before; never called in these tests.
LONG WINAPI ProgramFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }
LONG WINAPI OtherFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

LPTOP_LEVEL_EXCEPTION_FILTER CurrentFilter() {
  const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(current);
  return current;
}

// ClassData as the class lays it out.
constexpr uint32_t kPreviousFilterOffset = 0;
constexpr uint32_t kCurrentExceptionOffset = 4;
constexpr uint32_t kInstalledOffset = 8;

class WinExceptionTest : public standin::PluginTest {
 protected:
  WinExceptionTest() : PluginTest("libZRKWinException") {}

  void SetUp() override {
    PluginTest::SetUp();
    outerFilter_ = SetUnhandledExceptionFilter(ProgramFilter);
  }

  // Nothing live but the one instance the plugin keeps by design as the current one, held by
  // nothing else; the program's filter in place again, so the DLL can go.
  void TearDown() override {
    EXPECT_EQ(CurrentFilter(), ProgramFilter) << "a filter of the plugin is still installed";
    SetUnhandledExceptionFilter(outerFilter_);
    host.CheckGuards();
    for (const std::string& violation : host.Violations()) {
      ADD_FAILURE() << "host violation: " << violation;
    }
    EXPECT_EQ(host.LiveStrings(), 0);
    EXPECT_EQ(host.LiveMemoryBlocks(), 0);
    if (current_ != nullptr) {
      EXPECT_EQ(host.LiveObjects(), 1);
      EXPECT_EQ(host.RefCount(current_), 1)
          << "the current instance is held by more than the plugin";
    } else {
      EXPECT_EQ(host.LiveObjects(), 0);
    }
    host.Unload();
  }

  // An instance whose user gave GotException code; it becomes the plugin's current instance.
  standin::Object Armed(standin::EventHandler handler = ContinueHandler) {
    host.SetEventHandler(kClass, "GotException", handler);
    standin::Object instance = host.New(kClass);
    current_ = instance.Get();
    return instance;
  }

  standin::Object WithoutHandler() {
    host.SetEventHandler(kClass, "GotException", nullptr);
    return host.New(kClass);
  }

  void Close(const standin::Object& instance) { ASSERT_TRUE(host.Call(instance, "Close").ok); }

  standin::HostObject current_ = nullptr;

 private:
  LPTOP_LEVEL_EXCEPTION_FILTER outerFilter_ = nullptr;
};

const standin::ExpectedClass kExpectedClass = {
    win_exception_cases::kClass,
    16,
    true,
    {},
    {{"ExceptionCode", "Integer"},
     {"ExceptionName", "String"},
     {"ExceptionFlags", "Integer"},
     {"ExceptionIsNonContinuable", "Boolean"},
     {"ExceptionAddress", "Integer"}},
    standin::DeclarationsOf(win_exception_cases::MethodCases(), win_exception_cases::kClass),
    {"GotException() as integer"},
    {"kExecuteHandler=1",
     "kContinueCode=2",
     "kNextHandler=3",
     "kExecuteHandlerNoDialog=4",
     "kExceptionAccessViolation=&hC0000005",
     "kExceptionArrayBoundsExceeded=&hC000008C",
     "kExceptionBreakPoint=&h80000003",
     "kExceptionDataTypeMisalignment=&h80000002",
     "kExceptionFloatDenormalOperand=&hC000008D",
     "kExceptionFloatDivideByZero=&hC000008E",
     "kExceptionFloatInexactResult=&hC000008F",
     "kExceptionFloatInvalidOperation=&hC0000090",
     "kExceptionFloatOverflow=&hC0000091",
     "kExceptionFloatStackCheck=&hC0000092",
     "kExceptionFloatUnderflow=&hC0000093",
     "kExceptionIllegalInstruction=&hC000001D",
     "kExceptionInPageError=&hC0000006",
     "kExceptionIntegerDivideByZero=&hC0000094",
     "kExceptionIntegerOverflow=&hC0000095",
     "kExceptionInvalidDisposition=&hC0000026",
     "kExceptionNonContinueableException=&hC0000025",
     "kExceptionPrivilegedInstruction=&hC0000096",
     "kExceptionSingleStep=&h80000004",
     "kExceptionStackOverflow=&hC00000FD"},
};

TEST_F(WinExceptionTest, RegistersExactlyItsClassRecord) {
  ASSERT_EQ(host.Registrations().size(), 1u);
  standin::ExpectClassRecord(host, kExpectedClass);
  const standin::ClassInfo* info = host.FindClass(kClass);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->methods.size(), 1u);
  EXPECT_EQ(info->methods[0].function, info->destructor) << "Close is the destructor";
}

TEST_F(WinExceptionTest, PropertiesAreEmptyOutsideTheEvent) {
  standin::Object idle = WithoutHandler();
  standin::Object armed = Armed();
  for (const standin::Object* instance : {&idle, &armed}) {
    SCOPED_TRACE(instance == &idle ? "instance without handler" : "armed instance");
    EXPECT_EQ(host.GetProperty(*instance, "ExceptionCode").integer, 0);
    standin::Value name = host.GetProperty(*instance, "ExceptionName");
    EXPECT_TRUE(name.ok) << name.error;
    EXPECT_TRUE(name.string.IsNil());
    EXPECT_EQ(host.GetProperty(*instance, "ExceptionFlags").integer, 0);
    standin::Value nonContinuable = host.GetProperty(*instance, "ExceptionIsNonContinuable");
    EXPECT_TRUE(nonContinuable.ok) << nonContinuable.error;
    EXPECT_FALSE(nonContinuable.boolean);
    EXPECT_EQ(host.GetProperty(*instance, "ExceptionAddress").integer, 0);
  }
  Close(armed);
}

TEST_F(WinExceptionTest, ArmingInstallsTheFilterAndKeepsTheInstance) {
  standin::Object armed = Armed();
  EXPECT_NE(CurrentFilter(), ProgramFilter);
  EXPECT_EQ(armed.Read<uint8_t>(kInstalledOffset), 1);
  EXPECT_EQ(armed.Read<LPTOP_LEVEL_EXCEPTION_FILTER>(kPreviousFilterOffset), ProgramFilter);
  EXPECT_EQ(armed.Read<void*>(kCurrentExceptionOffset), nullptr);
  EXPECT_EQ(armed.RefCount(), 2) << "the program's reference and the plugin's";
  Close(armed);
}

TEST_F(WinExceptionTest, CloseOnAnArmedInstancePutsBackThePreviousFilterOnce) {
  standin::Object armed = Armed();
  Close(armed);
  EXPECT_EQ(CurrentFilter(), ProgramFilter);
  EXPECT_EQ(armed.Read<uint8_t>(kInstalledOffset), 0);

  // A second Close must not put anything back again.
  SetUnhandledExceptionFilter(OtherFilter);
  Close(armed);
  EXPECT_EQ(CurrentFilter(), OtherFilter);
  SetUnhandledExceptionFilter(ProgramFilter);
}

TEST_F(WinExceptionTest, InstanceWithoutHandlerInstallsAndClosesNothing) {
  standin::Object idle = WithoutHandler();
  EXPECT_EQ(CurrentFilter(), ProgramFilter);
  for (uint32_t offset = 0; offset < 16; offset += 4) {
    EXPECT_EQ(idle.Read<uint32_t>(offset), 0u) << "ClassData word at " << offset;
  }
  EXPECT_EQ(idle.RefCount(), 1) << "the plugin keeps no instance without a handler";

  SetUnhandledExceptionFilter(OtherFilter);
  Close(idle);
  Close(idle);
  EXPECT_EQ(CurrentFilter(), OtherFilter);
  SetUnhandledExceptionFilter(ProgramFilter);
}

TEST_F(WinExceptionTest, InstanceWithoutHandlerLeavesTheCurrentOneArmedAndKept) {
  standin::Object armed = Armed();
  const LPTOP_LEVEL_EXCEPTION_FILTER pluginFilter = CurrentFilter();
  standin::Object idle = WithoutHandler();
  EXPECT_EQ(CurrentFilter(), pluginFilter);
  EXPECT_EQ(armed.RefCount(), 2);
  EXPECT_EQ(armed.Read<uint8_t>(kInstalledOffset), 1);
  Close(armed);
  EXPECT_EQ(CurrentFilter(), ProgramFilter);
}

TEST_F(WinExceptionTest, LaterArmedInstanceTakesOverTheKeptReference) {
  standin::HostObject first = Armed().Get();
  EXPECT_EQ(host.RefCount(first), 1) << "kept by the plugin after the program let go";
  host.Call(first, "Close");

  standin::Object second = Armed();
  EXPECT_EQ(host.RefCount(first), -1) << "the first instance should be gone";
  EXPECT_EQ(second.RefCount(), 2);
  Close(second);
}

TEST_F(WinExceptionTest, SecondArmedInstanceWhileTheFirstIsStillArmed) {
  standin::Object first = Armed();
  const LPTOP_LEVEL_EXCEPTION_FILTER pluginFilter = CurrentFilter();
  standin::Object second = Armed();
  EXPECT_EQ(second.Read<LPTOP_LEVEL_EXCEPTION_FILTER>(kPreviousFilterOffset), pluginFilter)
      << "the second instance replaced the plugin's own filter";
  EXPECT_EQ(first.RefCount(), 1) << "only the program holds the first instance now";

  // The first instance puts back what was there before it, although the second is current.
  Close(first);
  EXPECT_EQ(CurrentFilter(), ProgramFilter);
  // The second puts back the plugin's own filter.
  Close(second);
  EXPECT_EQ(CurrentFilter(), pluginFilter);
  SetUnhandledExceptionFilter(ProgramFilter);
}

// When the first instance is no longer armed at the second one's installation, the second
// replaces what is installed then and behaves as a single instance.
TEST_F(WinExceptionTest, SecondArmedInstanceAfterTheFirstStoppedBeingArmed) {
  enum class Ending { Closed, ReleasedByTheProgram };
  for (Ending ending : {Ending::Closed, Ending::ReleasedByTheProgram}) {
    SCOPED_TRACE(ending == Ending::Closed ? "first closed" : "first released by the program");
    standin::Object first = Armed();
    if (ending == Ending::Closed) {
      Close(first);
    } else {
      // Only the plugin holds it now; the second construction drops that last reference and
      // the destructor puts back the program's filter before the second installation.
      first.Reset();
    }
    standin::Object second = Armed();
    EXPECT_EQ(second.Read<LPTOP_LEVEL_EXCEPTION_FILTER>(kPreviousFilterOffset), ProgramFilter);
    Close(second);
    EXPECT_EQ(CurrentFilter(), ProgramFilter);
  }
}

TEST_F(WinExceptionTest, WithoutGetEventInstanceNothingIsInstalled) {
  Reload([](standin::Host& h) { h.MakeAbsent("GetEventInstance"); });
  host.SetEventHandler(kClass, "GotException", ContinueHandler);
  standin::Object instance = host.New(kClass);
  EXPECT_EQ(CurrentFilter(), ProgramFilter);
  EXPECT_EQ(instance.RefCount(), 1);
  EXPECT_EQ(instance.Read<uint8_t>(kInstalledOffset), 0);
}

// --- Real exceptions, each in a child process ---------------------------------------------

struct ChildFacts {
  zrk_test::ChildRun run;
  std::map<std::string, std::string> facts;

  std::string operator[](const std::string& key) const {
    const auto found = facts.find(key);
    return found == facts.end() ? "<missing>" : found->second;
  }
  bool Has(const std::string& key) const { return facts.count(key) != 0; }
  // A fact as a number; -1 when it is missing.
  long long Number(const std::string& key) const {
    const auto found = facts.find(key);
    return found == facts.end() ? -1 : std::strtoll(found->second.c_str(), nullptr, 10);
  }
};

ChildFacts RunChild(const std::string& scenario) {
  ChildFacts child;
  child.run = zrk_test::RunScenarioInChild(scenario);
  std::istringstream lines(child.run.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      child.facts[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return child;
}

std::string Describe(const ChildFacts& child) { return "child output:\n" + child.run.output; }

// The child's host at the end: no violation, nothing live but `objects` instances, no heap
// damaged.
void ExpectChildHostClean(const ChildFacts& child, int objects) {
  EXPECT_EQ(child["host.violations"], "0") << Describe(child);
  EXPECT_EQ(child["host.strings"], "0") << Describe(child);
  EXPECT_EQ(child["host.blocks"], "0") << Describe(child);
  EXPECT_EQ(child["host.objects"], std::to_string(objects)) << Describe(child);
  EXPECT_EQ(child["damaged.heaps"], "") << Describe(child);
}

std::string Decimal(uint32_t code) { return std::to_string(static_cast<int32_t>(code)); }

class RaisedFlagsTest : public testing::TestWithParam<int> {};

TEST_P(RaisedFlagsTest, EventReadsTheRecordOfTheRaisedException) {
  const int flags = GetParam();
  const ChildFacts child = RunChild("flags:" + std::to_string(flags));
  ASSERT_TRUE(child.run.finished) << Describe(child);
  EXPECT_EQ(child.run.exitCode, kAccessViolation)
      << "kExecuteHandler ends through the handler; " << Describe(child);
  EXPECT_FALSE(child.Has("continued")) << Describe(child);

  EXPECT_EQ(child["event.on.reporter"], "1") << Describe(child);
  EXPECT_EQ(child["event.code"], "-1073741819") << Describe(child);
  EXPECT_EQ(child["event.name"], "ExceptionAccessViolation") << Describe(child);
  EXPECT_EQ(child["event.encoding"], "00000600") << Describe(child);
  EXPECT_EQ(child["event.flags"], child["record.flags"]) << Describe(child);
  EXPECT_EQ(child["event.noncontinuable"], (flags & 1) != 0 ? "1" : "0") << Describe(child);
  EXPECT_EQ(child["event.address"], child["record.address"]) << Describe(child);
  EXPECT_NE(child["event.address"], "0") << Describe(child);

  // An instance that is not reporting reads as outside the event.
  EXPECT_EQ(child["bystander.code"], "0") << Describe(child);
  EXPECT_EQ(child["bystander.name"], "<nil>") << Describe(child);
  EXPECT_EQ(child["bystander.flags"], "0") << Describe(child);
  EXPECT_EQ(child["bystander.noncontinuable"], "0") << Describe(child);
  EXPECT_EQ(child["bystander.address"], "0") << Describe(child);

  // Inside the event: the reporting and the bystander instance held by the program.
  ExpectChildHostClean(child, 2);
}

INSTANTIATE_TEST_SUITE_P(RaiseExceptionFlags, RaisedFlagsTest, testing::Values(0, 1, 2, 3));

struct ResultCase {
  int32_t eventResult;
  int32_t filterResult;
  const char* errorMode;
  uint32_t exitCode;
};

class EventResultTest : public testing::TestWithParam<ResultCase> {};

TEST_P(EventResultTest, DecidesHowTheProcessGoesOn) {
  const ResultCase& row = GetParam();
  const ChildFacts child = RunChild("result:" + std::to_string(row.eventResult));
  ASSERT_TRUE(child.run.finished) << Describe(child);
  EXPECT_EQ(child["events"], "1") << Describe(child);
  EXPECT_EQ(child["filter.result"], std::to_string(row.filterResult)) << Describe(child);
  EXPECT_EQ(child["filter.error.mode"], row.errorMode) << Describe(child);
  EXPECT_EQ(child["filter.put.back.previous"], "1") << Describe(child);
  EXPECT_EQ(child.run.exitCode, row.exitCode) << Describe(child);
  const bool continued = row.filterResult == EXCEPTION_CONTINUE_EXECUTION;
  EXPECT_EQ(child.Has("continued"), continued) << Describe(child);
  if (continued) {
    ExpectChildHostClean(child, 1);
  }
}

// Ending through the handler gives the exception code as exit status; "search on" ends in the
// child's observing filter.
INSTANTIATE_TEST_SUITE_P(
    Results, EventResultTest,
    testing::Values(ResultCase{1, EXCEPTION_EXECUTE_HANDLER, "00000000", kAccessViolation},
                    ResultCase{2, EXCEPTION_CONTINUE_EXECUTION, "00000000", 0},
                    ResultCase{3, EXCEPTION_CONTINUE_SEARCH, "00000000", zrk_test::kExitSearchedOn},
                    ResultCase{4, EXCEPTION_EXECUTE_HANDLER, "00008007", kAccessViolation},
                    ResultCase{0, EXCEPTION_CONTINUE_SEARCH, "00000000", zrk_test::kExitSearchedOn},
                    ResultCase{5, EXCEPTION_CONTINUE_SEARCH, "00000000", zrk_test::kExitSearchedOn},
                    ResultCase{-1, EXCEPTION_CONTINUE_SEARCH, "00000000",
                               zrk_test::kExitSearchedOn}),
    [](const testing::TestParamInfo<ResultCase>& info) {
      const int32_t result = info.param.eventResult;
      return result < 0 ? "Minus" + std::to_string(-result) : std::to_string(result);
    });

TEST(RealExceptionTest, ContinuedFaultGoesToThePreviousFilterWithoutASecondEvent) {
  const ChildFacts child = RunChild("continued_fault");
  ASSERT_TRUE(child.run.finished) << Describe(child);
  EXPECT_EQ(child.run.exitCode, zrk_test::kExitPreviousFilter) << Describe(child);
  EXPECT_EQ(child["event.code"], "-1073741819") << Describe(child);
  EXPECT_EQ(child["event.address"], child["record.address"]) << Describe(child);
  EXPECT_EQ(child["previous.code"], "-1073741819") << Describe(child);
  EXPECT_EQ(child["previous.events.so.far"], "1") << Describe(child);
}

TEST(RealExceptionTest, InstanceWithoutHandlerSilencesTheCurrentOne) {
  const ChildFacts child = RunChild("silenced");
  ASSERT_TRUE(child.run.finished) << Describe(child);
  EXPECT_EQ(child.run.exitCode, zrk_test::kExitSearchedOn) << Describe(child);
  EXPECT_EQ(child["filter.result"], "0") << Describe(child);
  EXPECT_EQ(child["events"], "0") << Describe(child);
  EXPECT_EQ(child["filter.put.back.previous"], "0") << Describe(child);
}

TEST(RealExceptionTest, SecondArmedInstanceReportsEveryExceptionUntilTheFirstCloses) {
  const ChildFacts child = RunChild("two_armed");
  ASSERT_TRUE(child.run.finished) << Describe(child);
  EXPECT_EQ(child.run.exitCode, zrk_test::kExitReachedTheEnd) << Describe(child);
  EXPECT_EQ(child["event.1.on.second"], "1") << Describe(child);
  EXPECT_EQ(child["event.1.code"], Decimal(0xE0000001)) << Describe(child);
  EXPECT_EQ(child["event.1.name"], "unknown exception") << Describe(child);
  EXPECT_EQ(child["event.2.on.second"], "1") << Describe(child);
  EXPECT_EQ(child["event.2.code"], Decimal(0xE0000002)) << Describe(child);
  EXPECT_EQ(child["closing.first.put.back.previous"], "1") << Describe(child);
  EXPECT_EQ(child["previous.code"], Decimal(0xE0000003)) << Describe(child);
  EXPECT_EQ(child["events"], "2") << Describe(child);
  ExpectChildHostClean(child, 1);
}

TEST(RealExceptionTest, ReportingInstanceStaysAliveWhenTheEventReplacesIt) {
  const ChildFacts child = RunChild("replaced_during_the_event");
  ASSERT_TRUE(child.run.finished) << Describe(child);
  EXPECT_EQ(child.run.exitCode, zrk_test::kExitReachedTheEnd) << Describe(child);
  EXPECT_EQ(child["event.on.reporter"], "1") << Describe(child);
  EXPECT_EQ(child["during.reporter.refs"], "1")
      << "the filter's own reference; " << Describe(child);
  EXPECT_EQ(child["during.reporter.code"], Decimal(0xE0000001)) << Describe(child);
  EXPECT_EQ(child["after.reporter.refs"], "-1") << "released after the report; " << Describe(child);
  EXPECT_EQ(child["after.successor.refs"], "1") << Describe(child);
  EXPECT_EQ(child["closing.successor.put.back.previous"], "1") << Describe(child);
  ExpectChildHostClean(child, 1);
}

// A report holds the current instance for itself: an exception that reaches the plugin's filter
// meanwhile, on another thread or from inside the event on the same one, goes to the filter that
// was there before the plugin's, once, and the report goes on undisturbed.
struct DuringAReportCase {
  const char* scenario;
  uint32_t passedOnCode;
  uint32_t reportedCode;
};

class DuringAReportTest : public testing::TestWithParam<DuringAReportCase> {};

TEST_P(DuringAReportTest, AnotherExceptionGoesToTheEarlierFilter) {
  const DuringAReportCase& c = GetParam();
  const ChildFacts child = RunChild(c.scenario);
  ASSERT_TRUE(child.run.finished) << "deadlocked? " << Describe(child);
  EXPECT_EQ(child.run.exitCode, zrk_test::kExitReachedTheEnd) << Describe(child);
  EXPECT_EQ(child["events"], "1") << Describe(child);
  EXPECT_EQ(child["previous.code"], Decimal(c.passedOnCode)) << Describe(child);
  EXPECT_EQ(child["previous.events.so.far"], "1")
      << "passed on while the report ran; " << Describe(child);
  EXPECT_EQ(child["reported.code.before"], Decimal(c.reportedCode)) << Describe(child);
  EXPECT_EQ(child["reported.code.after"], Decimal(c.reportedCode))
      << "the other exception changed the report's record; " << Describe(child);
  ExpectChildHostClean(child, 1);
}

INSTANTIATE_TEST_SUITE_P(Reports, DuringAReportTest,
                         testing::Values(DuringAReportCase{"two_threads", 0xE0000022, 0xE0000011},
                                         DuringAReportCase{"reentry", 0xE0000002, 0xE0000001}),
                         [](const testing::TestParamInfo<DuringAReportCase>& info) {
                           return std::string(info.param.scenario);
                         });

TEST(RealExceptionTest, AnotherThreadReadsNothingOfTheReportingThreadsRecord) {
  const ChildFacts child = RunChild("read_from_another_thread");
  ASSERT_TRUE(child.run.finished) << Describe(child);
  EXPECT_EQ(child.run.exitCode, zrk_test::kExitReachedTheEnd) << Describe(child);
  EXPECT_EQ(child["reader.ended"], "1") << Describe(child);
  EXPECT_EQ(child["other.thread.code"], "0") << Describe(child);
  EXPECT_EQ(child["other.thread.name"], "<nil>") << Describe(child);
  EXPECT_EQ(child["other.thread.flags"], "0") << Describe(child);
  EXPECT_EQ(child["other.thread.noncontinuable"], "0") << Describe(child);
  EXPECT_EQ(child["other.thread.address"], "0") << Describe(child);
  EXPECT_EQ(child["event.code"], Decimal(0xE0000001))
      << "the reporting thread reads its own; " << Describe(child);
  EXPECT_EQ(child["events"], "1") << Describe(child);
  ExpectChildHostClean(child, 1);
}

// FreeLibrary while an instance is armed: the filter that was there before comes back, unless
// the program covered the plugin's filter with one of its own, which stays.
struct UnloadCase {
  const char* scenario;
  const char* filterAfter;
  const char* reachedBy;  // the fact the filter that takes the exception writes
};

class UnloadTest : public testing::TestWithParam<UnloadCase> {};

TEST_P(UnloadTest, LeavesNoFilterInUnmappedCode) {
  const UnloadCase& row = GetParam();
  const ChildFacts child = RunChild(row.scenario);
  ASSERT_TRUE(child.run.finished) << Describe(child);
  EXPECT_EQ(child["armed"], "1") << Describe(child);
  EXPECT_EQ(child["after.unload"], row.filterAfter) << Describe(child);
  EXPECT_EQ(child[row.reachedBy], Decimal(0xE0000001)) << Describe(child);
  EXPECT_EQ(child["continued"], "1") << Describe(child);
  EXPECT_EQ(child.run.exitCode, zrk_test::kExitReachedTheEnd) << Describe(child);
}

INSTANTIATE_TEST_SUITE_P(
    FreeLibrary, UnloadTest,
    testing::Values(UnloadCase{"unload_while_armed", "previous", "previous.code"},
                    UnloadCase{"unload_while_covered", "covering", "covering.code"}),
    [](const testing::TestParamInfo<UnloadCase>& info) {
      return std::string(info.param.filterAfter) == "previous" ? "PutsBackThePrevious"
                                                               : "LeavesACoveringFilter";
    });

// Threads raise while others construct instances: each exception is counted once, by the event
// or by the filter before the plugin's, each event reads its own record, and nothing ends the
// process.
class ThreadsTest : public testing::TestWithParam<const char*> {};

TEST_P(ThreadsTest, EveryExceptionReachesTheEventOrTheEarlierFilterOnce) {
  const ChildFacts child = RunChild(GetParam());
  ASSERT_TRUE(child.run.finished) << "deadlocked? " << Describe(child);
  ASSERT_EQ(child.run.exitCode, zrk_test::kExitReachedTheEnd)
      << "an exception ended the process; " << Describe(child);
  EXPECT_EQ(child["threads.ended"], "1") << Describe(child);
  const long long raised = child.Number("raised");
  const long long events = child.Number("events");
  const long long passedOn = child.Number("passed.on");
  EXPECT_GT(events, 0) << Describe(child);
  EXPECT_GT(child.Number("constructed"), 0) << Describe(child);
  EXPECT_EQ(events + passedOn, raised) << Describe(child);
  EXPECT_EQ(child["foreign"], "0") << Describe(child);
  ExpectChildHostClean(child, 1);
}

INSTANTIATE_TEST_SUITE_P(Constructions, ThreadsTest,
                         testing::Values("raise_while_constructing_and_closing",
                                         "raise_while_constructing_and_keeping"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).find("closing") != std::string::npos
                                      ? "ClosingAndReleasing"
                                      : "KeepingEvery";
                         });

// The system's unhandled-exception filter, handed records made here, calls the plugin's filter
// as it does for a raised exception. This reaches records that raising cannot make: codes that
// cannot be continued when raised for real, and flags other than bit 0.
struct Seen {
  int events = 0;
  zrk_test::Reading last;
} g_seen;

int32_t __cdecl RecordWhatIsSeen(void* instance) {
  g_seen = {g_seen.events + 1, zrk_test::Read(instance)};
  return 2;
}

LONG ReportThroughTheSystemFilter(uint32_t code, uint32_t flags = 0) {
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = code;
  record.ExceptionFlags = flags;
  CONTEXT context = {};
  EXCEPTION_POINTERS pointers = {&record, &context};
  return UnhandledExceptionFilter(&pointers);
}

TEST_F(WinExceptionTest, OnlyBitZeroOfTheFlagsMakesItNonContinuable) {
  g_seen = {};
  standin::Object first = Armed(RecordWhatIsSeen);
  standin::Object second = Armed(RecordWhatIsSeen);  // keeps the plugin's filter installed
  struct Case {
    uint32_t flags;
    bool nonContinuable;
  };
  for (const Case& row : {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, true},
                          Case{0x10, false}, Case{0x11, true}}) {
    SCOPED_TRACE(testing::Message() << "flags " << row.flags);
    EXPECT_EQ(ReportThroughTheSystemFilter(0xE0000001, row.flags), EXCEPTION_CONTINUE_EXECUTION);
    EXPECT_EQ(g_seen.last.flags, static_cast<int32_t>(row.flags));
    EXPECT_EQ(g_seen.last.nonContinuable, row.nonContinuable);
  }
  EXPECT_EQ(g_seen.events, 6);
  Close(first);
}

TEST_F(WinExceptionTest, NameOfEveryCodeFollowsTheConstants) {
  g_seen = {};
  standin::Object first = Armed(RecordWhatIsSeen);
  standin::Object second = Armed(RecordWhatIsSeen);  // keeps the plugin's filter installed
  std::vector<std::pair<uint32_t, std::string>> expected = {{0xC0000007, "unknown exception"},
                                                            {0xC00000FC, "unknown exception"},
                                                            {0xE0000001, "unknown exception"},
                                                            {0x00000000, "unknown exception"}};
  const standin::ClassInfo* info = host.FindClass(kClass);
  ASSERT_NE(info, nullptr);
  for (const standin::ConstantInfo& constant : info->constants) {
    if (constant.name.rfind("kException", 0) == 0) {
      expected.emplace_back(static_cast<uint32_t>(constant.value.integer), constant.name.substr(1));
    }
  }
  ASSERT_EQ(expected.size(), 24u);
  for (const auto& [code, name] : expected) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    EXPECT_EQ(ReportThroughTheSystemFilter(code), EXCEPTION_CONTINUE_EXECUTION);
    EXPECT_FALSE(g_seen.last.nameIsNil);
    EXPECT_EQ(g_seen.last.name, name);
    EXPECT_EQ(g_seen.last.nameEncoding, standin::EncodingASCII);
  }

  host.FailFrom("REALBuildString", 1);
  ReportThroughTheSystemFilter(kAccessViolation);
  host.ClearFaults();
  EXPECT_TRUE(g_seen.last.nameIsNil) << "no string could be built";
  EXPECT_EQ(g_seen.events, 25);
  Close(first);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* scenario = zrk_test::ScenarioArgument(argc, argv)) {
    return zrk_test::RunScenario(scenario);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
