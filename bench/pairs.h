// The pairs of each plugin, one phase per plugin.
#pragma once

#include <string>

#include "harness.h"
#include "phase.h"

namespace bench {

PhaseReport BenchWindowsIni(const Settings& settings);
PhaseReport BenchEthernet(const Settings& settings);
PhaseReport BenchCPUID(const Settings& settings);
PhaseReport BenchTaskbar(const Settings& settings);
// The Ethernet rows on whatever IP Helper library the process has: construction with release
// and Update (a point of the named series at x when `series` is not empty), and reads of Item
// and IP on the first and last entries.
void EthernetSnapshotRows(const Settings& settings, const std::string& label,
                          const std::string& series, double x);
void EthernetReadRows(const Settings& settings, const std::string& label);
// MakeString as the framework compiled into every plugin makes it, against REALBuildString.
PhaseReport BenchMakeString(const Settings& settings);

// A plugin call from a snippet of the host tool's runner, on a class of sixteen rows against one
// of one row.
PhaseReport BenchSnippet(const Settings& settings);

// Load and registration of each plugin DLL in fresh processes, against a trivial plugin; false
// when one could not be loaded.
bool BenchLoad();

// Stops the optimiser from dropping a result.
void Consume(uint64_t value);

}  // namespace bench
