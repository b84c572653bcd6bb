// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The benchmark program: each plugin call against its limit on the lean host (bench.h), for
// every plugin of the build with a benchmark part; then each plugin's load and registration in
// fresh processes against a trivial plugin, with the first call of its cheapest method
// (load_rows.cpp). ns per call are medians of the rounds, timed with the time-stamp counter;
// plugin / limit and plugin / direct are medians of each round's ratio.
//   zrk_bench [--data <file>] [--rounds N] [--no-load] [--only <DLL name>,... [--no-floor]]
//             [--together] [--variant <name> | --list-variants]
// Each part runs in a process of its own (the program again, with --only), so that no part's
// heap, loaded libraries or threads move another's figures (the exception hook's construction
// was seen 30 ns slower after another plugin's rows in the same process); --together runs them all
// in this one.
// The plugins are the build's deliverables (ZRK_BENCH_PLUGINS, their DLL names in the order of
// their folders); a plugin without a part is named and makes the program fail. Parts of other
// targets (a tool's rows) run after them.
#include "bench.h"

#include <windows.h>
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "clock.h"
#include "load_rows.h"

namespace bench {

volatile uint64_t gConsumed = 0;
void Consume(uint64_t value) { gConsumed = gConsumed + value; }

HostFunctions gHost;
Floor gFloor;

namespace {

std::FILE* gData = nullptr;
int gRounds = 31;
constexpr double kBatchNs = 1e6;  // the plugin side's batch is calibrated to at least this

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

double TimeBatch(const Side& side, int calls) {
  const uint64_t start = Ticks();
  side(calls);
  const uint64_t end = Ticks();
  return static_cast<double>(end - start) * NsPerTick() / calls;
}

// Tabs and line ends would break the data file's fields.
std::string Flat(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
  return text;
}

template <typename Function>
void Bind(Bound<Function>& function, const char* name) {
  function.address = reinterpret_cast<Function>(lean::Resolve(name));
}

void BindHost() {
  Bind(gHost.build, "REALBuildString");
  Bind(gHost.setEncoding, "REALSetStringEncoding");
  Bind(gHost.convert, "REALConvertString");
  Bind(gHost.lockString, "REALLockString");
  Bind(gHost.unlockString, "REALUnlockString");
  Bind(gHost.lockObject, "REALLockObject");
  Bind(gHost.unlockObject, "REALUnlockObject");
  Bind(gHost.newInstance, "PluginNewInstance");
  Bind(gHost.eventInstance, "GetEventInstance");
}

void BindFloor() {
  constexpr const char* c = kFloorClass;
  gFloor.withWindow = Method<decltype(gFloor.withWindow)>(c, "WithWindow(a as integer)");
  gFloor.withProgress = Method<decltype(gFloor.withProgress)>(
      c, "WithProgress(a as integer, b as UInt64, c as UInt64)");
  gFloor.withFlags =
      Method<decltype(gFloor.withFlags)>(c, "WithWindowAndFlags(a as integer, b as integer)");
  gFloor.withText =
      Method<decltype(gFloor.withText)>(c, "WithWindowAndText(a as integer, b as string)");
  gFloor.intLookup = Method<decltype(gFloor.intLookup)>(
      c, "IntLookup(a as string, b as string, c as integer) as integer");
  gFloor.stringLookup = Method<decltype(gFloor.stringLookup)>(
      c, "StringLookup(a as string, b as string, c as string) as string");
  gFloor.sectionLookup =
      Method<decltype(gFloor.sectionLookup)>(c, "SectionLookup(a as string) as string");
  gFloor.itemAt = Method<decltype(gFloor.itemAt)>(c, "ItemAt(a as integer) as FloorZRK");
  gFloor.selector = Method<decltype(gFloor.selector)>(c, "Selector(a as integer) as boolean");
  gFloor.nothing = Method<decltype(gFloor.nothing)>(c, "Nothing");
  gFloor.global = Global<decltype(gFloor.global)>("FloorNothing as string");
}

void FloorRow() {
  const Handle instance = gHost.newInstance(kFloorClass);
  const Side floorCall = [=](int calls) {
    for (int i = 0; i < calls; ++i) {
      gFloor.withWindow(instance, i);
    }
  };
  Measure({"no-op plugin call (floor)", floorCall, floorCall, [](int calls) {
             for (int i = 0; i < calls; ++i) {
               Consume(static_cast<uint64_t>(i));
             }
           }});
  gHost.unlockObject(instance);
}

std::vector<std::string> BuildPlugins() {
  std::vector<std::string> names;
  std::stringstream list(ZRK_BENCH_PLUGINS);
  for (std::string name; std::getline(list, name, ',');) {
    if (!name.empty()) {
      names.push_back(name);
    }
  }
  return names;
}

std::string ProcessorBrand() {
  uint32_t regs[12] = {};
  uint32_t top[4] = {};
#if defined(_MSC_VER)
  __cpuid(reinterpret_cast<int*>(top), 0x80000000);
#else
  __cpuid(0x80000000, top[0], top[1], top[2], top[3]);
#endif
  if (top[0] < 0x80000004) {
    return "?";
  }
  for (uint32_t i = 0; i < 3; ++i) {
#if defined(_MSC_VER)
    __cpuid(reinterpret_cast<int*>(regs + 4 * i), static_cast<int>(0x80000002 + i));
#else
    __cpuid(0x80000002 + i, regs[4 * i], regs[4 * i + 1], regs[4 * i + 2], regs[4 * i + 3]);
#endif
  }
  char brand[49] = {};
  std::memcpy(brand, regs, 48);
  return brand;
}

const char* WineVersion() {
  using GetVersion = const char*(__cdecl*)();
  const auto version = reinterpret_cast<GetVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")));
  return version != nullptr ? version() : "not Wine";
}

}  // namespace

std::vector<const Part*>& Parts() {
  static std::vector<const Part*> parts;
  return parts;
}

PartRegistration::PartRegistration(const Part& part) { Parts().push_back(&part); }

std::string DistFolder() {
  const char* dist = std::getenv("ZRK_DIST");
  return dist != nullptr ? std::string(dist) + "\\" : std::string();
}

std::string OwnFolder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n);
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

