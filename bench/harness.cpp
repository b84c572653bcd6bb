// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "harness.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {
namespace {

int64_t g_pluginCalls = 0;
std::FILE* g_data = nullptr;

using BuildString = void*(__cdecl*)(const void*, int32_t);
using SetStringEncoding = void(__cdecl*)(void*, uint32_t);
using ConvertString = void*(__cdecl*)(void*, uint32_t);
using Handle = void(__cdecl*)(void*);
using NewInstance = void*(__cdecl*)(const char*);

struct HostFunctions {
  BuildString build = nullptr;
  SetStringEncoding setEncoding = nullptr;
  ConvertString convert = nullptr;
  Handle lockString = nullptr;
  Handle unlockString = nullptr;
  Handle lockObject = nullptr;
  Handle unlockObject = nullptr;
  NewInstance newInstance = nullptr;
};
HostFunctions g_host;

// The host functions a host side can replay; a plugin side calling any other leaves the row
// without a host side.
const char* const kReplayable[] = {"REALBuildString",  "REALSetStringEncoding", "REALConvertString",
                                   "REALLockString",   "REALUnlockString",      "REALLockObject",
                                   "REALUnlockObject", "PluginNewInstance"};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct BatchTime {
  double makeNs;  // per call
  double dropNs;
  double Total() const { return makeNs + dropNs; }
};

// One batch: the calls, then the release of what they left in the sink, each timed.
BatchTime TimeBatch(const Side& side, int calls) {
  const double start = NowNs();
  side(calls);
  const double made = NowNs();
  BatchSink().Drop();
  const double dropped = NowNs();
  return {(made - start) / calls, (dropped - made) / calls};
}

using Counts = std::map<std::string, int>;

Counts CallCounts() {
  standin::Host host;
  Counts counts;
  for (const std::string& name : standin::Host::OfferedNames()) {
    counts[name] = host.Calls(name);
  }
  return counts;
}

// Host calls per call of `side`, over `calls` calls (the sink released inside).
Counts CallsPerCall(const Side& side, int calls) {
  const Counts before = CallCounts();
  side(calls);
  BatchSink().Drop();
  Counts per;
  for (const auto& [name, count] : CallCounts()) {
    const int made = count - before.at(name);
    if (made != 0) {
      per[name] = made / calls;
      if (made % calls != 0) {
        per[name] = -1;  // not the same at every call: cannot be replayed
      }
    }
  }
  return per;
}

int CountOf(const Counts& counts, const char* name) {
  const auto found = counts.find(name);
  return found == counts.end() ? 0 : found->second;
}

// The host calls of one plugin call beyond the direct side's, by function.
struct HostCalls {
  int build = 0, setEncoding = 0, convert = 0, lockString = 0, unlockString = 0;
  int newInstance = 0, lockObject = 0, unlockObject = 0;
};

HostCalls HostCallsOf(const Counts& extra) {
  return {CountOf(extra, "REALBuildString"),   CountOf(extra, "REALSetStringEncoding"),
          CountOf(extra, "REALConvertString"), CountOf(extra, "REALLockString"),
          CountOf(extra, "REALUnlockString"),  CountOf(extra, "PluginNewInstance"),
          CountOf(extra, "REALLockObject"),    CountOf(extra, "REALUnlockObject")};
}

// Makes those host calls, shaped by `replay`, and leaves what the plugin side would hand back
// in the sink.
void ReplayHostCalls(const HostCalls& calls, const Replay& replay) {
  static std::vector<void*> made;
  static std::vector<void*> objects;
  made.clear();
  objects.clear();
  for (int i = 0; i < calls.build; ++i) {
    made.push_back(g_host.build(replay.text.data(), static_cast<int32_t>(replay.text.size())));
  }
  const int built = static_cast<int>(made.size());
  for (int i = 0; i < calls.setEncoding; ++i) {
    g_host.setEncoding(built > 0 ? made[i % built] : replay.lockString, replay.encoding);
  }
  for (int i = 0; i < calls.convert; ++i) {
    void* from = replay.convertFrom != nullptr ? replay.convertFrom : made.back();
    made.push_back(g_host.convert(from, replay.convertTo));
  }
  const int madeCount = static_cast<int>(made.size());
  for (int i = 0; i < calls.lockString; ++i) {
    g_host.lockString(replay.lockString);
  }
  for (int i = 0; i < calls.newInstance; ++i) {
    objects.push_back(g_host.newInstance(replay.className.c_str()));
  }
  const int objectCount = static_cast<int>(objects.size());
  for (int i = 0; i < calls.lockObject; ++i) {
    g_host.lockObject(replay.lockObject);
  }
  // Releases: what was made first, then the locked ones; what is left goes back to the caller.
  const int strings = madeCount + calls.lockString;
  const int releasedStrings = calls.unlockString < strings ? calls.unlockString : strings;
  for (int i = 0; i < strings; ++i) {
    void* handle = i < madeCount ? made[i] : replay.lockString;
    if (i < releasedStrings) {
      g_host.unlockString(handle);
    } else {
      BatchSink().KeepString(handle);
    }
  }
  const int objectsHeld = objectCount + calls.lockObject;
  const int releasedObjects = calls.unlockObject < objectsHeld ? calls.unlockObject : objectsHeld;
  for (int i = 0; i < objectsHeld; ++i) {
    void* handle = i < objectCount ? objects[i] : replay.lockObject;
    if (i < releasedObjects) {
      g_host.unlockObject(handle);
    } else {
      BatchSink().KeepObject(handle);
    }
  }
}

// The host side of a pair, when the plugin side's host calls can all be replayed; prints why
// not otherwise.
Side HostSide(const Pair& pair, bool* replayable) {
  const Counts plugin = CallsPerCall(pair.plugin, 4);
  const Counts directCalls = pair.directIsHostCall ? Counts{} : CallsPerCall(pair.direct, 4);
  Counts extra;
  *replayable = true;
  for (const auto& [name, count] : plugin) {
    const int more = count - CountOf(directCalls, name.c_str());
    if (more == 0) {
      continue;
    }
    extra[name] = more;
    const bool known =
        std::find(std::begin(kReplayable), std::end(kReplayable), name) != std::end(kReplayable);
    if (!known || count < 0 || more < 0) {
      std::printf("  (no host side: %s %d per call)\n", name.c_str(), count);
      *replayable = false;
    }
  }
  if (extra.empty()) {
    *replayable = false;
  }
  Side direct = pair.directIsHostCall ? Side([](int) {}) : pair.direct;
  const HostCalls hostCalls = HostCallsOf(extra);
  return [direct, hostExtra = pair.hostExtra, replay = pair.replay, hostCalls](int calls) {
    direct(calls);
    if (hostExtra) {
      hostExtra(calls);
    }
    for (int i = 0; i < calls; ++i) {
      ReplayHostCalls(hostCalls, replay);
    }
  };
}

}  // namespace

