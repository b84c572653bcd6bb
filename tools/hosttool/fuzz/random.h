// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The fuzz runs' one random source: SplitMix64, so that a seed gives the same files and snippets
// on every machine and with every compiler (a failure is replayed by its seed).
#pragma once

#include <cstdint>

namespace hosttool_fuzz {

struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [0, bound), 0 for an empty range.
  template <typename Number>
  Number Below(Number bound) {
    return bound <= 0 ? 0 : static_cast<Number>(Next() % static_cast<uint64_t>(bound));
  }
  bool OneIn(int n) { return Below(n) == 0; }
};

}  // namespace hosttool_fuzz
