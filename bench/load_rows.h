// The program's own parts beside the rows: the data file, and the load rows.
#pragma once

#include <string>
#include <vector>

#include "bench.h"

namespace bench {

// One line of the data file (for bench/report.py), its fields separated by tabs.
void WriteData(const std::vector<std::string>& fields);
std::string Field(double value);

// The folder of the running program, and the one ZRK_DIST names, each with a separator.
std::string OwnFolder();
std::string DistFolder();

// Load and registration of each part's plugin DLL in fresh processes (zrk_load_probe.exe),
// against the trivial plugin, with the first call of the part's cheapest method; false when one
// could not be loaded or called.
bool LoadRows(const std::vector<const Part*>& parts);

}  // namespace bench
