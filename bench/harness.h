// Timing of pairs: the same work done through a plugin and done by calling Windows (or the
// host) directly, interleaved in rounds so that both sides see the same machine noise.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/host.h"

namespace bench {

// One side of a pair: makes `calls` calls. Whatever the calls leave behind (strings, objects)
// goes into a Sink, dropped after the batch outside the timed part.
using Side = std::function<void(int calls)>;

struct Pair {
  std::string name;
  Side plugin;
  Side direct;
};

struct Result {
  std::string name;
  double pluginNs = 0;  // median per call
  double directNs = 0;
  // Median of the rounds' differences: neighbouring batches share the machine's state, so this
  // holds better than the difference of the medians when the machine is noisy.
  double addedNs = 0;
  int callsPerBatch = 0;
};

// Handles that a batch made and that the host owner must drop, untimed, after the batch.
class Sink {
 public:
  void Reserve(size_t count);
  void KeepString(void* handle) { strings_.push_back(handle); }
  void KeepObject(void* handle) { objects_.push_back(handle); }
  void KeepObject(standin::Object object) { objects_.push_back(object.Release()); }
  void Drop();
  bool Empty() const { return strings_.empty() && objects_.empty(); }

 private:
  std::vector<void*> strings_;
  std::vector<void*> objects_;
};

// The sink every side writes into; the harness drops it after each batch.
Sink& BatchSink();

// How many plugin calls the plugin sides made so far (each call of a plugin side counts once
// per call, calibration and warm-up included).
int64_t PluginCallsMade();
void CountPluginCalls(int64_t calls);

struct Settings {
  double batchMicroseconds = 2000;  // the plugin side's batch is calibrated to at least this
  int rounds = 81;
  // Batches of a side that keeps what it makes stop here, so that the host's heap works on a
  // bounded set (above about a megabyte of live strings Wine's heap slows the host down).
  int keepingBatchLimit = 256;
};

Result Measure(const Pair& pair, const Settings& settings);

void PrintHeader();
void PrintResult(const Result& result);

// Now, in nanoseconds, from the performance counter.
double NowNs();

}  // namespace bench
