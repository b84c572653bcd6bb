// What a plugin's benchmark part (tests/<plugin>/<plugin>_bench.cpp, added with zrk_add_bench)
// works with: rows of three sides timed against each other on the benchmark's lean host, the
// host functions bound as a plugin binds them, the floor plugin's functions of each signature,
// and the part's registration. The program (bench.cpp) loads the floor plugin, then each plugin
// of the build that has a part, and runs the part's rows.
//
// A row's sides, each called with a number of calls to make:
//   plugin  the plugin's registered function, called as the host's compiled code calls it, with
//           what it returns released by the caller;
//   limit   what the call must do (the Windows call, the host calls and buffers it requires,
//           the ClassData it must read and write), plus a call of the same signature into the
//           floor plugin, whose functions do nothing: the least any plugin could cost;
//   direct  the Windows call alone (or the host functions alone where there is none).
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "lean_host.h"

namespace bench {

using lean::Handle;
using Side = std::function<void(int calls)>;

struct Row {
  std::string name;
  Side plugin;
  Side limit;
  Side direct;
  // Why the plugin is over its limit, for a row that is: RESULTS.md gives it beside the figure.
  std::string reading = {};
  // A point of a growth series: the series' name and the point's x.
  std::string series = {};
  double x = 0;
};

// Measures the row in rounds of batches, the side going first moving on every round, prints it
// and writes it to the data file.
void Measure(const Row& row);

// Stops the optimiser from dropping a result.
void Consume(uint64_t value);

// The host functions as a plugin calls them: through addresses bound by name, each tested
// before the call (a host may lack a function: a call then gives zero or does nothing).
template <typename Function>
struct Bound {
  Function address = nullptr;
  template <typename... Args>
  auto operator()(Args... args) const {
    using Result = decltype(address(args...));
    if (address == nullptr) {
      if constexpr (std::is_void_v<Result>) {
        return;
      } else {
        return Result{};
      }
    }
    return address(args...);
  }
};

struct HostFunctions {
  Bound<decltype(&lean::BuildString)> build;
  Bound<decltype(&lean::SetStringEncoding)> setEncoding;
  Bound<decltype(&lean::ConvertString)> convert;
  Bound<decltype(&lean::LockString)> lockString;
  Bound<decltype(&lean::UnlockString)> unlockString;
  Bound<decltype(&lean::LockObject)> lockObject;
  Bound<decltype(&lean::UnlockObject)> unlockObject;
  Bound<decltype(&lean::NewInstance)> newInstance;
  Bound<decltype(&lean::GetEventInstance)> eventInstance;
};
extern HostFunctions gHost;

// The floor plugin's functions, one per signature the parts time, and its class.
struct Floor {
  void(__cdecl* withWindow)(Handle, int32_t);
  void(__cdecl* withProgress)(Handle, int32_t, uint64_t, uint64_t);
  void(__cdecl* withFlags)(Handle, int32_t, int32_t);
  void(__cdecl* withText)(Handle, int32_t, Handle);
  int32_t(__cdecl* intLookup)(Handle, Handle, Handle, int32_t);
  Handle(__cdecl* stringLookup)(Handle, Handle, Handle, Handle);
  Handle(__cdecl* sectionLookup)(Handle, Handle);
  Handle(__cdecl* itemAt)(Handle, int32_t);
  bool(__cdecl* selector)(Handle, int32_t);
  void(__cdecl* nothing)(Handle);
  Handle(__cdecl* global)();
};
extern Floor gFloor;
constexpr char kFloorClass[] = "FloorZRK";

// The function a loaded plugin registered for a method or a global method, by its declaration;
// the program ends with a message when there is none.
uintptr_t MethodAddress(const char* className, const char* declaration);
uintptr_t GlobalAddress(const char* declaration);
template <typename Function>
Function Method(const char* className, const char* declaration) {
  return reinterpret_cast<Function>(MethodAddress(className, declaration));
}
template <typename Function>
Function Global(const char* declaration) {
  return reinterpret_cast<Function>(GlobalAddress(declaration));
}

// Where ClassData lies in an instance, read at every use as a plugin must read it: from the word
// the host wrote into the class's record.
uint8_t* DataAt(Handle object);
template <typename T>
T& FieldOf(Handle object, const char* className, const char* property) {
  return *reinterpret_cast<T*>(lean::DataOf(object) + lean::FieldOffset(className, property));
}

// A string made as MakeString makes one in an 8-bit encoding.
Handle Made(const void* bytes, uint32_t length, uint32_t encoding);
inline Handle Made(const char* text, uint32_t encoding) {
  return Made(text, static_cast<uint32_t>(std::strlen(text)), encoding);
}

// What the plugin's first call hands back, released by the probe.
enum class Gives { Nothing, String, Object };

// The plugin's cheapest method, timed at its first call in a fresh process after the load:
// `className` null for a global method, `words` the arguments as 32-bit words (a UInt64 takes
// two); `note` says what the first call binds or does that the later ones do not.
struct FirstCall {
  const char* className;
  const char* declaration;
  const char* label;
  uint32_t words[5];
  Gives gives;
  const char* note;
};

// A plugin's part: its rows, what its limits hold (a sentence for RESULTS.md), and its first
// call. `dll` is the plugin's DLL name, which zrk_add_bench hands to the part's sources. The
// part of a target that is no plugin (a tool) has the target's name there, no first call
// (`{}`), and its rows run after the plugins'.
struct Part {
  const char* dll;
  void (*rows)();
  const char* limitsHold;
  FirstCall firstCall;
};

// Keeps the part, which must outlive the program's run (a namespace-scope object).
class PartRegistration {
 public:
  explicit PartRegistration(const Part& part);
};

// The parts registered in this program, in link order, and the one of a DLL.
std::vector<const Part*>& Parts();
const Part* FindPart(const std::string& dll);

// Rows a part runs in a process of their own, for rows that need the process set up otherwise
// (a stand-in system library in place of Windows' own): bench/run.sh asks the program for its
// variants (--list-variants) and starts the program's copy in each variant's folder
// (zrk_add_bench VARIANT, where the part's CMake puts what the process needs) with
// `--variant <name>` and the variant's environment, one NAME=value entry a line (Wine reads
// its own variables from the environment it starts with); the copy runs only these rows, with
// the part's DLL loaded.
struct Variant {
  const char* dll;
  const char* name;
  const char* environment;
  void (*rows)();
};

class VariantRegistration {
 public:
  explicit VariantRegistration(const Variant& variant);
};

}  // namespace bench

// In a part's source: ZRK_BENCH_VARIANT(name, environment, rows).
#define ZRK_BENCH_VARIANT(name, environment, rows)                            \
  const bench::Variant kBenchVariant{ZRK_BENCH_DLL, name, environment, rows}; \
  const bench::VariantRegistration kBenchVariantRegistration(kBenchVariant)

// In a part's source: ZRK_BENCH_PART(rows, limitsHold, firstCall).
#define ZRK_BENCH_PART(rows, limitsHold, ...)                                 \
  const bench::Part kBenchPart{ZRK_BENCH_DLL, rows, limitsHold, __VA_ARGS__}; \
  const bench::PartRegistration kBenchPartRegistration(kBenchPart)
