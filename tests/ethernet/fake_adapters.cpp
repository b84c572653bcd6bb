/*
 * Answers GetAdaptersInfo queries from a scenario held in memory, so a test decides which
 * adapters, sizes and failures the caller sees. Install stores the scenario, empties the call log
 * and registers Answer with the library. From then on each query is logged, sized by BytesFor and,
 * when the buffer is large enough, written by LayOut. BytesFor and LayOut must agree on the number
 * of address records, or the layout would run past the announced size.
 */
#include "fake_adapters.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace fake {
namespace {

using AdaptersInfoSource = DWORD(__cdecl*)(IP_ADAPTER_INFO* buffer, ULONG* size);

Scenario gScenario;
std::vector<Call> gCalls;

// Address records that LayOut places behind the adapters. Two more addresses, one more gateway and
// an OutsideChain current address make 2 + 1 + 1 = 4.
size_t ExtraRecords(const Adapter& adapter) {
  return adapter.moreAddresses.size() + adapter.moreGateways.size() +
         (adapter.current == Adapter::Current::OutsideChain ? 1 : 0);
}

ULONG BytesFor(const std::vector<Adapter>& adapters) {
  size_t bytes = adapters.size() * sizeof(IP_ADAPTER_INFO);
  for (const Adapter& adapter : adapters) {
    bytes += ExtraRecords(adapter) * sizeof(IP_ADDR_STRING);
  }
  return static_cast<ULONG>(bytes);
}

// Chains `more` after `first`, taking records from `next`; the last link is none.
void Chain(IP_ADDR_STRING& first, const std::vector<IP_ADDR_STRING>& more, IP_ADDR_STRING*& next) {
  IP_ADDR_STRING* previous = &first;
  for (const IP_ADDR_STRING& address : more) {
    *next = address;
    previous->Next = next;
    previous = next++;
  }
  // With nothing to chain, this clears the link of `first` itself, so a link copied from the
  // scenario never survives.
  previous->Next = nullptr;
}

void LayOut(const std::vector<Adapter>& adapters, IP_ADAPTER_INFO* buffer) {
  // `next` only moves forward, across all adapters, so no two chains share a record.
  auto* next = reinterpret_cast<IP_ADDR_STRING*>(buffer + adapters.size());
  for (size_t i = 0; i < adapters.size(); ++i) {
    const Adapter& adapter = adapters[i];
    IP_ADAPTER_INFO& record = buffer[i];
    record = adapter.record;
    record.Next = i + 1 < adapters.size() ? &buffer[i + 1] : nullptr;

    IP_ADDR_STRING* firstChained = next;
    Chain(record.IpAddressList, adapter.moreAddresses, next);
    Chain(record.GatewayList, adapter.moreGateways, next);

    switch (adapter.current) {
      case Adapter::Current::Nowhere:
        record.CurrentIpAddress = nullptr;
        break;
      case Adapter::Current::InChain:
        // The chained addresses lie side by side from `firstChained`, so index 2 is `firstChained
        // + 1`. The index must not exceed the size of `moreAddresses`.
        record.CurrentIpAddress = adapter.currentIndex == 0
                                      ? &record.IpAddressList
                                      : firstChained + (adapter.currentIndex - 1);
        break;
      case Adapter::Current::OutsideChain:
        // Same texts as the first address, but not a record of the chain.
        *next = record.IpAddressList;
        // The copy brought the first address's link with it; without this it would lead into the
        // chain.
        next->Next = nullptr;
        record.CurrentIpAddress = next++;
        break;
    }
  }
}

DWORD __cdecl Answer(IP_ADAPTER_INFO* buffer, ULONG* size) {
  // Logged before any check and before `*size` is overwritten, so failed calls appear too, with
  // the size the caller passed.
  gCalls.push_back({buffer != nullptr, *size});
  const std::vector<Adapter>& adapters = gScenario.adapters;
  if (adapters.empty()) {
    return ERROR_NO_DATA;
  }
  ULONG needed = BytesFor(adapters);
  // A buffer of exactly the announced size therefore overflows once; a retry with the size
  // reported then succeeds, because the addition stays at one record.
  if (buffer != nullptr && gScenario.growsAfterSizeQuery) {
    needed += sizeof(IP_ADAPTER_INFO);
  }
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  // Comes after the size check, so a buffer that is too small still reports overflow.
  if (gScenario.fillStatus != NO_ERROR) {
    return gScenario.fillStatus;
  }
  LayOut(adapters, buffer);
  *size = needed;
  return NO_ERROR;
}

void CopyText(char (&field)[16], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

}  // namespace

bool Install(Scenario scenario) {
  gScenario = std::move(scenario);
  gCalls.clear();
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
  return true;
}

const std::vector<Call>& Calls() { return gCalls; }

IP_ADDR_STRING Address(const std::string& ip, const std::string& mask) {
  IP_ADDR_STRING address{};
  CopyText(address.IpAddress.String, ip);
  CopyText(address.IpMask.String, mask);
  return address;
}

// `n` fills one hardware address byte and the last part of the IP, so 1 to 253 keeps adapters
// distinct and clear of the gateway's 254.
Adapter EthernetAdapter(int n) {
  Adapter adapter;
  IP_ADAPTER_INFO& record = adapter.record;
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
