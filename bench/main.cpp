// What the plugins cost over calling Windows directly. Each pair does the same work twice: once
// through a plugin DLL loaded into the host stand-in (the plugin's registered function called
// with the instance first, as the host's compiled code calls it), once by calling Windows or the
// host function directly. The two sides alternate in rounds; each row gives the medians per call
// and their ratio. After the table: the resolver look-ups per host name of each plugin.
//
// Then each DLL's load and registration in fresh processes, against a trivial plugin's.
//
//   zrk_bench [--data <file>] [ini] [cpuid] [ethernet] [taskbar] [strings] [snippet] [load]
// (no phase named: all of them). The data file gets one line per row, for bench/report.py.
#include <cpuid.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pairs.h"

namespace {

std::string ProcessorBrand() {
  unsigned regs[12] = {};
  unsigned eax, ebx, ecx, edx;
  __cpuid(0x80000000, eax, ebx, ecx, edx);
  if (eax < 0x80000004) {
    return "?";
  }
  for (unsigned i = 0; i < 3; ++i) {
    __cpuid(0x80000002 + i, regs[4 * i], regs[4 * i + 1], regs[4 * i + 2], regs[4 * i + 3]);
  }
  char brand[49] = {};
  std::memcpy(brand, regs, 48);
  return brand;
}

const char* WineVersion() {
  using GetVersion = const char*(__cdecl*)();
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const auto version = reinterpret_cast<GetVersion>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  return version != nullptr ? version() : "not Wine";
}

}  // namespace

int main(int argc, char** argv) {
  struct Bench {
    const char* name;
    bench::PhaseReport (*run)(const bench::Settings&);
  };
  const Bench benches[] = {
      {"ini", bench::BenchWindowsIni},     {"cpuid", bench::BenchCPUID},
      {"ethernet", bench::BenchEthernet},  {"taskbar", bench::BenchTaskbar},
      {"strings", bench::BenchMakeString}, {"snippet", bench::BenchSnippet},
  };

  std::vector<const char*> wantedNames;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
      bench::OpenDataFile(argv[++i]);
    } else {
      wantedNames.push_back(argv[i]);
    }
  }
  const auto wanted = [&](const char* name) {
    if (wantedNames.empty()) {
      return true;
    }
    for (const char* w : wantedNames) {
      if (std::strcmp(w, name) == 0) {
        return true;
      }
    }
    return false;
  };
  if (!bench::LoadTrivialPlugin()) {
    std::printf("zrk_trivial_plugin.dll not found beside the program\n");
    return 1;
  }
  bench::BindHostFunctions();

  SYSTEM_INFO system;
  GetSystemInfo(&system);
  bench::WriteData(
      {"machine", std::to_string(system.dwNumberOfProcessors), ProcessorBrand(), WineVersion()});
  std::printf("machine: %lu processors, %s, Wine %s\n",
              static_cast<unsigned long>(system.dwNumberOfProcessors), ProcessorBrand().c_str(),
              WineVersion());
  const bench::Settings settings;
  std::printf(
      "each pair: %d rounds, the side going first moving on each round, every side warmed "
      "alike, batches of at least %.0f us on the plugin side, releases timed with the batch; "
      "medians per call\n",
      settings.rounds, settings.batchMicroseconds);
  bench::PrintHeader();

  std::vector<bench::PhaseReport> reports;
  const double start = bench::NowNs();
  for (const Bench& b : benches) {
    if (wanted(b.name)) {
      reports.push_back(b.run(settings));
    }
  }
  bool loadsMade = true;
  if (wanted("load")) {
    loadsMade = bench::BenchLoad();
  }
  const bool lookupsOnce = bench::PrintLookups(reports);
  std::printf("\nwhole run: %.1f s\n", (bench::NowNs() - start) / 1e9);
  return lookupsOnce && loadsMade ? 0 : 1;
}
