// Loads one plugin DLL into the benchmark's lean host and runs its registration, in a process of
// its own that has loaded nothing the plugin might import. Prints the microseconds from just before
// LoadLibrary to just after REALPluginMain; with "call", then the nanoseconds of the first call
// of the plugin's cheapest method and the median of the 100 calls after it, each timed alone
// (what binds lazily, in the plugin or in Windows, binds at the first). Prints nothing when the
// load failed. The calls are timed with the time-stamp counter, calibrated against the
// performance counter (whose 100 ns steps under Wine are too coarse for them). The method is
// named on the command line (the plugin's benchmark part names it): its class, or - for a
// global method; what it hands back (n nothing, s a string, o an object); its arguments as five
// 32-bit words (a UInt64 takes two); its declaration.
//   zrk_load_probe <dll path> [call <class|-> <n|s|o> <w1> ... <w5> <declaration>]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "lean_host.h"

namespace {

using bench::NowNs;

// The host calls any plugin function with 16 words: the instance first, then the arguments.
using AnyFunction = uint64_t(__cdecl*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                       uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                       uint32_t, uint32_t, uint32_t, uint32_t);

enum class Gives { Nothing, String, Object };

struct CheapestCall {
  const char* className;  // nullptr: a global method
  const char* declaration;
  uint32_t words[5];  // the arguments as words (a UInt64 takes two)
  Gives gives;
};

uintptr_t FunctionOf(const CheapestCall& call) {
  return call.className == nullptr ? lean::GlobalOf(call.declaration)
                                   : lean::MethodOf(call.className, call.declaration);
}

// The program behind every instance implements every event (the hook's constructor arms).
int32_t __cdecl AnyEvent(lean::Handle) { return 0; }

// One call, timed in time-stamp ticks; what it hands back is released after the clock stopped.
double TimedCall(AnyFunction function, uint32_t instance, const CheapestCall& call) {
  const uint32_t* w = call.words;
  const uint64_t start = bench::Ticks();
  const uint64_t result =
      call.className != nullptr
          ? function(instance, w[0], w[1], w[2], w[3], w[4], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
          : function(w[0], w[1], w[2], w[3], w[4], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const auto elapsed = static_cast<double>(bench::Ticks() - start);
  void* handle = reinterpret_cast<void*>(static_cast<uintptr_t>(result));
  if (call.gives == Gives::String) {
    lean::UnlockString(handle);
  } else if (call.gives == Gives::Object) {
    lean::UnlockObject(handle);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    return 2;
  }
  lean::SetEventHandler(reinterpret_cast<void*>(AnyEvent));
  const double start = NowNs();
  const bool loaded = lean::Load(argv[1]);
  const double end = NowNs();
  if (!loaded) {
    return 1;
  }
  std::printf("%.1f", (end - start) / 1000);
  if (argc == 11 && std::strcmp(argv[2], "call") == 0) {
    CheapestCall call{
        std::strcmp(argv[3], "-") == 0 ? nullptr : argv[3], argv[10], {}, Gives::Nothing};
    call.gives = argv[4][0] == 's'   ? Gives::String
                 : argv[4][0] == 'o' ? Gives::Object
                                     : Gives::Nothing;
    for (int i = 0; i < 5; ++i) {
      call.words[i] = static_cast<uint32_t>(std::strtoul(argv[5 + i], nullptr, 10));
    }
    const auto function = reinterpret_cast<AnyFunction>(FunctionOf(call));
    if (function != nullptr) {
      const lean::Handle instance =
          call.className != nullptr ? lean::NewInstance(call.className) : nullptr;
      const auto self = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(instance));
      const double first = TimedCall(function, self, call);
      std::vector<double> later;
      for (int i = 0; i < 100; ++i) {
        later.push_back(TimedCall(function, self, call));
      }
      std::sort(later.begin(), later.end());
      // Calibrated after the calls, so that nothing but the load comes before the first one.
      const double nsPerTick = bench::NsPerTick();
      std::printf(" %.1f %.1f", first * nsPerTick, later[later.size() / 2] * nsPerTick);
      lean::UnlockObject(instance);
    }
  }
  std::printf("\n");
  return 0;
}