void BindHostFunctions() {
  g_host.build = reinterpret_cast<BuildString>(standin::Resolve("REALBuildString"));
  g_host.setEncoding =
      reinterpret_cast<SetStringEncoding>(standin::Resolve("REALSetStringEncoding"));
  g_host.convert = reinterpret_cast<ConvertString>(standin::Resolve("REALConvertString"));
  g_host.lockString = reinterpret_cast<Handle>(standin::Resolve("REALLockString"));
  g_host.unlockString = reinterpret_cast<Handle>(standin::Resolve("REALUnlockString"));
  g_host.lockObject = reinterpret_cast<Handle>(standin::Resolve("REALLockObject"));
  g_host.unlockObject = reinterpret_cast<Handle>(standin::Resolve("REALUnlockObject"));
  g_host.newInstance = reinterpret_cast<NewInstance>(standin::Resolve("PluginNewInstance"));
}

void Sink::Reserve(size_t count) {
  strings_.reserve(count);
  objects_.reserve(count);
}

void Sink::Drop() {
  for (void* handle : strings_) {
    standin::String::Adopt(handle);
  }
  for (void* handle : objects_) {
    standin::Object::Adopt(handle);
  }
  strings_.clear();
  objects_.clear();
}

Sink& BatchSink() {
  static Sink sink;
  return sink;
}

namespace {
volatile uint64_t g_consumed = 0;
}  // namespace

void Consume(uint64_t value) { g_consumed = g_consumed + value; }

int64_t PluginCallsMade() { return g_pluginCalls; }
void CountPluginCalls(int64_t calls) { g_pluginCalls += calls; }

Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return {Median(values), values[n / 4], values[(3 * n) / 4]};
}

