// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "fake_adapters.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "import_hook.h"

namespace fake {
namespace {

using system_records::AdapterRecord;
using AdaptersInfoSource = DWORD(__cdecl*)(AdapterRecord* buffer, ULONG* size);

constexpr size_t kPage = 4096;
// Asked for beyond the records: the filled part ends at a page boundary, and at least one whole
// page of the caller's buffer follows it, which is made unreadable.
constexpr size_t kGuardRoom = 2 * kPage;
// What the system leaves between records: not zero, so a value read from there shows.
constexpr unsigned char kJunk = 0xA5;

Scenario gScenario;
std::vector<Call> gCalls;

// The unreadable pages after the filled records, while they are unreadable.
struct Guard {
  std::byte* start = nullptr;
  size_t size = 0;
  DWORD protection = 0;  // what the pages had before
};
Guard gGuard;
int gReadsPast = 0;

void Unguard() {
  if (gGuard.size != 0) {
    DWORD previous = 0;
    VirtualProtect(gGuard.start, gGuard.size, gGuard.protection, &previous);
  }
  gGuard = {};
}

void GuardPages(std::byte* start, std::byte* end) {
  const size_t size = static_cast<size_t>(end - start) / kPage * kPage;
  DWORD previous = 0;
  if (size != 0 && VirtualProtect(start, size, PAGE_NOACCESS, &previous)) {
    gGuard = {start, size, previous};
  }
}

// An access to the guarded pages: counted when it is a read, then the pages become readable
// again and the access is repeated.
LONG CALLBACK OnGuardedAccess(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const auto* address = reinterpret_cast<const std::byte*>(record.ExceptionInformation[1]);
  if (gGuard.size == 0 || address < gGuard.start || address >= gGuard.start + gGuard.size) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (record.ExceptionInformation[0] == 0) {
    ++gReadsPast;
  }
  Unguard();
  return EXCEPTION_CONTINUE_EXECUTION;
}

size_t ExtraRecords(const Adapter& adapter) {
  return adapter.moreAddresses.size() + adapter.moreGateways.size() +
         (adapter.current == Adapter::Current::OutsideChain ? 1 : 0);
}

size_t RecordBytes(const std::vector<Adapter>& adapters) {
  size_t bytes = adapters.size() * sizeof(AdapterRecord);
  for (const Adapter& adapter : adapters) {
    bytes += ExtraRecords(adapter) * sizeof(IP_ADDR_STRING);
  }
  return bytes;
}

// Chains `more` after `first`, taking records from `next`; the last link is `end`.
void Chain(IP_ADDR_STRING& first, const std::vector<IP_ADDR_STRING>& more, IP_ADDR_STRING*& next,
           IP_ADDR_STRING* end) {
  IP_ADDR_STRING* previous = &first;
  for (const IP_ADDR_STRING& address : more) {
    *next = address;
    previous->Next = next;
    previous = next++;
  }
  previous->Next = end;
}

// Lays the records out in `buffer` of `size` bytes: the first adapter record at the start, then
// junk, then the chained address records and the other adapter records, the last of which ends
// at a page boundary. Gives that boundary, the end of the filled part.
std::byte* LayOut(const Scenario& scenario, std::byte* buffer, size_t size) {
  const std::vector<Adapter>& adapters = scenario.adapters;
  const size_t bytes = RecordBytes(adapters);
  const auto bufferAddress = reinterpret_cast<uintptr_t>(buffer);
  std::byte* filledEnd =
      buffer + ((bufferAddress + bytes + kPage - 1) / kPage * kPage - bufferAddress);
  std::byte* rest = filledEnd - (bytes - sizeof(AdapterRecord));
  std::memset(buffer + sizeof(AdapterRecord), kJunk, rest - buffer - sizeof(AdapterRecord));

  auto* next = reinterpret_cast<IP_ADDR_STRING*>(rest);
  size_t extras = 0;
  for (const Adapter& adapter : adapters) {
    extras += ExtraRecords(adapter);
  }
  auto* laterAdapters = reinterpret_cast<AdapterRecord*>(next + extras);
  const auto recordAt = [&](size_t i) {
    return i == 0 ? reinterpret_cast<AdapterRecord*>(buffer) : laterAdapters + (i - 1);
  };
  const auto beforeTheEnd = [&](const std::optional<size_t>& bytes) {
    return bytes ? buffer + size - *bytes : nullptr;
  };
  auto* lastAdapterLink =
      reinterpret_cast<AdapterRecord*>(beforeTheEnd(scenario.lastAdapterLinkBeforeTheEnd));
  auto* lastAddressLink =
      reinterpret_cast<IP_ADDR_STRING*>(beforeTheEnd(scenario.lastAddressLinkBeforeTheEnd));

  for (size_t i = 0; i < adapters.size(); ++i) {
    const Adapter& adapter = adapters[i];
    AdapterRecord& record = *recordAt(i);
    record = adapter.record;
    record.Next = i + 1 < adapters.size() ? recordAt(i + 1) : lastAdapterLink;

    IP_ADDR_STRING* firstChained = next;
    Chain(record.IpAddressList, adapter.moreAddresses, next, i == 0 ? lastAddressLink : nullptr);
    Chain(record.GatewayList, adapter.moreGateways, next, nullptr);

    switch (adapter.current) {
      case Adapter::Current::Nowhere:
        record.CurrentIpAddress = nullptr;
        break;
      case Adapter::Current::InChain:
        record.CurrentIpAddress = adapter.currentIndex == 0
                                      ? &record.IpAddressList
                                      : firstChained + (adapter.currentIndex - 1);
        break;
      case Adapter::Current::OutsideChain:
        // Same texts as the first address, but not a record of the chain.
        *next = record.IpAddressList;
        next->Next = nullptr;
        record.CurrentIpAddress = next++;
        break;
    }
  }
  return filledEnd;
}

DWORD __cdecl Answer(AdapterRecord* buffer, ULONG* size) {
  Unguard();
  const ULONG sizeGiven = *size;
  const auto answer = [&](DWORD status) {
    gCalls.push_back({buffer != nullptr, sizeGiven, *size});
    return status;
  };
  const std::vector<Adapter>& adapters = gScenario.adapters;
  if (adapters.empty()) {
    return answer(ERROR_NO_DATA);
  }
  size_t needed = RecordBytes(adapters) + kGuardRoom;
  if (buffer != nullptr && gScenario.growsAfterSizeQuery) {
    needed += sizeof(AdapterRecord);
  }
  if (buffer == nullptr || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return answer(ERROR_BUFFER_OVERFLOW);
  }
  if (gScenario.fillStatus != NO_ERROR) {
    return answer(gScenario.fillStatus);
  }
  auto* bytes = reinterpret_cast<std::byte*>(buffer);
  std::byte* filledEnd = LayOut(gScenario, bytes, needed);
  GuardPages(filledEnd, bytes + needed);
  *size = static_cast<ULONG>(needed);
  return answer(NO_ERROR);
}

// What the plugin's GetSystemDirectoryA answers, with the function's own rules for the size.
std::string gSystemFolder;
UINT WINAPI SystemFolderOfTheTest(LPSTR buffer, UINT size) {
  const UINT length = static_cast<UINT>(gSystemFolder.size());
  if (buffer == nullptr || size <= length) {
    return length + 1;
  }
  std::memcpy(buffer, gSystemFolder.c_str(), length + 1);
  return length;
}

std::string FolderOf(HMODULE module) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  const std::string file(path, length < MAX_PATH ? length : 0);
  const size_t slash = file.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

void CopyText(char (&field)[16], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

}  // namespace

bool Install(Scenario scenario) {
  static const PVOID handler = AddVectoredExceptionHandler(1, OnGuardedAccess);
  if (handler == nullptr) {
    return false;
  }
  Unguard();
  gScenario = std::move(scenario);
  gCalls.clear();
  gReadsPast = 0;
  const HMODULE library = LoadLibraryA("IPHLPAPI");
  if (library == nullptr) {
    return false;
  }
  using Setter = void(__cdecl*)(AdaptersInfoSource);
  const auto setSource = reinterpret_cast<Setter>(
      reinterpret_cast<void*>(GetProcAddress(library, "SetAdaptersInfoSource")));
  if (setSource == nullptr) {
    FreeLibrary(library);
    return false;
  }
  setSource(Answer);
  // Stays loaded, as the plugin keeps it loaded too.
  return PointPluginAt(FolderOf(library));
}

bool PointPluginAt(const std::string& folder) {
  const HMODULE plugin = GetModuleHandleA("libZRKEthernet.dll");
  if (plugin == nullptr) {
    return false;
  }
  gSystemFolder = folder;
  // Replacing it again gives back the earlier replacement, which is no failure either.
  return fixture::ReplaceImport(plugin, "kernel32.dll", "GetSystemDirectoryA",
                                reinterpret_cast<void*>(&SystemFolderOfTheTest)) != nullptr;
}

std::string ProgramFolder() { return FolderOf(nullptr); }

const std::vector<Call>& Calls() { return gCalls; }

int ReadsPastTheRecords() { return gReadsPast; }

IP_ADDR_STRING Address(const std::string& ip, const std::string& mask) {
  IP_ADDR_STRING address{};
  CopyText(address.IpAddress.String, ip);
  CopyText(address.IpMask.String, mask);
  return address;
}

Adapter EthernetAdapter(int n) {
  Adapter adapter;
  AdapterRecord& record = adapter.record;
  const std::string name = "{adapter-" + std::to_string(n) + "}";
  const std::string description = "Adapter " + std::to_string(n);
  std::memcpy(record.AdapterName, name.c_str(), name.size() + 1);
  std::memcpy(record.Description, description.c_str(), description.size() + 1);
  record.AddressLength = 6;
  const BYTE hardware[6] = {0x02, 0, 0, 0, 0, static_cast<BYTE>(n)};
  std::memcpy(record.Address, hardware, sizeof hardware);
  record.Index = static_cast<DWORD>(10 + n);
  record.Type = MIB_IF_TYPE_ETHERNET;
  record.IpAddressList = Address("10.0.0." + std::to_string(n), "255.255.255.0");
  record.GatewayList = Address("10.0.0.254", "255.255.255.255");
  // A lease obtained at 2024-01-01 00:00 UTC plus n seconds, for a day.
  record.LeaseObtained = 1704067200 + n;
  record.LeaseExpires = 1704067200 + 86400 + n;
  return adapter;
}

std::vector<Adapter> EthernetAdapters(int count) {
  std::vector<Adapter> adapters;
  for (int n = 1; n <= count; ++n) {
    adapters.push_back(EthernetAdapter(n));
  }
  return adapters;
}

}  // namespace fake
