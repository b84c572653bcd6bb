// Load and registration of each plugin DLL against a trivial plugin built with the same flags,
// each load in a fresh process (zrk_load_probe.exe), so that what a DLL imports is not loaded
// already, as at a host's start. The side that goes first alternates from round to round.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pairs.h"

namespace bench {
namespace {

// With 21 samples, QuartilesOf picks the 11th, 6th and 16th sorted values. The count is odd, so
// the plugin goes first in 11 rounds and the trivial DLL in 10.
constexpr int kLoadRounds = 21;

// Keeps the last slash of either kind, so a file name can be appended directly: C:\b\x.exe gives
// C:\b\. Without a slash, npos + 1 wraps to 0 and the result is empty.
std::string OwnFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder = path;
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

// Microseconds of load and registration in a fresh process; negative when it failed.
double LoadInFreshProcess(const std::string& probe, const std::string& dll) {
  // Quoted, so that a space in either path does not split it into two arguments.
  std::string command = "\"" + probe + "\" \"" + dll + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(probe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return -1;
  }
  // The exit code is final only once the process has ended; before that GetExitCodeProcess reports
  // STILL_ACTIVE.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status == 0 ? -1 : status / 10.0;
}

long long FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    return -1;
  }
  // The cast comes before the shift because shifting a 32-bit DWORD by 32 is undefined.
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

struct Quartiles {
  double median;
  double low;
  double high;
};

// Takes a copy, so sorting leaves the caller's round order alone. The values must not be empty,
// since element 0 would be read even then.
Quartiles QuartilesOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return {values[n / 2], values[n / 4], values[(3 * n) / 4]};
}

}  // namespace

bool BenchLoad() {
  const std::string folder = OwnFolder();
  const std::string probe = folder + "zrk_load_probe.exe";
  const std::string trivial = folder + "zrk_trivial_plugin.dll";
  const char* dist = std::getenv("ZRK_DIST");
  const std::string distFolder = std::string(dist != nullptr ? dist : ".") + "\\";

  std::printf(
      "\n[load and registration, each in a fresh process, against a trivial plugin of the same "
      "flags]\n  %d rounds, the side going first alternating; medians [quartiles]; trivial "
      "plugin %lld bytes\n",
      kLoadRounds, FileSize(trivial));
  std::printf("  %-28s %9s %24s %24s %20s\n", "DLL", "bytes", "plugin us", "trivial us",
              "ratio per round");
  bool allLoaded = true;
  for (const char* name : {"libZRKWindowsINI", "libZRKEthernet", "libZRKWinException",
                           "libZRKCPUID", "libZRKWindowsTaskbarList", "libZRKPluginVersion"}) {
    const std::string dll = distFolder + name + ".dll";
    std::vector<double> plugin;
    std::vector<double> base;
    std::vector<double> ratios;
    bool failed = false;
    for (int round = 0; round < kLoadRounds && !failed; ++round) {
      double p;
      double t;
      if (round % 2 == 0) {
        p = LoadInFreshProcess(probe, dll);
        t = LoadInFreshProcess(probe, trivial);
      } else {
        t = LoadInFreshProcess(probe, trivial);
        p = LoadInFreshProcess(probe, dll);
      }
      // The failing round is still pushed, -1 and all, but the loop then ends and the row is
      // dropped before any quartile is taken.
      failed = p < 0 || t < 0;
      plugin.push_back(p);
      base.push_back(t);
      // Paired per round, so the median ratio can differ from the ratio of the medians: 100/50,
      // 300/100 and 200/40 give 3, while the medians 200 and 50 give 4.
      ratios.push_back(p / t);
    }
    if (failed) {
      std::printf("  %-28s not loaded\n", name);
      // One failure makes the final result false, yet the remaining DLLs are still measured.
      allLoaded = false;
      continue;
    }
    const Quartiles p = QuartilesOf(plugin);
    const Quartiles t = QuartilesOf(base);
    const Quartiles r = QuartilesOf(ratios);
    std::printf("  %-28s %9lld %7.0f [%6.0f-%6.0f] %7.0f [%6.0f-%6.0f] %5.2f [%4.2f-%4.2f]\n", name,
                FileSize(dll), p.median, p.low, p.high, t.median, t.low, t.high, r.median, r.low,
                r.high);
    std::fflush(stdout);
  }
  return allLoaded;
}

}  // namespace bench
