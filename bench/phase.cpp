// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "phase.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

// Measures one plugin's phase as differences between counter readings. Constructing a Phase
// records the plugin-call total and, per host name, the look-ups and calls so far; Finish reads
// them again and reports what was added. In between, a plugin is loaded if needed, pairs are run
// and TopUp raises the call count. PrintLookups then judges the collected reports. The functions
// make their own short-lived Host objects, so the code relies on these sharing counters and loaded
// plugins.
std::map<std::string, int> Snapshot(bool asked) {
  standin::Host host;
  std::map<std::string, int> counts;
  for (const std::string& name : standin::Host::OfferedNames()) {
    counts[name] = asked ? host.AskedFor(name) : host.Calls(name);
  }
  return counts;
}

std::string PluginPath(std::string_view dllName) {
  const char* dist = std::getenv("ZRK_DIST");
  // Without ZRK_DIST the DLL is sought in the current directory, which need not be the program's
  // folder.
  std::string path = dist != nullptr ? dist : ".";
  path += "/";
  path += dllName;
  path += ".dll";
  return path;
}

}  // namespace

// Look-ups made while a DLL loads count towards the phase, so addresses the benchmark resolves for
// itself must be fetched before construction.
Phase::Phase(std::string name)
    : name_(std::move(name)),
      pluginCallsAtStart_(PluginCallsMade()),
      askedAtStart_(Snapshot(true)),
      callsAtStart_(Snapshot(false)) {
  std::printf("\n[%s]\n", name_.c_str());
  std::fflush(stdout);
}

bool Phase::Load(std::string_view dllName) {
  standin::Host host;
  std::string error;
  if (!host.Load(PluginPath(dllName), &error)) {
    std::printf("  %s not loaded: %s\n", std::string(dllName).c_str(), error.c_str());
    return false;
  }
  return true;
}

void Phase::Run(const Pair& pair, const Settings& settings) {
  PrintResult(Measure(pair, settings));
}

void Phase::TopUp(const Side& side) {
  constexpr int kBatch = 10000;
  // Only whole batches run, so the total may overshoot: from 985,000 calls, two batches give
  // 1,005,000.
  while (PluginCallsMade() - pluginCallsAtStart_ < kMillion) {
    side(kBatch);
    // Releasing after each batch keeps the held results from piling up over the whole top-up.
    BatchSink().Drop();
    CountPluginCalls(kBatch);
  }
}

PhaseReport Phase::Finish() {
  PhaseReport report{name_, true, {}, PluginCallsMade() - pluginCallsAtStart_, {}};
  const std::map<std::string, int> asked = Snapshot(true);
  const std::map<std::string, int> calls = Snapshot(false);
  for (const auto& [name, count] : asked) {
    const int lookups = count - askedAtStart_[name];
    const int made = calls.at(name) - callsAtStart_[name];
    // Names neither looked up nor called during the phase are left out of the report.
    if (lookups != 0 || made != 0) {
      report.names.push_back({name, lookups, made});
    }
  }
  return report;
}

PhaseReport Phase::Skip(std::string why) {
  PhaseReport report{name_, false, std::move(why), 0, {}};
  std::printf("  skipped: %s\n", report.skipped.c_str());
  return report;
}

std::string OwnFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder = path;
  // With no separator, npos + 1 wraps to 0 and the folder is empty, leaving a relative file name.
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

bool LoadTrivialPlugin() {
  // Beside the program, or one folder up for the programs run beside a stand-in library.
  standin::Host host;
  return host.Load(OwnFolder() + "zrk_trivial_plugin.dll") ||
         host.Load(OwnFolder() + "..\\zrk_trivial_plugin.dll");
}

uintptr_t MethodAddress(std::string_view className, std::string_view declaration) {
  standin::Host host;
  if (const standin::ClassInfo* info = host.FindClass(className)) {
    for (const standin::MethodInfo& method : info->methods) {
      // The match is exact, including spaces and letter case.
      if (method.declarationText == declaration) {
        return method.function;
      }
    }
  }
  std::printf("%s has no method \"%s\"\n", std::string(className).c_str(),
              std::string(declaration).c_str());
  // Ending here keeps callers from calling through a null address.
  std::exit(2);
}

bool PrintLookups(const std::vector<PhaseReport>& reports) {
  bool allOnce = true;
  std::printf(
      "\nResolver look-ups per host name (each plugin binds its own names; a name it found "
      "must have been asked for once):\n");
  for (const PhaseReport& report : reports) {
    if (!report.ran) {
      std::printf("  %s: not run (%s)\n", report.name.c_str(), report.skipped.c_str());
      // A skipped phase leaves the result unchanged.
      continue;
    }
    std::printf("  %s, after %lld plugin calls:\n", report.name.c_str(),
                static_cast<long long>(report.pluginCalls));
    for (const NameCount& entry : report.names) {
      // Zero look-ups: only the benchmark's direct side called it, through its own address.
      const bool once = entry.lookups <= 1;
      allOnce = allOnce && once;
      std::printf("    %-24s look-ups %d   calls %10d%s\n", entry.name.c_str(), entry.lookups,
                  entry.calls,
                  once ? (entry.lookups == 0 ? "   (direct side only)" : "")
                       : "   <-- more than one look-up");
    }
    if (report.pluginCalls < kMillion) {
      allOnce = false;
      std::printf("    fewer than a million plugin calls\n");
    }
  }
  standin::Host host;
  // These names are printed only; they don't affect the returned value.
  for (const std::string& name : host.UnofferedNamesAsked()) {
    std::printf("  asked for a name the host does not offer: %s\n", name.c_str());
  }
  return allOnce;
}

}  // namespace bench
