// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// WindowsEthernetZRK by number of adapters, through the tests' stand-in IP Helper library: a
// snapshot of 1, 4, 8, 16 and 25 adapters and of 40 (of which the plugin keeps 25), then Item
// and IP reads with full tables (25 adapters of 25 addresses). Runs in its own process beside
// the stand-in iphlpapi.dll, with WINEDLLOVERRIDES="iphlpapi=n" (bench/run.sh sets it).
//   zrk_bench_ethernet [data file]
#include <cstdio>
#include <string>

#include "fake_adapters.h"
#include "pairs.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    bench::OpenDataFile(argv[1]);
  }
  if (!bench::LoadTrivialPlugin()) {
    std::printf("zrk_trivial_plugin.dll not found beside the program\n");
    return 1;
  }
  bench::BindHostFunctions();
  const bench::Settings settings;
  bench::PrintHeader();
  bench::Phase phase("libZRKEthernet by adapters, through the stand-in IP Helper library");
  if (!phase.Load("libZRKEthernet")) {
    return 1;
  }
  for (const int adapters : {1, 4, 8, 16, 25, 40}) {
    if (!fake::Install({fake::EthernetAdapters(adapters)})) {
      std::printf("  the stand-in IP Helper library is not loaded (WINEDLLOVERRIDES?)\n");
      return 1;
    }
    bench::EthernetSnapshotRows(settings, ", " + std::to_string(adapters) + " adapters",
                                " by adapters", adapters);
  }
  // Full tables: 25 adapters of 25 addresses each.
  std::vector<fake::Adapter> full = fake::EthernetAdapters(25);
  for (fake::Adapter& adapter : full) {
    for (int i = 1; i < 25; ++i) {
      adapter.moreAddresses.push_back(
          fake::Address("10.0." + std::to_string(i) + "." + std::to_string(adapter.record.Index),
                        "255.255.255.0"));
    }
  }
  fake::Install({full});
  bench::EthernetReadRows(settings, ", full tables");
  bench::EthernetSnapshotRows(settings, ", 25 adapters of 25 addresses", "", 0);
  std::printf("\nreads past the records: %d\n", fake::ReadsPastTheRecords());
  return 0;
}
