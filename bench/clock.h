// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The benchmarks' clocks: nanoseconds from the performance counter, for the harness and the
// fresh-process load probe alike; and the processor's time-stamp counter, calibrated against
// it once, for what is too short for the performance counter (10 MHz under Wine).
#pragma once

#include <windows.h>
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <x86intrin.h>
#endif

#include <cstdint>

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

inline uint64_t Ticks() { return __rdtsc(); }

// Nanoseconds per time-stamp tick: both clocks read across 5 ms of the performance counter
// (its 100 ns steps are then 0.002 % of the span).
inline double NsPerTick() {
  static const double nsPerTick = [] {
    const double startNs = NowNs();
    const uint64_t startTicks = Ticks();
    double endNs = startNs;
    while (endNs - startNs < 5e6) {
      endNs = NowNs();
    }
    const uint64_t endTicks = Ticks();
    return (endNs - startNs) / static_cast<double>(endTicks - startTicks);
  }();
  return nsPerTick;
}

}  // namespace bench
