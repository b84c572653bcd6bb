// Load and registration of each plugin DLL against a trivial plugin built with the same flags,
// each load in a fresh process (zrk_load_probe.exe, on the host stand-in, which imports nothing
// a plugin might), so that what a DLL imports is not loaded already, as at a host's start. The
// side that goes first alternates from round to round. The probe also times the first call of
// the plugin's cheapest method, which the plugin's part names.
#include "load_rows.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace bench {
namespace {

// Each DLL costs 42 process launches, two per round, unless a failure ends its rounds early.
constexpr int kLoadRounds = 21;

// The -1 defaults mark figures the probe did not print. A probe that loads the DLL but cannot find
// the method prints one number, so loadUs is set while the other two stay negative.
struct Probe {
  double loadUs = -1;  // negative when the load failed
  double firstNs = -1;
  double laterNs = -1;
};

// Load and registration in a fresh process, and with `call` the first and later calls of the
// plugin's cheapest method; the probe prints its figures on its standard output.
Probe RunProbe(const std::string& probe, const std::string& dll, const FirstCall* call) {
  // The probe takes the call only when it sees exactly 11 arguments: its own path, the DLL,
  // "call", the class or "-", the result letter, five words and the declaration. The declaration
  // is quoted to stay one argument despite its spaces; the class name is not quoted, so it must
  // contain none.
  std::string command = "\"" + probe + "\" \"" + dll + "\"";
  if (call != nullptr) {
    const char gives = call->gives == Gives::String   ? 's'
                       : call->gives == Gives::Object ? 'o'
                                                      : 'n';
    command +=
        std::string(" call ") + (call->className != nullptr ? call->className : "-") + " " + gives;
    for (const uint32_t word : call->words) {
      command += " " + std::to_string(word);
    }
    command += std::string(" \"") + call->declaration + "\"";
  }
  // TRUE makes both pipe ends inheritable, which the child needs in order to write to its end.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    return {};
  }
  // The child has no use for the read end, so inheritance is switched off again for that one.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  const bool started = CreateProcessA(probe.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  // The parent's copy must go before reading starts. While it stays open the pipe never reports
  // its end, and ReadFile would block after the child has exited. This also runs when the process
  // did not start.
  CloseHandle(writeEnd);
  std::string output;
  if (started) {
    char buffer[256];
    DWORD got = 0;
    // Reads until the child closes its end, and only then waits for it. Waiting first could hang
    // both sides if the output ever filled the pipe.
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      output.append(buffer, got);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(readEnd);
  Probe result;
  // sscanf leaves unmatched fields at -1. Empty output gives EOF, which is also below 1, so a
  // probe that never started and one that printed no figure both count as a failed load.
  if (std::sscanf(output.c_str(), "%lf %lf %lf", &result.loadUs, &result.firstNs, &result.laterNs) <
      1) {
    result.loadUs = -1;
  }
  return result;
}

long long FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    return -1;
  }
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

struct Quartiles {
  double median;
  double low;
  double high;
};

// For 21 sorted values the indexes are 10, 5 and 15, leaving five values below low and five above
// high. For a single value all three are the same. An empty vector is not allowed.
Quartiles QuartilesOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return {values[n / 2], values[n / 4], values[(3 * n) / 4]};
}

}  // namespace