std::vector<const Variant*>& Variants() {
  static std::vector<const Variant*> variants;
  return variants;
}

VariantRegistration::VariantRegistration(const Variant& variant) { Variants().push_back(&variant); }

const Part* FindPart(const std::string& dll) {
  for (const Part* part : Parts()) {
    if (dll == part->dll) {
      return part;
    }
  }
  return nullptr;
}

void WriteData(const std::vector<std::string>& fields) {
  if (gData == nullptr) {
    return;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    std::fprintf(gData, "%s%s", i == 0 ? "" : "\t", Flat(fields[i]).c_str());
  }
  std::fprintf(gData, "\n");
  std::fflush(gData);
}

std::string Field(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

void Measure(const Row& row) {
  const Side* sides[] = {&row.plugin, &row.limit, &row.direct};
  for (const Side* side : sides) {
    (*side)(1);  // what binds lazily binds here, on every side
  }
  int calls = 1;
  while (true) {
    double pluginNs = 0;
    for (size_t s = 0; s < 3; ++s) {
      const double ns = TimeBatch(*sides[s], calls);
      if (s == 0) {
        pluginNs = ns * calls;
      }
    }
    if (pluginNs >= kBatchNs || calls >= (1 << 20)) {
      break;
    }
    calls *= 2;
  }
  std::vector<double> ns[3];
  std::vector<double> toLimit;
  std::vector<double> toDirect;
  for (int round = 0; round < gRounds; ++round) {
    double t[3];
    for (size_t i = 0; i < 3; ++i) {
      const size_t s = (static_cast<size_t>(round) + i) % 3;
      t[s] = TimeBatch(*sides[s], calls);
      ns[s].push_back(t[s]);
    }
    toLimit.push_back(t[0] / t[1]);
    toDirect.push_back(t[0] / t[2]);
  }
  const double plugin = Median(ns[0]);
  const double limit = Median(ns[1]);
  const double direct = Median(ns[2]);
  std::printf("%-58s %12.1f %12.1f %12.1f %8.3f %9.2f %8d\n", row.name.c_str(), plugin, limit,
              direct, Median(toLimit), Median(toDirect), calls);
  std::fflush(stdout);
  WriteData({"limit", row.name, Field(plugin), Field(limit), Field(direct), Field(Median(toLimit)),
             Field(Median(toDirect)), Field(calls), row.series, Field(row.x), row.reading});
}

uintptr_t MethodAddress(const char* className, const char* declaration) {
  const uintptr_t address = lean::MethodOf(className, declaration);
  if (address == 0) {
    std::printf("no method %s.%s\n", className, declaration);
    std::exit(1);
  }
  return address;
}

uintptr_t GlobalAddress(const char* declaration) {
  const uintptr_t address = lean::GlobalOf(declaration);
  if (address == 0) {
    std::printf("no global method %s\n", declaration);
    std::exit(1);
  }
  return address;
}

volatile uint32_t gDataOffset = lean::kDataOffset;
uint8_t* DataAt(Handle object) { return static_cast<uint8_t*>(object) + gDataOffset; }

Handle Made(const void* bytes, uint32_t length, uint32_t encoding) {
  if (length == 0) {
    return nullptr;
  }
  const Handle s = gHost.build(bytes, length);
  gHost.setEncoding(s, encoding);
  return s;
}

}  // namespace bench

