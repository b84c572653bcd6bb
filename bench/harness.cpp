#include "harness.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace bench {
namespace {

int64_t g_pluginCalls = 0;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Nanoseconds per call of one batch; the sink is dropped after the clock stopped. `kept` tells
// whether the batch left anything in the sink.
double TimeBatch(const Side& side, int calls, bool* kept = nullptr) {
  const double start = NowNs();
  side(calls);
  const double elapsed = NowNs() - start;
  if (kept != nullptr) {
    *kept = !BatchSink().Empty();
  }
  BatchSink().Drop();
  return elapsed / calls;
}

}  // namespace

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

int64_t PluginCallsMade() { return g_pluginCalls; }
void CountPluginCalls(int64_t calls) { g_pluginCalls += calls; }

double NowNs() {
  static const double nsPerTick = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1e9 / static_cast<double>(frequency.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * nsPerTick;
}

Result Measure(const Pair& pair, const Settings& settings) {
  // Warm-up: binds what binds lazily on both sides, fills caches.
  bool pluginKeeps = false;
  bool directKeeps = false;
  TimeBatch(pair.plugin, 1, &pluginKeeps);
  TimeBatch(pair.direct, 1, &directKeeps);
  CountPluginCalls(1);
  const int limit = pluginKeeps || directKeeps ? settings.keepingBatchLimit : 1 << 20;

  // The batch size: doubled until the plugin side's batch takes long enough for the clock.
  int calls = 1;
  while (calls < limit) {
    const double perCall = TimeBatch(pair.plugin, calls);
    CountPluginCalls(calls);
    if (perCall * calls >= settings.batchMicroseconds * 1000) {
      break;
    }
    calls *= 2;
  }
  BatchSink().Reserve(static_cast<size_t>(calls));

  std::vector<double> pluginNs;
  std::vector<double> directNs;
  std::vector<double> addedNs;
  for (int round = 0; round < settings.rounds; ++round) {
    pluginNs.push_back(TimeBatch(pair.plugin, calls));
    CountPluginCalls(calls);
    directNs.push_back(TimeBatch(pair.direct, calls));
    addedNs.push_back(pluginNs.back() - directNs.back());
  }
  return {pair.name, Median(pluginNs), Median(directNs), Median(addedNs), calls};
}

void PrintHeader() {
  std::printf("%-56s %14s %14s %12s %7s %7s\n", "pair", "plugin ns/call", "direct ns/call",
              "added ns", "ratio", "batch");
}

void PrintResult(const Result& result) {
  std::printf("%-56s %14.1f %14.1f %12.1f %7.2f %7d\n", result.name.c_str(), result.pluginNs,
              result.directNs, result.addedNs, result.pluginNs / result.directNs,
              result.callsPerBatch);
  std::fflush(stdout);
}

}  // namespace bench
