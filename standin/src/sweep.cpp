/*
 * Runs a test scenario once without faults, then again under one fault at a time in the host
 * functions the plugin used, and fails the test when a run gives a result that is not allowed.
 * Sweep loads the plugin anew for each run. The clean run has to come first: it fills the map of
 * step outcomes that later runs are compared with, and its call counts decide which faults are
 * tried. After each run CheckEnd looks for host violations, handles still live and heap damage.
 * Helpers turn results into comparable text, supply awkward inputs and match registered method
 * rows with a table of cases.
 */
#include "standin/sweep.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>

#include "standin/heaps.h"
#include "zrk_common/text.h"

namespace standin::sweep {
namespace {

using zrk_common::Hex;

// Stop a sweep after this many failing runs: one fault usually fails many runs alike.
constexpr int kFailingRunsShown = 5;

// The run in progress, named when a processor exception passes by, so that a crash in the
// output says which fault caused it.
std::string g_currentRun;

// A vectored handler runs before handlers on the stack, so the line also appears for an exception
// that is caught later. Other codes, such as those of C++ exceptions, pass without a line. The
// return value leaves the handling of the exception as it was.
LONG CALLBACK NameTheRun(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  if (code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_ILLEGAL_INSTRUCTION ||
      code == EXCEPTION_STACK_OVERFLOW || code == EXCEPTION_INT_DIVIDE_BY_ZERO) {
    std::fprintf(stderr, "exception 0x%08lX during the run %s\n", code, g_currentRun.c_str());
    std::fflush(stderr);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// The initializer installs the handler when the program starts; the 1 puts it ahead of handlers
// already registered.
const bool kRunsNamed = AddVectoredExceptionHandler(1, NameTheRun) != nullptr;

// Counts the failed assertions of the current test so far. Callers compare two counts to find what
// one run added. It needs a running test, because current_test_info() is null outside one.
int FailureCount() {
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failures = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    failures += result->GetTestPartResult(i).failed() ? 1 : 0;
  }
  return failures;
}

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// Gives a phrase that fits into the failure messages, such as "with REALLockString failing from
// call 2 on".
std::string Fault::Describe() const {
  switch (kind) {
    case Kind::None:
      return "without faults";
    case Kind::Absent:
      return "with " + function + " missing";
    case Kind::FailFrom:
      return "with " + function + " failing from call " + std::to_string(call) + " on";
    case Kind::FailCall:
      return "with " + function + " failing at call " + std::to_string(call) + " only";
  }
  return "?";
}

// When taking a reference fails, the plugin may still give it back later. Step and CheckEnd are
// therefore more lenient under these faults.
bool Fault::UnbalancesReleases() const { return On("REALLockString") || On("REALLockObject"); }

// When giving back a reference fails, handles stay live, so CheckEnd skips the live counts.
bool Fault::Leaks() const { return On("REALUnlockString") || On("REALUnlockObject"); }

// Outcomes are compared as text, so different bytes should give different text. Quotes and
// backslashes are escaped to keep the result unambiguous. Past 48 bytes, the length and a digest
// of all the bytes tell apart strings that start alike.
std::string Printable(std::string_view bytes) {
  constexpr size_t kShown = 48;
  std::string text = "\"";
  for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  text += "\"";
  if (bytes.size() > kShown) {
    uint32_t digest = 2166136261u;  // FNV-1a over all bytes
    for (const char c : bytes) {
      digest = (digest ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    text += "... (" + std::to_string(bytes.size()) + " bytes, digest " + Hex(digest) + ")";
  }
  return text;
}

// An outcome holds the text as observed and the text it would have if its string were untagged.
// The two differ only for a tagged string, in Text.
Outcome Nil() { return {"nil", "nil"}; }
Outcome Done() { return {"done", "done"}; }

Outcome Integer(int32_t value) {
  const std::string text = "integer " + std::to_string(value);
  return {text, text};
}

Outcome Boolean(bool value) {
  const std::string text = value ? "true" : "false";
  return {text, text};
}

Outcome Text(std::string_view bytes, uint32_t encoding) {
  const std::string untagged = "string " + Printable(bytes) + " untagged";
  if (encoding == standin::EncodingUntagged) {
    return {untagged, untagged};
  }
  return {"string " + Printable(bytes) + " tagged " + Hex(encoding), untagged};
}

// Turns a call's result into an outcome. The "no call" prefix is also what Step looks for when
// registration is broken, so the two must change together.
Outcome Of(const standin::Value& value, standin::HostString callersString) {
  if (!value.ok) {
    const std::string text = "no call: " + value.error;
    return {text, text};
  }
  switch (value.type.kind) {
    case standin::TypeKind::None:
      return Done();
    case standin::TypeKind::Integer:
      return Integer(value.integer);
    case standin::TypeKind::Boolean:
      return Boolean(value.boolean);
    case standin::TypeKind::UInt64: {
      const std::string text = "uint64 " + std::to_string(value.uint64);
      return {text, text};
    }
    case standin::TypeKind::String:
      if (!value.string) {
        return Nil();
      }
      // Compares handles, not contents: a new string with the same bytes is a different outcome
      // from getting the caller's own string back.
      if (callersString != nullptr && value.string.Get() == callersString) {
        return {"the caller's string", "the caller's string"};
      }
      return Text(value.string.Bytes(), value.string.Encoding());
    case standin::TypeKind::MemoryBlock: {
      if (!value.block) {
        return Nil();
      }
      const std::string text = "memory block of " + std::to_string(value.block.Size()) + " bytes " +
                               Printable(value.block.Bytes());
      return {text, text};
    }
    case standin::TypeKind::Object: {
      if (!value.object) {
        return Nil();
      }
      const std::string text = "object " + value.object.ClassName();
      return {text, text};
    }
  }
  return {"?", "?"};
}

// Tells whether the fault can have had an effect yet; once true, it stays true. A missing function
// counts as soon as the plugin asks for it, a failing call once the count gets there: with call 3,
// two calls are not enough and the third is.
bool FaultRun::FaultReached() {
  switch (fault_.kind) {
    case Fault::Kind::None:
      break;
    case Fault::Kind::Absent:
      reached_ = reached_ || host_.AskedFor(fault_.function) > 0;
      break;
    case Fault::Kind::FailFrom:
    case Fault::Kind::FailCall:
      reached_ = reached_ || host_.Calls(fault_.function) >= fault_.call;
      break;
  }
  return reached_;
}

// In the clean run this stores the step's outcome under its name. In a fault run the outcome must
// equal the stored one, or be one of the fallbacks once the fault has been reached.
void FaultRun::Step(const std::string& name, const std::function<Outcome()>& act,
                    const std::vector<Outcome>& fallbacks) {
  const Outcome observed = act();
  if (IsClean()) {
    // emplace does not replace an existing entry, so a repeated name is reported and the first
    // outcome is kept.
    if (!clean_.emplace(name, observed).second) {
      ADD_FAILURE() << "the scenario has two steps named " << name;
    }
    return;
  }
  const auto sound = clean_.find(name);
  if (sound == clean_.end()) {
    ADD_FAILURE() << fault_.Describe() << ": step " << name << " was not in the clean run";
    return;
  }
  // After an unbalanced release a handle may be gone early, so any outcome is accepted here. The
  // step has still run, and CheckEnd still examines the run.
  if (fault_.UnbalancesReleases() || observed == sound->second) {
    return;
  }
  const bool untaggedFault = fault_.On("REALSetStringEncoding");
  // Before the fault is reached nothing can excuse a difference, so the fallbacks do not count.
  // The step has already run, so calls made during it are included.
  if (FaultReached()) {
    // Without its registration a class, module or method cannot be called at all.
    if (fault_.BreaksRegistration() && observed.text.starts_with("no call")) {
      return;
    }
    // If setting the encoding fails, the same bytes without a tag are acceptable; different bytes
    // are not.
    if (untaggedFault && observed.text == sound->second.untagged) {
      return;
    }
    for (const Outcome& fallback : fallbacks) {
      if (observed == fallback || (untaggedFault && observed.text == fallback.untagged)) {
        return;
      }
    }
  }
  std::string allowed = sound->second.text;
  for (const Outcome& fallback : fallbacks) {
    allowed += " | " + fallback.text;
  }
  ADD_FAILURE() << fault_.Describe() << ": step " << name << " gave " << observed.text
                << (FaultReached() ? "; allowed: " : " before the fault was reached; sound: ")
                << (FaultReached() ? allowed : sound->second.text);
}

// An instance may be missing without a failure only when class registration itself is the fault.
// The scenario must therefore be ready for an empty object.
standin::Object FaultRun::New(std::string_view className) {
  standin::Object instance = host_.New(className);
  if (!instance && !fault_.On("PluginRegisterClass")) {
    ADD_FAILURE() << fault_.Describe() << ": no new " << className << ": " << host_.LastError();
  }
  return instance;
}

void SweepTest::SetUp() {
  PluginTest::SetUp();
  for (const auto& [className, size] : declaredSizes_) {
    host.ExpectDataSize(className, size);
  }
}

// The fault is set in the callback given to Reload, so that it also covers the calls the plugin
// makes while registering. The declared sizes are stated again after each reload.
void SweepTest::LoadUnder(const Fault& fault) {
  Reload([&](standin::Host& h) {
    switch (fault.kind) {
      case Fault::Kind::None:
        break;
      case Fault::Kind::Absent:
        h.MakeAbsent(fault.function);
        break;
      case Fault::Kind::FailFrom:
        h.FailFrom(fault.function, fault.call);
        break;
      case Fault::Kind::FailCall:
        h.FailCall(fault.function, fault.call);
        break;
    }
  });
  for (const auto& [className, size] : declaredSizes_) {
    host.ExpectDataSize(className, size);
  }
}

// Judges the state a run leaves behind and returns true if this check added no failure. Failures
// from the scenario itself are not part of the answer.
bool SweepTest::CheckEnd(FaultRun& run) {
  const int failuresBefore = FailureCount();
  const Fault& fault = run.fault();
  const std::string when = fault.Describe();
  // Comes before the violations are read, so that anything it records is in the list.
  host.CheckGuards();
  for (const std::string& violation : host.Violations()) {
    // Matches on the wording of the host's messages, such as "was already gone" from ReleaseOwned.
    // Rewording them there would make these expected violations count as failures.
    if (fault.UnbalancesReleases() &&
        (Contains(violation, "released") || Contains(violation, "already gone"))) {
      continue;
    }
    if (fault.BreaksRegistration() && Contains(violation, "nobody registered")) {
      continue;
    }
    ADD_FAILURE() << when << ": host violation: " << violation;
  }
  if (!fault.Leaks()) {
    using standin::HandleKind;
    EXPECT_EQ(host.LiveStrings(), 0)
        << when << ": strings still live" << LiveList(host, HandleKind::String);
    EXPECT_EQ(host.LiveMemoryBlocks(), 0)
        << when << ": memory blocks still live" << LiveList(host, HandleKind::MemoryBlock);
    const std::string objects = LiveList(host, HandleKind::Object);
    // One release too many can end an object early, so fewer objects than the scenario kept are
    // accepted, but not more.
    if (fault.UnbalancesReleases()) {
      EXPECT_LE(host.LiveObjects(), run.KeptObjects()) << when << ": objects still live" << objects;
    } else {
      EXPECT_EQ(host.LiveObjects(), run.KeptObjects()) << when << ": objects still live" << objects;
    }
  }
  // Heap damage does not go away with the next load, so it is reported once per process, under the
  // first run that finds it.
  static bool heapDamageReported = false;
  if (!heapDamageReported) {
    const std::string damaged = standin::DamagedHeaps();
    if (!damaged.empty()) {
      heapDamageReported = true;
      ADD_FAILURE() << when << ": damaged heap " << damaged;
    }
  }
  return FailureCount() == failuresBefore;
}

int SweepTest::Sweep(const Scenario& scenario) {
  std::map<std::string, Outcome> cleanOutcomes;
  int runs = 0;
  int failingRuns = 0;
  // The run is named before loading, so a crash during the load is also attributed to its fault.
  const auto runUnder = [&](const Fault& fault) {
    g_currentRun = fault.Describe();
    LoadUnder(fault);
    FaultRun run(host, fault, cleanOutcomes);
    const int failuresBefore = FailureCount();
    scenario(run);
    // CheckEnd stands on the left so that it runs even when the scenario has already failed. The
    // count on the right then covers the scenario's own failures as well.
    const bool passed = CheckEnd(run) && FailureCount() == failuresBefore;
    ++runs;
    failingRuns += passed ? 0 : 1;
    return passed;
  };

  // Without a sound clean run there is nothing to compare with, so no faults are tried.
  if (!runUnder(Fault{})) {
    ADD_FAILURE() << "the scenario fails without faults; no faults tried";
    LoadUnder(Fault{});
    return runs;
  }
  // Every host function the plugin asked for, with the number of calls the clean run made.
  std::vector<std::pair<std::string, int>> used;
  // Must be read before the next load, while the host still holds the counts of the clean run.
  for (const std::string& name : standin::Host::OfferedNames()) {
    if (host.AskedFor(name) > 0) {
      used.emplace_back(name, host.Calls(name));
    }
  }
  std::vector<Fault> faults;
  // A function called three times gets six faults: missing, failing from call 1, 2 or 3 on, and
  // failing at call 1 or 2 only. One that was asked for but not called gets only the first.
  for (const auto& [name, calls] : used) {
    faults.push_back({Fault::Kind::Absent, name, 0});
    for (int n = 1; n <= calls; ++n) {
      faults.push_back({Fault::Kind::FailFrom, name, n});
    }
    // Failing at the last call alone is failing from it on.
    for (int n = 1; n < calls; ++n) {
      faults.push_back({Fault::Kind::FailCall, name, n});
    }
  }
  for (const Fault& fault : faults) {
    // The limit is looked at only after a failing run, so passing runs do not end the sweep.
    if (!runUnder(fault) && failingRuns >= kFailingRunsShown) {
      ADD_FAILURE() << "stopped after " << failingRuns << " failing runs";
      break;
    }
  }
  // Clears the name so that a later exception is not blamed on the last fault; the load after it
  // leaves the plugin without faults for whatever follows in the test.
  g_currentRun.clear();
  LoadUnder(Fault{});
  std::printf("%d runs over %zu faults of %zu host functions\n", runs, faults.size(), used.size());
  return runs;
}

// Global methods have an empty owner, so their keys start with the colon. Keys in the case table
// must have exactly this form.
std::string MethodKey(std::string_view owner, std::string_view declaration) {
  return std::string(owner) + ": " + std::string(declaration);
}

// Compares the two lists in both directions, duplicates included: two equal rows with one case
// leave one row uncovered. The keys are taken by value because they are sorted here, as
// set_difference requires.
void ExpectACasePerMethodRow(const standin::Host& host, std::vector<std::string> caseKeys) {
  std::vector<std::string> rows;
  for (const standin::ClassInfo& info : host.Classes()) {
    for (const standin::MethodInfo& row : info.methods) {
      rows.push_back(MethodKey(info.name, row.declarationText));
    }
  }
  for (const standin::ModuleInfo& module : host.Modules()) {
    for (const standin::MethodInfo& row : module.methods) {
      rows.push_back(MethodKey(module.name, row.declarationText));
    }
  }
  for (const standin::MethodInfo& row : host.GlobalMethods()) {
    rows.push_back(MethodKey("", row.declarationText));
  }
  // Two empty lists would match, so a plugin that registered nothing has to be caught separately.
  EXPECT_FALSE(rows.empty()) << "the plugin registered no method rows";
  std::sort(rows.begin(), rows.end());
  std::sort(caseKeys.begin(), caseKeys.end());
  std::vector<std::string> uncovered;
  std::set_difference(rows.begin(), rows.end(), caseKeys.begin(), caseKeys.end(),
                      std::back_inserter(uncovered));
  for (const std::string& row : uncovered) {
    ADD_FAILURE() << "registered method row without a case in the plugin's case table: " << row;
  }
  std::vector<std::string> stray;
  std::set_difference(caseKeys.begin(), caseKeys.end(), rows.begin(), rows.end(),
                      std::back_inserter(stray));
  for (const std::string& c : stray) {
    ADD_FAILURE() << "case without a registered method row (or one row too few): " << c;
  }
}

const std::vector<HostileString>& HostileStrings() {
  // The lengths of 4 are needed for the zero bytes: without one, the text would stop at the first
  // zero and hold only "a".
  static const std::vector<HostileString> strings = {
      {"nil", std::nullopt},
      {"empty", std::string()},
      {"zero bytes inside", std::string("a\0b\0", 4)},
      {"high bytes", std::string("\xFF\xFE\x80\x01", 4)},
      {"100000 bytes", std::string(100000, 'x')},
  };
  return strings;
}

// An entry without bytes becomes a nil string, which is kept apart from the empty string.
standin::Arg ArgOf(const HostileString& s) {
  return s.bytes ? standin::Arg::Text(*s.bytes, standin::EncodingWindowsLatin1)
                 : standin::Arg::NilString();
}

// The smallest int32_t has no positive counterpart, so it also exercises code that negates its
// input.
const std::vector<int32_t>& HostileIntegers() {
  static const std::vector<int32_t> values = {
      0,          -1, 1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
      0x0BADF00D,  // an address where nothing lies
  };
  return values;
}

}  // namespace standin::sweep