Result Measure(const Pair& pair, const Settings& settings) {
  Result result;
  result.name = pair.name;
  result.series = pair.series;
  result.x = pair.x;
  result.construction = pair.construction;

  // Sides in a fixed slot order: plugin, direct, then the host side if there is one.
  std::vector<Side> sides = {pair.plugin, pair.direct};
  // The first calls bind what binds lazily, on every side.
  pair.plugin(1);
  pair.direct(1);
  CountPluginCalls(1);
  BatchSink().Drop();
  if (pair.replayHost) {
    bool replayable = false;
    Side host = HostSide(pair, &replayable);
    CountPluginCalls(4);
    if (replayable) {
      host(1);
      BatchSink().Drop();
      // The host side must make the plugin side's host calls, no more, no fewer.
      const Counts plugin = CallsPerCall(pair.plugin, 4);
      const Counts replayed = CallsPerCall(host, 4);
      CountPluginCalls(4);
      if (plugin != replayed) {
        result.hostCallsMatch = false;
        for (const auto& [name, count] : plugin) {
          if (CountOf(replayed, name.c_str()) != count) {
            std::printf("  (host side calls %s %d times, the plugin side %d)\n", name.c_str(),
                        CountOf(replayed, name.c_str()), count);
          }
        }
      }
      sides.push_back(std::move(host));
      result.hasHost = true;
    }
  }
  const size_t k = sides.size();

  // The batch size: doubled until the plugin side's batch takes long enough for the clock. Every
  // side runs at every step, so that all get the same warm-up.
  bool keeps = false;
  for (const Side& side : sides) {
    side(1);
    keeps = keeps || !BatchSink().Empty();
    BatchSink().Drop();
  }
  CountPluginCalls(1);
  const int limit = keeps ? settings.keepingBatchLimit : 1 << 20;
  int calls = 1;
  BatchSink().Reserve(static_cast<size_t>(limit < 4096 ? limit : 4096) * 64);
  while (true) {
    double pluginBatchNs = 0;
    for (size_t s = 0; s < k; ++s) {
      const BatchTime t = TimeBatch(sides[s], calls);
      if (s == 0) {
        pluginBatchNs = t.Total() * calls;
      }
    }
    CountPluginCalls(calls);
    if (calls >= limit || pluginBatchNs >= settings.batchMicroseconds * 1000) {
      break;
    }
    calls *= 2;
  }
  // One more round at the final size for every side, not counted.
  for (size_t s = 0; s < k; ++s) {
    TimeBatch(sides[s], calls);
  }
  CountPluginCalls(calls);

  std::vector<std::vector<double>> total(k);
  std::vector<double> pluginMake;
  std::vector<double> pluginDrop;
  std::vector<double> added;
  std::vector<double> hostShare;
  std::vector<double> own;
  std::vector<double> ratios;
  for (int round = 0; round < settings.rounds; ++round) {
    // The side going first moves on by one slot every round.
    for (size_t i = 0; i < k; ++i) {
      const size_t s = (static_cast<size_t>(round) + i) % k;
      const BatchTime t = TimeBatch(sides[s], calls);
      total[s].push_back(t.Total());
      if (s == 0) {
        pluginMake.push_back(t.makeNs);
        pluginDrop.push_back(t.dropNs);
      }
    }
    CountPluginCalls(calls);
    added.push_back(total[0].back() - total[1].back());
    ratios.push_back(total[0].back() / total[1].back());
    if (k == 3) {
      hostShare.push_back(total[2].back() - total[1].back());
      own.push_back(total[0].back() - total[2].back());
    }
  }
  result.plugin = SpreadOf(total[0]);
  result.direct = SpreadOf(total[1]);
  result.pluginMakeNs = Median(pluginMake);
  result.pluginDropNs = Median(pluginDrop);
  result.addedNs = Median(added);
  result.ratio = SpreadOf(ratios);
  result.callsPerBatch = calls;
  if (k == 3) {
    result.host = SpreadOf(total[2]);
    result.hostShareNs = Median(hostShare);
    result.ownNs = Median(own);
    result.ownRatio = result.plugin.median / result.host.median;
  } else {
    result.ownNs = result.addedNs;
    result.ownRatio = result.plugin.median / result.direct.median;
  }
  return result;
}

void PrintHeader() {
  std::printf("%-50s %12s %12s %12s %11s %11s %11s %18s %6s %7s\n", "pair", "plugin ns",
              "direct ns", "host ns", "added ns", "host share", "own share", "ratio [quartiles]",
              "own", "batch");
}

void PrintResult(const Result& r) {
  char host[32] = "-";
  char hostShare[32] = "-";
  if (r.hasHost) {
    std::snprintf(host, sizeof host, "%.1f", r.host.median);
    std::snprintf(hostShare, sizeof hostShare, "%.1f", r.hostShareNs);
  }
  char ratio[40];
  std::snprintf(ratio, sizeof ratio, "%.2f [%.2f-%.2f]", r.ratio.median, r.ratio.low, r.ratio.high);
  std::printf("%-50s %12.1f %12.1f %12s %11.1f %11s %11.1f %18s %6.2f %7d%s\n", r.name.c_str(),
              r.plugin.median, r.direct.median, host, r.addedNs, hostShare, r.ownNs, ratio,
              r.ownRatio, r.callsPerBatch, r.hostCallsMatch ? "" : "  <-- host calls differ");
  if (r.construction) {
    std::printf("  %-48s making %.1f ns, releasing %.1f ns\n", "plugin side:", r.pluginMakeNs,
                r.pluginDropNs);
  }
  std::fflush(stdout);
  WriteData({"row", r.name, r.series, Field(r.x), Field(r.plugin.median), Field(r.direct.median),
             r.hasHost ? Field(r.host.median) : "nan", Field(r.addedNs),
             r.hasHost ? Field(r.hostShareNs) : "nan", Field(r.ownNs), Field(r.ratio.median),
             Field(r.ratio.low), Field(r.ratio.high), Field(r.ownRatio), Field(r.callsPerBatch),
             r.construction ? Field(r.pluginMakeNs) : "nan",
             r.construction ? Field(r.pluginDropNs) : "nan"});
}

void OpenDataFile(const char* path) { g_data = std::fopen(path, "w"); }

void WriteData(const std::vector<std::string>& fields) {
  if (g_data == nullptr) {
    return;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    std::fprintf(g_data, "%s%s", i == 0 ? "" : "\t", fields[i].c_str());
  }
  std::fprintf(g_data, "\n");
  std::fflush(g_data);
}

std::string Field(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

}  // namespace bench
