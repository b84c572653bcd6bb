// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// What a test reads and sets around the plugin's calls: host-function counts and faults, live
// handle counts, guard checks, violations and the last error.
#include "internal.h"

namespace standin {

using namespace detail;

// --- Host functions: counts and faults -----------------------------------------------------------

std::vector<std::string> Host::OfferedNames() { return OfferedNameList(); }

int Host::AskedFor(std::string_view name) const {
  Lock lock(GetState().mutex);
  const auto found = GetState().asked.find(name);
  return found == GetState().asked.end() ? 0 : found->second;
}

int Host::Calls(std::string_view name) const {
  Lock lock(GetState().mutex);
  const auto found = GetState().calls.find(name);
  return found == GetState().calls.end() ? 0 : found->second;
}

const std::vector<std::string>& Host::UnofferedNamesAsked() const {
  return GetState().unofferedAsked;
}

void Host::ResetCounts() {
  Lock lock(GetState().mutex);
  State& state = GetState();
  // Fault thresholds count calls from when they were set; keep them relative.
  for (auto& [name, threshold] : state.failFromCall) {
    const auto calls = state.calls.find(name);
    threshold -= calls == state.calls.end() ? 0 : calls->second;
  }
  for (auto& [name, numbers] : state.failingCalls) {
    const auto calls = state.calls.find(name);
    const int made = calls == state.calls.end() ? 0 : calls->second;
    std::set<int> relative;
    for (int number : numbers) {
      relative.insert(number - made);
    }
    numbers = std::move(relative);
  }
  state.asked.clear();
  state.calls.clear();
  state.unofferedAsked.clear();
}

void Host::MakeAbsent(std::string_view name) {
  Lock lock(GetState().mutex);
  GetState().absent.emplace(name);
}

void Host::FailFrom(std::string_view name, int nthCall) {
  Lock lock(GetState().mutex);
  GetState().failFromCall[std::string(name)] = Calls(name) + nthCall;
}

void Host::FailCall(std::string_view name, int nthCall) {
  Lock lock(GetState().mutex);
  GetState().failingCalls[std::string(name)].insert(Calls(name) + nthCall);
}

void Host::ClearFaults() {
  Lock lock(GetState().mutex);
  GetState().absent.clear();
  GetState().failFromCall.clear();
  GetState().failingCalls.clear();
}

// --- Live handles, guards, violations ------------------------------------------------------------

int Host::LiveStrings() const {
  Lock lock(GetState().mutex);
  return GetState().liveStrings;
}

int Host::LiveObjects() const {
  Lock lock(GetState().mutex);
  return GetState().liveObjects;
}

int Host::LiveMemoryBlocks() const {
  Lock lock(GetState().mutex);
  return GetState().liveBlocks;
}

void Host::CheckGuards() {
  Lock lock(GetState().mutex);
  for (const auto& [handle, kind] : GetState().live) {
    if (kind == HandleKind::Object) {
      CheckObjectGuards(static_cast<ObjectRecord*>(const_cast<void*>(handle)), "on demand");
    } else if (kind == HandleKind::MemoryBlock) {
      CheckBlockGuards(static_cast<BlockRecord*>(const_cast<void*>(handle)), "on demand");
    }
  }
}

std::vector<std::string> Host::Violations() const {
  Lock lock(GetState().mutex);
  return GetState().violations;
}

void Host::ClearViolations() {
  Lock lock(GetState().mutex);
  GetState().violations.clear();
}

std::string Host::LastError() const {
  Lock lock(GetState().mutex);
  return GetState().lastError;
}

}  // namespace standin
