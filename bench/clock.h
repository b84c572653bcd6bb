// The benchmarks' clock: nanoseconds from the performance counter, for the harness and the
// fresh-process load probe alike.
#pragma once

#include <windows.h>

namespace bench {

inline double NowNs() {
  static const double nsPerTick = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1e9 / static_cast<double>(frequency.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * nsPerTick;
}

}  // namespace bench