bool LoadRows(const std::vector<const Part*>& parts) {
  const std::string folder = OwnFolder();
  const std::string probe = folder + "zrk_load_probe.exe";
  const std::string trivial = folder + "zrk_trivial_plugin.dll";
  const std::string distFolder = DistFolder();

  std::printf(
      "\n[load and registration, each in a fresh process, against a trivial plugin of the same "
      "flags]\n  %d rounds, the side going first alternating; medians [quartiles]; trivial "
      "plugin %lld bytes\n",
      kLoadRounds, FileSize(trivial));
  std::printf("  %-28s %9s %24s %24s %20s\n", "DLL", "bytes", "plugin us", "trivial us",
              "ratio per round");
  bool allLoaded = true;
  struct FirstCalls {
    std::vector<double> first;
    std::vector<double> later;
    std::vector<double> ratios;
  };
  // Indexed like parts. The load loop fills it and the second table reads it, so the first-call
  // figures come from the same processes as the load times.
  std::vector<FirstCalls> firstCalls(parts.size());
  WriteData({"dll", "zrk_trivial_plugin", Field(static_cast<double>(FileSize(trivial)))});
  for (size_t n = 0; n < parts.size(); ++n) {
    const char* name = parts[n]->dll;
    // No separator is inserted, so distFolder has to end with one.
    const std::string dll = distFolder + name + ".dll";
    std::vector<double> plugin;
    std::vector<double> base;
    std::vector<double> ratios;
    bool failed = false;
    for (int round = 0; round < kLoadRounds && !failed; ++round) {
      Probe p;
      Probe t;
      if (round % 2 == 0) {
        p = RunProbe(probe, dll, &parts[n]->firstCall);
        // The trivial plugin gets no call, so its probe prints the load time alone.
        t = RunProbe(probe, trivial, nullptr);
      } else {
        t = RunProbe(probe, trivial, nullptr);
        p = RunProbe(probe, dll, &parts[n]->firstCall);
      }
      failed = p.loadUs < 0 || t.loadUs < 0;
      plugin.push_back(p.loadUs);
      base.push_back(t.loadUs);
      ratios.push_back(p.loadUs / t.loadUs);
      // Requiring both to be positive skips the -1 markers and keeps a zero out of the division. A
      // first call of 900 ns against a later 45 ns is stored as 20.
      if (p.firstNs > 0 && p.laterNs > 0) {
        firstCalls[n].first.push_back(p.firstNs);
        firstCalls[n].later.push_back(p.laterNs);
        firstCalls[n].ratios.push_back(p.firstNs / p.laterNs);
      }
    }
    if (failed) {
      std::printf("  %-28s not loaded\n", name);
      allLoaded = false;
      // Rounds finished before the failure stay in firstCalls, so this DLL can still get a row in
      // the second table, resting on fewer than 21 rounds.
      continue;
    }
    const Quartiles p = QuartilesOf(plugin);
    const Quartiles t = QuartilesOf(base);
    const Quartiles r = QuartilesOf(ratios);
    std::printf("  %-28s %9lld %7.0f [%6.0f-%6.0f] %7.0f [%6.0f-%6.0f] %5.2f [%4.2f-%4.2f]\n", name,
                FileSize(dll), p.median, p.low, p.high, t.median, t.low, t.high, r.median, r.low,
                r.high);
    std::fflush(stdout);
    WriteData({"load", name, Field(static_cast<double>(FileSize(dll))), Field(p.median),
               Field(t.median), Field(r.median), Field(r.low), Field(r.high)});
  }

  std::printf(
      "\n  first call of each plugin's cheapest method in the same fresh processes, against the "
      "median of the next 100 (each call timed alone); medians [quartiles] over the rounds\n");
  std::printf("  %-28s %-48s %24s %10s %20s\n", "DLL", "method", "first ns", "later ns",
              "first / later");
  for (size_t n = 0; n < parts.size(); ++n) {
    const FirstCalls& f = firstCalls[n];
    const FirstCall& call = parts[n]->firstCall;
    // Guards QuartilesOf against an empty vector. A DLL that loaded in each round but gave no call
    // figures also turns the result false.
    if (f.first.empty()) {
      std::printf("  %-28s no first-call figures\n", parts[n]->dll);
      allLoaded = false;
      continue;
    }
    const Quartiles first = QuartilesOf(f.first);
    const Quartiles later = QuartilesOf(f.later);
    const Quartiles r = QuartilesOf(f.ratios);
    std::printf("  %-28s %-48s %7.0f [%6.0f-%6.0f] %10.0f %6.1f [%5.1f-%5.1f]\n", parts[n]->dll,
                call.label, first.median, first.low, first.high, later.median, r.median, r.low,
                r.high);
    WriteData({"first", parts[n]->dll, call.label, Field(first.median), Field(later.median),
               Field(r.median), Field(r.low), Field(r.high), call.note});
  }
  std::fflush(stdout);
  return allLoaded;
}

}  // namespace bench