namespace bench {
namespace {

// The rows of one variant, in its own process.
int RunVariant(const std::string& name) {
  int status = 1;  // none ran
  for (const Variant* variant : Variants()) {
    if (name != variant->name) {
      continue;
    }
    if (!lean::Load(DistFolder() + variant->dll + ".dll")) {
      std::printf("%s not loaded\n", variant->dll);
      return 1;
    }
    variant->rows();
    status = 0;
  }
  if (status != 0) {
    std::printf("no part has a variant %s\n", name.c_str());
  }
  return status;
}

// Each variant's name and environment entries, a line each, separated by tabs, for bench/run.sh.
int ListVariants() {
  for (const Variant* variant : Variants()) {
    std::string line = variant->name;
    std::stringstream entries(variant->environment);
    for (std::string entry; std::getline(entries, entry);) {
      line += "\t" + entry;
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

// Runs one part's rows in a process of its own (this program with --only), so that no part's
// heap, loaded libraries or threads change another part's figures, and takes the child's data
// lines into ours. Its output goes where ours goes.
bool RunApart(const std::string& name) {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string program(path, n);
  const std::string data = OwnFolder() + "part-" + std::to_string(GetCurrentProcessId()) + ".tsv";
  std::string command = "\"" + program + "\" --only " + name + " --no-load --no-floor --rounds " +
                        std::to_string(gRounds) + " --data \"" + data + "\"";
  std::fflush(stdout);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::printf("%s: its process did not start\n", name.c_str());
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (std::FILE* lines = std::fopen(data.c_str(), "r")) {
    char line[8192];
    while (std::fgets(line, sizeof line, lines) != nullptr) {
      if (gData != nullptr && std::strncmp(line, "machine\t", 8) != 0) {
        std::fputs(line, gData);
      }
    }
    std::fclose(lines);
    std::fflush(gData);
  }
  DeleteFileA(data.c_str());
  return exitCode == 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bool loads = true;
  std::string variant;
  std::string only;  // these plugins' parts alone, a comma after each name
  bool floor = true;
  bool apart = true;  // each part in a process of its own
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--variant") == 0 && i + 1 < argc) {
      variant = argv[++i];
    } else if (std::strcmp(argv[i], "--list-variants") == 0) {
      return bench::ListVariants();
    } else if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
      bench::gData = std::fopen(argv[++i], "w");
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      bench::gRounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--no-load") == 0) {
      loads = false;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = std::string(argv[++i]) + ",";
    } else if (std::strcmp(argv[i], "--no-floor") == 0) {
      floor = false;
    } else if (std::strcmp(argv[i], "--together") == 0) {
      apart = false;
    }
  }
  const std::string own = bench::OwnFolder();
  if (!lean::Load(own + "zrk_floor_plugin.dll")) {
    std::printf("zrk_floor_plugin.dll not found beside the program\n");
    return 1;
  }
  bench::BindHost();
  bench::BindFloor();
  if (!variant.empty()) {
    return bench::RunVariant(variant);
  }
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  bench::WriteData({"machine", std::to_string(system.dwNumberOfProcessors), bench::ProcessorBrand(),
                    bench::WineVersion()});
  std::printf("machine: %lu processors, %s, Wine %s\n",
              static_cast<unsigned long>(system.dwNumberOfProcessors),
              bench::ProcessorBrand().c_str(), bench::WineVersion());
  std::printf("time-stamp counter: %.4f ns per tick\n", bench::NsPerTick());
  std::printf("%-58s %12s %12s %12s %8s %9s %8s\n", "row", "plugin ns", "limit ns", "direct ns",
              "/limit", "/direct", "batch");
  if (floor) {
    bench::FloorRow();
  }

  int status = 0;
  apart = apart && only.empty();
  std::vector<const bench::Part*> measured;
  for (const std::string& dll : bench::BuildPlugins()) {
    if (!only.empty() && only.find(dll + ",") == std::string::npos) {
      continue;
    }
    const bench::Part* part = bench::FindPart(dll);
    if (part == nullptr) {
      std::printf("%s has no benchmark part (zrk_add_bench in its test folder)\n", dll.c_str());
      bench::WriteData({"missing", dll});
      status = 1;
      continue;
    }
    measured.push_back(part);
    if (apart) {
      if (!bench::RunApart(dll)) {
        status = 1;
      }
      continue;
    }
    if (!lean::Load(bench::DistFolder() + dll + ".dll")) {
      std::printf("%s not loaded\n", dll.c_str());
      status = 1;
      continue;
    }
    bench::WriteData({"holds", dll, part->limitsHold});
    part->rows();
  }
  // Parts of no plugin (a tool's rows) run after the plugins', each loading what it needs.
  const std::vector<std::string> plugins = bench::BuildPlugins();
  for (const bench::Part* part : bench::Parts()) {
    if (std::find(plugins.begin(), plugins.end(), part->dll) == plugins.end() &&
        (only.empty() || only.find(std::string(part->dll) + ",") != std::string::npos)) {
      if (apart) {
        status = bench::RunApart(part->dll) ? status : 1;
      } else {
        part->rows();
      }
    }
  }
  if (loads && !bench::LoadRows(measured)) {
    status = 1;
  }
  return status;
}
