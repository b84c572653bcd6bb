// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// WinExceptionZRK under every host fault, and with hostile exception records and event results.
// The plugin's filter is taken from Windows' slot (it is installed there) and called directly
// with a record of the test's own, so no exception is raised and no result ends the process.
#include <windows.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "standin/sweep.h"
#include "win_exception_cases.h"

namespace {

using standin::Object;

using win_exception_cases::kClass;
constexpr int32_t kContinueCode = 2;
constexpr int32_t kNextHandler = 3;

// Stands for whatever filter the program had; never called.
LONG WINAPI ProgramFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

LPTOP_LEVEL_EXCEPTION_FILTER CurrentFilter() {
  const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(current);
  return current;
}

// What the program's GotException code does: reads every property, may construct another
// instance, and returns the chosen result.
struct EventCode {
  standin::Host* host = nullptr;
  int32_t result = kNextHandler;
  bool constructInside = false;
  Object constructed;
  int raised = 0;
  std::vector<standin::sweep::Outcome> seen;  // each property, in the order of kProperties
};
EventCode g_event;

const char* const kProperties[] = {"ExceptionCode", "ExceptionName", "ExceptionFlags",
                                   "ExceptionIsNonContinuable", "ExceptionAddress"};

std::vector<standin::sweep::Outcome> PropertiesOf(standin::Host& host,
                                                  standin::HostObject instance) {
  std::vector<standin::sweep::Outcome> outcomes;
  for (const char* property : kProperties) {
    outcomes.push_back(standin::sweep::Of(host.GetProperty(instance, property)));
  }
  return outcomes;
}

int32_t __cdecl GotException(void* instance) {
  ++g_event.raised;
  g_event.seen = PropertiesOf(*g_event.host, instance);
  if (g_event.constructInside) {
    g_event.constructInside = false;
    g_event.constructed = g_event.host->New(kClass);
  }
  return g_event.result;
}

// Calls the plugin's filter, when it is installed, with a record of the test's own.
struct Report {
  bool installed = false;
  LONG answer = 0;
};
Report ReportTo(LPTOP_LEVEL_EXCEPTION_FILTER filter, DWORD code, DWORD flags, uintptr_t address) {
  if (filter == ProgramFilter) {
    return {};
  }
  EXCEPTION_RECORD record{};
  record.ExceptionCode = code;
  record.ExceptionFlags = flags;
  record.ExceptionAddress = reinterpret_cast<void*>(address);
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{&record, &context};
  return {true, filter(&pointers)};
}

class WinExceptionSweep : public standin::sweep::SweepTest {
 protected:
  WinExceptionSweep()
      : SweepTest("libZRKWinException", {{kClass, win_exception_cases::kDeclaredDataSize}}) {}

  void SetUp() override {
    SweepTest::SetUp();
    outerFilter_ = SetUnhandledExceptionFilter(ProgramFilter);
    g_event = EventCode{};
    g_event.host = &host;
  }

  // The plugin's filter must never stay installed: the library goes at the next load.
  // The current instance the plugin keeps may be live; nothing else.
  void TearDown() override {
    EXPECT_EQ(CurrentFilter(), ProgramFilter) << "a filter of the plugin is still installed";
    SetUnhandledExceptionFilter(outerFilter_);
    g_event = EventCode{};
    host.CheckGuards();
    for (const std::string& violation : host.Violations()) {
      ADD_FAILURE() << "host violation: " << violation;
    }
    EXPECT_EQ(host.LiveStrings(), 0);
    EXPECT_EQ(host.LiveMemoryBlocks(), 0);
    EXPECT_LE(host.LiveObjects(), 1);
    host.Unload();
    SweepTest::TearDown();
  }

  void Arm(bool withCode) {
    host.SetEventHandler(kClass, "GotException", withCode ? GotException : nullptr);
  }

