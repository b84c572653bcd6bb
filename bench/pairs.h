// The pairs of each plugin, one phase per plugin.
#pragma once

#include "harness.h"
#include "phase.h"

namespace bench {

PhaseReport BenchWindowsIni(const Settings& settings);
PhaseReport BenchEthernet(const Settings& settings);
PhaseReport BenchCPUID(const Settings& settings);
PhaseReport BenchTaskbar(const Settings& settings);
// MakeString as the framework compiled into every plugin makes it, against REALBuildString.
PhaseReport BenchMakeString(const Settings& settings);

// Stops the optimiser from dropping a result.
void Consume(uint64_t value);

}  // namespace bench
