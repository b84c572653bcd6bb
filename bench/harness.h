// Timing of pairs: the same work done through a plugin and done by calling Windows (or the
// host) directly, interleaved in rounds so that both sides see the same machine noise. The side
// that goes first changes from round to round, every side gets the same warm-up, and what a
// batch made is released inside its timed part.
//
// A row whose plugin side calls host functions also gets a host side: the direct side followed
// by the same host calls, made alone. The plugin's own share is then plugin - host, the host
// stand-in's share host - direct.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "standin/host.h"

namespace bench {

// One side of a pair: makes `calls` calls. Whatever the calls leave behind (strings, objects)
// goes into a Sink, which the harness drops at the end of the batch, inside the timed part.
using Side = std::function<void(int calls)>;

// How the host side makes the host calls the plugin side made: what it builds, tags, converts
// and locks. Counts come from the plugin side itself; the values only shape the calls.
struct Replay {
  std::string text = "10.0.0.1";               // the bytes of each string built
  uint32_t encoding = standin::EncodingASCII;  // given to each REALSetStringEncoding
  uint32_t convertTo = standin::EncodingUTF8;
  void* convertFrom = nullptr;  // converted by REALConvertString; nullptr: the last one built
  void* lockString = nullptr;   // given to REALLockString
  void* lockObject = nullptr;   // given to REALLockObject
  std::string className = "TrivialZRK";  // made by PluginNewInstance
};

struct Pair {
  std::string name;
  Side plugin;
  Side direct;
  // With a replay the row gets a host side: the direct side, then `hostExtra` (host work the
  // plugin side starts through the program's side, such as making the instance), then the host
  // calls the plugin side made beyond the direct side's.
  bool replayHost = false;
  Replay replay{};
  Side hostExtra{};
  // The direct side is itself a host call: the host side replays all the plugin side's host
  // calls instead of the direct side and the rest.
  bool directIsHostCall = false;
  bool construction = false;  // also show making and releasing apart
  // A point of a growth series (drawn as a chart): the series' name and the x value.
  std::string series{};
  double x = 0;
};

struct Spread {
  double median = 0;
  double low = 0;  // quartiles
  double high = 0;
};

struct Result {
  std::string name;
  std::string series;
  double x = 0;
  bool hasHost = false;
  bool hostCallsMatch = true;
  Spread plugin;  // ns per call, making and releasing together
  Spread direct;
  Spread host;
  double pluginMakeNs = 0;  // the plugin side's making alone, and its releasing alone
  double pluginDropNs = 0;
  // Medians of the rounds' differences: neighbouring batches share the machine's state, so
  // these hold better than differences of medians when the machine is noisy.
  double addedNs = 0;      // plugin - direct
  double hostShareNs = 0;  // host - direct
  double ownNs = 0;        // plugin - host
  Spread ratio;            // plugin / direct of each round
  double ownRatio = 0;     // plugin / host, medians
  int callsPerBatch = 0;
  bool construction = false;
};

// Handles that a batch made and that the host owner must drop after the batch.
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

// The sink every side writes into; the harness drops it at the end of each batch.
Sink& BatchSink();

// How many plugin calls the plugin sides made so far (each call of a plugin side counts once
// per call, calibration and warm-up included).
int64_t PluginCallsMade();
void CountPluginCalls(int64_t calls);

struct Settings {
  double batchMicroseconds = 2000;  // the plugin side's batch is calibrated to at least this
  int rounds = 51;
  // Batches of a side that keeps what it makes stop here, so that the host's heap works on a
  // bounded set (above about a megabyte of live strings Wine's heap slows the host down).
  int keepingBatchLimit = 256;
};

// Binds the host functions the host sides call. Called once before any phase, so that a phase's
// count of resolver questions holds only its plugin's.
void BindHostFunctions();

Result Measure(const Pair& pair, const Settings& settings);

void PrintHeader();
void PrintResult(const Result& result);

// The run's data file, one line per row (read by bench/report.py); nothing is written without.
void OpenDataFile(const char* path);
// A line of tab-separated fields; the first names its kind.
void WriteData(const std::vector<std::string>& fields);
std::string Field(double value);

Spread SpreadOf(std::vector<double> values);

}  // namespace bench