 private:
  LPTOP_LEVEL_EXCEPTION_FILTER outerFilter_ = nullptr;
};

standin::sweep::Outcome Said(const std::string& text) { return {text, text}; }

TEST_F(WinExceptionSweep, EveryHostFault) {
  Sweep([&](standin::sweep::FaultRun& run) {
    standin::Host& h = run.host();
    g_event = EventCode{};
    g_event.host = &h;
    bool anyArmed = false;
    const auto installed = [&] {
      const bool armed = CurrentFilter() != ProgramFilter;
      anyArmed = anyArmed || armed;
      return armed;
    };
    // Under a lock that does nothing the host may have freed an instance the test still names.
    const auto close = [&](const Object& instance) {
      const bool closed = h.Call(instance, "Close").ok;
      EXPECT_TRUE(closed || run.fault().UnbalancesReleases())
          << run.fault().Describe() << ": " << h.LastError();
    };
    // Without GetEventInstance's answer the instance is not armed.
    const std::vector<standin::sweep::Outcome> notArmed = {standin::sweep::Boolean(false)};
    // What the event saw, property by property; a name that could not be made is nil.
    const auto stepsOfTheEvent = [&](const std::string& report) {
      for (size_t i = 0; i < g_event.seen.size(); ++i) {
        run.Step(report + ": " + kProperties[i], [&] { return g_event.seen[i]; },
                 {standin::sweep::Nil()});
      }
    };

    {
      Arm(true);
      const Object first = run.New(kClass);
      if (!first) {
        return;
      }
      run.Step(
          "first arms", [&] { return standin::sweep::Boolean(installed()); }, notArmed);
      if (CurrentFilter() != ProgramFilter) {
        run.Step("first reports", [&] {
          g_event.result = kContinueCode;
          const Report report = ReportTo(CurrentFilter(), 0xC0000005, 1, 0x00401234);
          return Said("answer " + std::to_string(report.answer) + ", raised " +
                      std::to_string(g_event.raised) + ", filter put back " +
                      std::to_string(CurrentFilter() == ProgramFilter));
        });
        stepsOfTheEvent("first reports");
      }
      const std::vector<standin::sweep::Outcome> after = PropertiesOf(h, first.Get());
      for (size_t i = 0; i < after.size(); ++i) {
        run.Step(std::string("after the event: ") + kProperties[i], [&] { return after[i]; });
      }
      // Every case of the table on the armed instance (Close among them), then Close again.
      for (const win_exception_cases::MethodCase& c : win_exception_cases::MethodCases()) {
        run.Step(standin::sweep::MethodKey(c.owner, c.declaration),
                 [&] { return standin::sweep::Of(h.Call(first, c.method)); });
      }
      close(first);
      EXPECT_EQ(CurrentFilter(), ProgramFilter) << run.fault().Describe();
    }
    {
      // An instance without code silences the current one, which stays installed until closed.
      Arm(true);
      const Object current = run.New(kClass);
      run.Step(
          "second arms", [&] { return standin::sweep::Boolean(installed()); }, notArmed);
      Arm(false);
      const Object silent = run.New(kClass);
      run.Step("silenced",
               [&] {
                 g_event.raised = 0;
                 const bool armed = installed();
                 const Report report = ReportTo(CurrentFilter(), 0xC0000094, 0, 0);
                 return Said("answer " + std::to_string(report.answer) + ", raised " +
                             std::to_string(g_event.raised) + ", installed " +
                             std::to_string(armed && installed()));
               },
               {Said("answer 0, raised 0, installed 0")});
      close(current);
      close(silent);
      EXPECT_EQ(CurrentFilter(), ProgramFilter) << run.fault().Describe();
    }
    {
      // The reporting instance, held by the plugin alone, lives through an event that constructs
      // the next current instance.
      Arm(true);
      LPTOP_LEVEL_EXCEPTION_FILTER filter = ProgramFilter;
      {
        const Object reporting = run.New(kClass);
        run.Step(
            "third arms", [&] { return standin::sweep::Boolean(installed()); }, notArmed);
        filter = CurrentFilter();
      }
      if (filter != ProgramFilter) {
        run.Step("construction inside the event",
                 [&] {
                   g_event.raised = 0;
                   g_event.result = 5;
                   g_event.constructInside = true;
                   const Report report = ReportTo(filter, 0x80000003, 0, 4);
                   return Said("answer " + std::to_string(report.answer) + ", raised " +
                               std::to_string(g_event.raised) + ", constructed " +
                               std::to_string(!g_event.constructed.IsNil()) + ", installed " +
                               std::to_string(installed()));
                 },
                 {Said("answer 0, raised 1, constructed 1, installed 0")});
        stepsOfTheEvent("construction inside the event");
      }
      if (g_event.constructed) {
        close(g_event.constructed);
      }
      g_event.constructed.Reset();
      g_event.constructInside = false;
    }
    if (CurrentFilter() != ProgramFilter) {
      ADD_FAILURE() << run.fault().Describe() << ": a filter of the plugin is still installed";
      SetUnhandledExceptionFilter(ProgramFilter);
    }
    // The plugin keeps its current instance alive, by design.
    run.KeepsLive(anyArmed ? 1 : 0);
  });
}

TEST_F(WinExceptionSweep, EveryMethodRowHasACase) {
  standin::sweep::ExpectACasePerMethodRow(host, win_exception_cases::MethodCases());
}

// Records Windows could hand over, whatever their codes, flags and addresses, and every event
// result: the properties read the record as it stands and the answer follows the result.
TEST_F(WinExceptionSweep, HostileRecordsAndResults) {
  struct RecordCase {
    DWORD code;
    DWORD flags;
    uintptr_t address;
    const char* name;
  };
  const std::vector<RecordCase> records = {
      {0, 0, 0, "unknown exception"},
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "unknown exception"},
      {0xC0000007, 2, 0x7FFFFFFF, "unknown exception"},
      {0xC00000FD, 1, 0x80000000, "ExceptionStackOverflow"},
  };
  struct ResultCase {
    int32_t result;
    LONG answer;
  };
  const std::vector<ResultCase> results = {
      {0, EXCEPTION_CONTINUE_SEARCH},
      {1, EXCEPTION_EXECUTE_HANDLER},
      {2, EXCEPTION_CONTINUE_EXECUTION},
      {3, EXCEPTION_CONTINUE_SEARCH},
      {4, EXCEPTION_EXECUTE_HANDLER},
      {5, EXCEPTION_CONTINUE_SEARCH},
      {-1, EXCEPTION_CONTINUE_SEARCH},
      {std::numeric_limits<int32_t>::min(), 0},
      {std::numeric_limits<int32_t>::max(), EXCEPTION_CONTINUE_SEARCH},
  };
  const UINT errorMode = SetErrorMode(0);
  SetErrorMode(errorMode);
  for (const RecordCase& r : records) {
    for (const ResultCase& result : results) {
      SCOPED_TRACE("code " + std::to_string(r.code) + ", result " + std::to_string(result.result));
      Arm(true);
      const Object instance = host.New(kClass);
      g_event.result = result.result;
      const Report report = ReportTo(CurrentFilter(), r.code, r.flags, r.address);
      ASSERT_TRUE(report.installed);
      EXPECT_EQ(report.answer, result.answer);
      EXPECT_EQ(CurrentFilter(), ProgramFilter);
      const std::vector<standin::sweep::Outcome> expected = {
          standin::sweep::Integer(static_cast<int32_t>(r.code)),
          standin::sweep::Text(r.name, standin::EncodingASCII),
          standin::sweep::Integer(static_cast<int32_t>(r.flags)),
          standin::sweep::Boolean((r.flags & 1) != 0),
          standin::sweep::Integer(static_cast<int32_t>(r.address))};
      EXPECT_EQ(g_event.seen, expected);
      SetErrorMode(errorMode);
    }
  }
}

}  // namespace
