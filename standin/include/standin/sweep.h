// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Systematic fault injection for one plugin: a scenario that creates, uses and destroys the
// plugin's objects runs once against a sound host, then again under every fault the host
// stand-in can make of the functions that run used: each function failing from its n-th call
// on, failing at its n-th call alone, and missing from the start. Every run must end without a
// crash, with nothing left live, no reference released twice, no byte written outside ClassData
// or any heap block, and with each step giving the sound result or the fallback it has for a
// failure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/gtest.h"
#include "standin/host.h"

namespace standin::sweep {

struct Fault {
  enum class Kind { None, Absent, FailFrom, FailCall };
  Kind kind = Kind::None;
  std::string function;
  int call = 0;

  std::string Describe() const;
  bool On(std::string_view name) const { return kind != Kind::None && function == name; }
  // A lock that does nothing makes the plugin's later release one too many, and the host then
  // frees what others still hold: under such a fault only crashes and stray writes count.
  bool UnbalancesReleases() const;
  // An unlock that does nothing leaves its object alive.
  bool Leaks() const;
  // Without a registration, declarations that name the class mean nothing to the host, and the
  // plugin (which cannot know) still asks for instances of it.
  bool BreaksRegistration() const {
    return kind != Kind::None && function.starts_with("PluginRegister");
  }
};

// What a step gave, as text (strings with their bytes and tag, blocks with their bytes).
struct Outcome {
  std::string text;
  // The same value with its strings untagged: what a failed REALSetStringEncoding leaves.
  std::string untagged;

  bool operator==(const Outcome&) const = default;
};

inline void PrintTo(const Outcome& outcome, std::ostream* out) { *out << outcome.text; }

Outcome Nil();
Outcome Done();
Outcome Integer(int32_t value);
Outcome Boolean(bool value);
Outcome Text(std::string_view bytes, uint32_t encoding);
// A call's result. A string result that is `callersString` itself (one of the call's arguments,
// handed back) reads as "the caller's string".
Outcome Of(const standin::Value& value, standin::HostString callersString = nullptr);
// A short, printable form of bytes (long ones by length, head and a digest).
std::string Printable(std::string_view bytes);

class FaultRun;
using Scenario = std::function<void(FaultRun&)>;

// One run of a scenario under one fault.
class FaultRun {
 public:
  FaultRun(standin::Host& host, Fault fault, std::map<std::string, Outcome>& cleanOutcomes)
      : host_(host), fault_(std::move(fault)), clean_(cleanOutcomes) {}

  standin::Host& host() { return host_; }
  const Fault& fault() const { return fault_; }
  bool IsClean() const { return fault_.kind == Fault::Kind::None; }
  // Whether the fault has made a host function fail (or asked for in vain) so far in this run.
  bool FaultReached();

  // A step of the scenario. The clean run records its outcome; a faulted run must give that
  // same outcome until the fault is first reached, and from then on that outcome or one of
  // `fallbacks` (or the outcome untagged, when the tagging function is the one failing).
  void Step(const std::string& name, const std::function<Outcome()>& act,
            const std::vector<Outcome>& fallbacks = {});

  // A new instance; nil only when a fault kept the class from being registered or created.
  standin::Object New(std::string_view className);

  // Objects the plugin keeps alive by design at the end of the run (e.g. a process-wide
  // current instance), allowed as live when the run ends.
  void KeepsLive(int objects) { keptObjects_ = objects; }
  int KeptObjects() const { return keptObjects_; }

 private:
  standin::Host& host_;
  Fault fault_;
  std::map<std::string, Outcome>& clean_;
  bool reached_ = false;
  int keptObjects_ = 0;
};

// The fixture: `Sweep` drives the whole fault loop for the plugin.
class SweepTest : public standin::PluginTest {
 protected:
  // `declaredSizes`: each class with its un-rounded data size, so that a byte written past the
  // declared fields counts as a write outside ClassData.
  SweepTest(std::string plugin, std::vector<std::pair<std::string, uint32_t>> declaredSizes)
      : PluginTest(std::move(plugin)), declaredSizes_(std::move(declaredSizes)) {}

  void SetUp() override;

  // Loads a fresh copy of the plugin under `fault` (set before REALPluginMain runs).
  void LoadUnder(const Fault& fault);

  // The clean run first; then one run per fault of every host function the clean run asked
  // for. Returns how many runs were made. Stops early after a few failing runs.
  int Sweep(const Scenario& scenario);

 private:
  // The end-of-run checks; false when the run failed.
  bool CheckEnd(FaultRun& run);

  std::vector<std::pair<std::string, uint32_t>> declaredSizes_;
};

// Every method row the plugin registered (a class's or a module's, or a global method: owner
// "") has exactly one case in the plugin's case table, and every case names a registered row; the
// sweeps run every case, so a method added without its case fails here. A case has `owner` and
// `declaration`; a row is named "owner: declaration".
std::string MethodKey(std::string_view owner, std::string_view declaration);
void ExpectACasePerMethodRow(const standin::Host& host, std::vector<std::string> caseKeys);
template <typename Cases>
void ExpectACasePerMethodRow(const standin::Host& host, const Cases& cases) {
  std::vector<std::string> keys;
  for (const auto& c : cases) {
    keys.push_back(MethodKey(c.owner, c.declaration));
  }
  ExpectACasePerMethodRow(host, std::move(keys));
}

// Strings a program may pass: nil, empty, long, with zero bytes inside.
struct HostileString {
  const char* name;
  std::optional<std::string> bytes;  // nothing: the nil string
};
const std::vector<HostileString>& HostileStrings();
standin::Arg ArgOf(const HostileString& s);

// Integers a program may set or pass: 0, -1, the extremes and a made-up handle.
const std::vector<int32_t>& HostileIntegers();

}  // namespace standin::sweep
