// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "scenarios.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/gtest.h"
#include "standin/heaps.h"
#include "standin/host.h"

namespace zrk_test {
namespace {

constexpr const char* kClass = "WinExceptionZRK";
constexpr int32_t kExecuteHandler = 1;
constexpr int32_t kContinueCode = 2;

constexpr DWORD kAccessViolation = 0xC0000005;

standin::Host host;  // a view of the process-wide host state

// Unbuffered, so that nothing is lost when the process ends inside an exception.
void Say(const std::string& key, const std::string& value) {
  const std::string line = key + "=" + value + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
}
void Say(const std::string& key, int64_t value) { Say(key, std::to_string(value)); }

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

void SayHostState() {
  host.CheckGuards();
  const std::vector<std::string> violations = host.Violations();
  for (const std::string& violation : violations) {
    Say("host.violation", violation);
  }
  Say("host.violations", static_cast<int64_t>(violations.size()));
  Say("host.strings", host.LiveStrings());
  Say("host.objects", host.LiveObjects());
  Say("host.blocks", host.LiveMemoryBlocks());
  // Overruns show only when the heaps are validated (with Wine's heap checking on).
  Say("damaged.heaps", standin::DamagedHeaps());
}

// --- The program's side -------------------------------------------------------------------

std::function<int32_t(standin::HostObject)> g_onEvent;
std::atomic<int> g_events{0};

int32_t __cdecl GotException(void* instance) {
  ++g_events;
  return g_onEvent ? g_onEvent(instance) : kContinueCode;
}

// An instance whose user gave GotException code: it installs the filter.
standin::Object Armed() {
  host.SetEventHandler(kClass, "GotException", GotException);
  return host.New(kClass);
}

// An instance without GotException code.
standin::Object WithoutHandler() {
  host.SetEventHandler(kClass, "GotException", nullptr);
  return host.New(kClass);
}

void SayReading(const std::string& prefix, const Reading& reading) {
  Say(prefix + ".code", reading.code);
  Say(prefix + ".name", reading.nameIsNil ? std::string("<nil>") : reading.name);
  Say(prefix + ".encoding", Hex(reading.nameEncoding));
  Say(prefix + ".flags", reading.flags);
  Say(prefix + ".noncontinuable", reading.nonContinuable ? 1 : 0);
  Say(prefix + ".address", reading.address);
}

// --- Filters of the program's own ----------------------------------------------------------

LPTOP_LEVEL_EXCEPTION_FILTER CurrentFilter() {
  const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(current);
  return current;
}

// The filter the program had in place before arming: it sees what the plugin passes on.
LONG WINAPI PreviousFilter(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  Say("previous.code", static_cast<int32_t>(code));
  Say("previous.events.so.far", g_events.load());
  if (code == kAccessViolation) {
    ExitProcess(kExitPreviousFilter);  // a real fault would only come back
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

// A filter installed over the plugin's that calls it, as a later filter chains to the one it
// replaced, and tells what it answered. "Search on" ends the process here, where the system
// would go on to its debugger.
LPTOP_LEVEL_EXCEPTION_FILTER g_pluginFilter = nullptr;
LONG WINAPI ObservingFilter(EXCEPTION_POINTERS* pointers) {
  const LONG result = g_pluginFilter(pointers);
  Say("filter.result", result);
  Say("filter.error.mode", Hex(GetErrorMode()));
  Say("filter.put.back.previous", CurrentFilter() != ObservingFilter ? 1 : 0);
  Say("events", g_events.load());
  if (result == EXCEPTION_CONTINUE_SEARCH) {
    ExitProcess(kExitSearchedOn);
  }
  return result;
}
void ObserveThePluginFilter() { g_pluginFilter = SetUnhandledExceptionFilter(ObservingFilter); }

// The record as Windows made it, seen by a first-chance handler before the filter runs; each
// thread has its own.
struct Record {
  int32_t code = 0;
  int32_t flags = 0;
  int32_t address = 0;
};
thread_local Record g_record;
LONG CALLBACK CaptureRecord(EXCEPTION_POINTERS* pointers) {
  g_record.code = static_cast<int32_t>(pointers->ExceptionRecord->ExceptionCode);
  g_record.flags = static_cast<int32_t>(pointers->ExceptionRecord->ExceptionFlags);
  g_record.address = static_cast<int32_t>(
      reinterpret_cast<uintptr_t>(pointers->ExceptionRecord->ExceptionAddress));
  return EXCEPTION_CONTINUE_SEARCH;
}

void SayRecord() {
  Say("record.code", g_record.code);
  Say("record.flags", g_record.flags);
  Say("record.address", g_record.address);
}

void Raise(DWORD code, DWORD flags = 0) { RaiseException(code, flags, 0, nullptr); }

// --- Scenarios ------------------------------------------------------------------------------

// RaiseException of an access violation with the given flags; the event reads everything and
// ends the process through the handler.
int ReportFlags(DWORD flags) {
  AddVectoredExceptionHandler(1, CaptureRecord);
  standin::Object bystander = WithoutHandler();
  standin::Object reporter = Armed();
  g_onEvent = [&](standin::HostObject instance) {
    Say("event.on.reporter", instance == reporter.Get() ? 1 : 0);
    SayReading("event", Read(instance));
    SayReading("bystander", Read(bystander.Get()));
    SayRecord();
    SayHostState();
    return kExecuteHandler;
  };
  Raise(kAccessViolation, flags);
  Say("continued", 1);
  return kExitReachedTheEnd;
}

// The event returns `result`; the observing filter tells what the plugin's filter answered.
int EventResult(int32_t result) {
  SetErrorMode(0);
  standin::Object reporter = Armed();
  ObserveThePluginFilter();
  g_onEvent = [result](standin::HostObject) { return result; };
  Raise(kAccessViolation);
  Say("continued", 1);
  reporter.Reset();
  SayHostState();
  return kExitReachedTheEnd;
}

// A real fault continued by the event comes back at once; the second time it goes to the filter
// that was in place before the instance was armed.
int ContinuedFault() {
  AddVectoredExceptionHandler(1, CaptureRecord);
  SetUnhandledExceptionFilter(PreviousFilter);
  standin::Object reporter = Armed();
  g_onEvent = [&](standin::HostObject instance) {
    SayReading("event", Read(instance));
    SayRecord();
    return kContinueCode;
  };
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
  Say("continued", 1);
  return kExitReachedTheEnd;
}

// An instance constructed without GotException code after an armed one.
int Silenced() {
  standin::Object reporter = Armed();
  standin::Object silent = WithoutHandler();
  ObserveThePluginFilter();
  Raise(0xE0000001);
  Say("continued", 1);
  return kExitReachedTheEnd;
}

// The second instance is armed while the program still holds the armed first one.
int TwoArmed() {
  SetUnhandledExceptionFilter(PreviousFilter);
  standin::Object first = Armed();
  standin::Object second = Armed();
  g_onEvent = [&](standin::HostObject instance) {
    const std::string event = "event." + std::to_string(g_events.load());
    Say(event + ".on.second", instance == second.Get() ? 1 : 0);
    const Reading reading = Read(instance);
    Say(event + ".code", reading.code);
    Say(event + ".name", reading.name);
    return kContinueCode;
  };
  Raise(0xE0000001);
  Raise(0xE0000002);
  host.Call(first, "Close");
  Say("closing.first.put.back.previous", CurrentFilter() == PreviousFilter ? 1 : 0);
  Raise(0xE0000003);
  Say("events", g_events.load());
  first.Reset();
  second.Reset();
  SayHostState();
  return kExitReachedTheEnd;
}

// The event constructs a new armed instance, which drops the reference that kept the reporting
// instance (the program holds none of its own).
int ReplacedDuringTheEvent() {
  SetUnhandledExceptionFilter(PreviousFilter);
  standin::HostObject reporter = Armed().Get();  // from here on only the plugin holds it
  standin::HostObject successor = nullptr;
  g_onEvent = [&](standin::HostObject instance) {
    Say("event.on.reporter", instance == reporter ? 1 : 0);
    successor = Armed().Get();
    Say("during.reporter.refs", host.RefCount(reporter));
    Say("during.reporter.code", Read(reporter).code);
    return kContinueCode;
  };
  Raise(0xE0000001);
  Say("after.reporter.refs", host.RefCount(reporter));
  Say("after.successor.refs", host.RefCount(successor));
  host.Call(successor, "Close");
  Say("closing.successor.put.back.previous", CurrentFilter() == PreviousFilter ? 1 : 0);
  SayHostState();
  return kExitReachedTheEnd;
}

// Two threads raise unhandled exceptions; the second one's arrives while the first one's event
// runs. Two armed instances keep the plugin's filter installed for both.
constexpr DWORD kFirstThreadCode = 0xE0000011;
constexpr DWORD kSecondThreadCode = 0xE0000022;
HANDLE g_firstReporting = nullptr;
HANDLE g_secondRaising = nullptr;

DWORD WINAPI FirstThread(void*) {
  Raise(kFirstThreadCode);
  return 0;
}
DWORD WINAPI SecondThread(void*) {
  WaitForSingleObject(g_firstReporting, 5000);
  SetEvent(g_secondRaising);
  Raise(kSecondThreadCode);
  return 0;
}

int TwoThreads() {
  SetUnhandledExceptionFilter(PreviousFilter);
  g_firstReporting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_secondRaising = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  standin::Object first = Armed();
  standin::Object second = Armed();
  g_onEvent = [&](standin::HostObject instance) {
    const int32_t code = Read(instance).code;
    SetEvent(g_firstReporting);
    WaitForSingleObject(g_secondRaising, 5000);
    Sleep(100);  // time for the second thread to reach the filter
    Say("reported.code.before", code);
    Say("reported.code.after", Read(instance).code);
    return kContinueCode;
  };
  HANDLE threads[] = {CreateThread(nullptr, 0, FirstThread, nullptr, 0, nullptr),
                      CreateThread(nullptr, 0, SecondThread, nullptr, 0, nullptr)};
  Say("threads.ended", WaitForMultipleObjects(2, threads, TRUE, 10000) == WAIT_OBJECT_0 ? 1 : 0);
  for (HANDLE thread : threads) {
    CloseHandle(thread);
  }
  Say("events", g_events.load());
  host.Call(first, "Close");
  first.Reset();
  second.Reset();
  SayHostState();
  return kExitReachedTheEnd;
}

// The event code hands an exception of its own to the system's unhandled-exception filter,
// which calls the plugin's filter again on the same thread while the first report still runs.
int ReentryOnTheSameThread() {
  SetUnhandledExceptionFilter(PreviousFilter);
  standin::Object first = Armed();
  standin::Object second = Armed();  // keeps the filter installed
  g_onEvent = [&](standin::HostObject instance) {
    Say("reported.code.before", Read(instance).code);
    EXCEPTION_RECORD inner = {};
    inner.ExceptionCode = 0xE0000002;
    CONTEXT context = {};
    EXCEPTION_POINTERS pointers = {&inner, &context};
    UnhandledExceptionFilter(&pointers);
    Say("reported.code.after", Read(instance).code);
    return kContinueCode;
  };
  Raise(0xE0000001);
  Say("events", g_events.load());
  host.Call(first, "Close");
  first.Reset();
  second.Reset();
  SayHostState();
  return kExitReachedTheEnd;
}

// While the event runs on this thread, another thread reads the reporting instance. The record
// belongs to this thread's report, so the other thread reads no exception's values.
DWORD WINAPI ReadTheReporter(void* instance) {
  SayReading("other.thread", Read(instance));
  return 0;
}

int ReadFromAnotherThread() {
  SetUnhandledExceptionFilter(PreviousFilter);
  standin::Object reporter = Armed();
  g_onEvent = [](standin::HostObject instance) {
    HANDLE reader = CreateThread(nullptr, 0, ReadTheReporter, instance, 0, nullptr);
    {
      const standin::WaitingWithoutHostLock waiting;
      Say("reader.ended", WaitForSingleObject(reader, 5000) == WAIT_OBJECT_0 ? 1 : 0);
    }
    CloseHandle(reader);
    SayReading("event", Read(instance));
    return kContinueCode;
  };
  Raise(0xE0000001);
  Say("events", g_events.load());
  reporter.Reset();
  SayHostState();
  return kExitReachedTheEnd;
}

// The library is unloaded while an instance is armed (held by the plugin alone), then an
// exception is raised. `covered`: the program installed a filter of its own over the plugin's
// before the unload, which the unload must leave in place.
LONG WINAPI CoveringFilter(EXCEPTION_POINTERS* pointers) {
  Say("covering.code", static_cast<int32_t>(pointers->ExceptionRecord->ExceptionCode));
  return EXCEPTION_CONTINUE_EXECUTION;
}

int UnloadWhileArmed(bool covered) {
  SetUnhandledExceptionFilter(PreviousFilter);
  Armed();
  Say("armed", CurrentFilter() != PreviousFilter ? 1 : 0);
  if (covered) {
    SetUnhandledExceptionFilter(CoveringFilter);
  }
  host.Unload();
  const LPTOP_LEVEL_EXCEPTION_FILTER after = CurrentFilter();
  Say("after.unload", after == PreviousFilter   ? "previous"
                      : after == CoveringFilter ? "covering"
                                                : "other");
  Raise(0xE0000001);
  Say("continued", 1);
  return kExitReachedTheEnd;
}

// Threads raise continuable exceptions, each with codes of its own, while other threads
// construct armed instances for a fixed time. Every exception must be counted once, by the
// event or by the filter that was in place before the first instance, and every event must read
// the record of its own exception.
struct Churn {
  int raisers;
  int constructors;
  bool keepEvery;          // keep every instance alive and never close one
  bool constructInEvents;  // every 8th event constructs an instance and drops it at once
};
constexpr DWORD kChurnMillis = 2000;

std::atomic<bool> g_stop{false};
std::atomic<bool> g_keepEvery{false};
std::atomic<int64_t> g_raised{0};
std::atomic<int64_t> g_passedOn{0};
std::atomic<int64_t> g_constructed{0};
std::atomic<int64_t> g_foreign{0};  // reads of a record that was not the thread's own
std::atomic<bool> g_foreignSaid{false};
thread_local DWORD t_raising = 0;
thread_local int t_events = 0;

void CountForeign(const std::string& who, int32_t code, int32_t address) {
  ++g_foreign;
  if (!g_foreignSaid.exchange(true)) {
    Say("first.foreign", who + " read " + Hex(static_cast<uint32_t>(code)) + " at " +
                             Hex(static_cast<uint32_t>(address)) + " on a thread raising " +
                             Hex(t_raising) + " at " +
                             Hex(static_cast<uint32_t>(g_record.address)));
  }
}

LONG WINAPI CountingPreviousFilter(EXCEPTION_POINTERS* pointers) {
  ++g_passedOn;
  const int32_t code = static_cast<int32_t>(pointers->ExceptionRecord->ExceptionCode);
  if (code != static_cast<int32_t>(t_raising)) {
    CountForeign("the earlier filter", code, 0);
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

DWORD WINAPI RaisingThread(void* index) {
  const DWORD base = 0xE0000000 | static_cast<DWORD>(reinterpret_cast<uintptr_t>(index)) << 16;
  int64_t raised = 0;
  for (DWORD n = 0; !g_stop; ++n) {
    t_raising = base | (n & 0xFFFF);
    Raise(t_raising);
    ++raised;
  }
  g_raised += raised;
  return 0;
}

DWORD WINAPI ConstructingThread(void*) {
  std::vector<standin::Object> kept;
  int64_t constructed = 0;
  for (; !g_stop; ++constructed) {
    standin::Object instance = host.New(kClass);
    if (g_keepEvery) {
      kept.push_back(std::move(instance));
    } else if (constructed % 2 == 0) {
      host.Call(instance, "Close");
    }
  }
  g_constructed += constructed;
  return 0;
}

int RaiseWhileConstructing(const Churn& plan) {
  AddVectoredExceptionHandler(1, CaptureRecord);
  SetUnhandledExceptionFilter(CountingPreviousFilter);
  g_keepEvery = plan.keepEvery;
  g_onEvent = [plan](standin::HostObject instance) {
    const Reading reading = Read(instance);
    if (reading.code != static_cast<int32_t>(t_raising) || reading.code != g_record.code ||
        reading.address != g_record.address || reading.flags != g_record.flags) {
      CountForeign("an event", reading.code, reading.address);
    }
    if (plan.constructInEvents && ++t_events % 8 == 0) {
      host.New(kClass);
    }
    return kContinueCode;
  };
  host.SetEventHandler(kClass, "GotException", GotException);
  host.New(kClass);  // the first current instance, held by the plugin alone

  std::vector<HANDLE> threads;
  for (int i = 0; i < plan.raisers; ++i) {
    threads.push_back(CreateThread(nullptr, 0, RaisingThread,
                                   reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)), 0,
                                   nullptr));
  }
  for (int i = 0; i < plan.constructors; ++i) {
    threads.push_back(CreateThread(nullptr, 0, ConstructingThread, nullptr, 0, nullptr));
  }
  Sleep(kChurnMillis);
  g_stop = true;
  const DWORD waited =
      WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 10000);
  Say("threads.ended", waited == WAIT_OBJECT_0 ? 1 : 0);
  for (HANDLE thread : threads) {
    CloseHandle(thread);
  }
  Say("raised", g_raised.load());
  Say("events", g_events.load());
  Say("passed.on", g_passedOn.load());
  Say("foreign", g_foreign.load());
  Say("constructed", g_constructed.load());
  SayHostState();
  return kExitReachedTheEnd;
}

// "name:argument" → the argument as a number.
bool ArgumentOf(std::string_view scenario, std::string_view prefix, long* argument) {
  if (scenario.substr(0, prefix.size()) != prefix) {
    return false;
  }
  const std::string text(scenario.substr(prefix.size()));
  char* end = nullptr;
  *argument = std::strtol(text.c_str(), &end, 0);
  return !text.empty() && *end == '\0';
}

}  // namespace

int RunScenario(const char* name) {
  std::string error;
  if (!host.Load(standin::PluginPath("libZRKWinException"), &error)) {
    Say("load.error", error);
    return kExitScenarioFailed;
  }
  const std::string_view scenario = name;
  long argument = 0;
  if (ArgumentOf(scenario, "flags:", &argument)) {
    return ReportFlags(static_cast<DWORD>(argument));
  }
  if (ArgumentOf(scenario, "result:", &argument)) {
    return EventResult(static_cast<int32_t>(argument));
  }
  struct Named {
    std::string_view name;
    int (*run)();
  };
  const Named scenarios[] = {
      {"continued_fault", ContinuedFault},
      {"silenced", Silenced},
      {"two_armed", TwoArmed},
      {"replaced_during_the_event", ReplacedDuringTheEvent},
      {"two_threads", TwoThreads},
      {"reentry", ReentryOnTheSameThread},
      {"read_from_another_thread", ReadFromAnotherThread},
      {"unload_while_armed", [] { return UnloadWhileArmed(false); }},
      {"unload_while_covered", [] { return UnloadWhileArmed(true); }},
      {"raise_while_constructing_and_closing",
       [] {
         return RaiseWhileConstructing({4, 3, false, true});
       }},
      {"raise_while_constructing_and_keeping",
       [] {
         return RaiseWhileConstructing({4, 1, true, false});
       }},
  };
  for (const Named& entry : scenarios) {
    if (entry.name == scenario) {
      return entry.run();
    }
  }
  Say("unknown.scenario", std::string(scenario));
  return kExitScenarioFailed;
}

Reading Read(standin::HostObject instance) {
  standin::Host host;
  Reading reading;
  reading.code = host.GetProperty(instance, "ExceptionCode").integer;
  standin::Value name = host.GetProperty(instance, "ExceptionName");
  reading.nameIsNil = name.string.IsNil();
  reading.name = name.string.Bytes();
  reading.nameEncoding = name.string.Encoding();
  reading.flags = host.GetProperty(instance, "ExceptionFlags").integer;
  reading.nonContinuable = host.GetProperty(instance, "ExceptionIsNonContinuable").boolean;
  reading.address = host.GetProperty(instance, "ExceptionAddress").integer;
  return reading;
}

}  // namespace zrk_test
