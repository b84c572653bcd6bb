// Adapter chains for the stand-in IP Helper library: a test describes the records, and the
// library's GetAdaptersInfo lays them out in the caller's buffer in the 640-byte records of a
// 32-bit process. The first adapter record starts the buffer and the last record in memory ends
// the part that is filled, right before a page that cannot be read while the caller walks the
// chain: a read past the records is counted (ReadsPastTheRecords), not answered with zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "system_adapter_record.h"

namespace fake {

struct Adapter {
  // Copied as it stands, except for the links, which the layout sets.
  system_records::AdapterRecord record{};
  // Chained after the embedded IpAddressList and GatewayList records.
  std::vector<IP_ADDR_STRING> moreAddresses;
  std::vector<IP_ADDR_STRING> moreGateways;

  // Where the record's CurrentIpAddress points.
  enum class Current { Nowhere, InChain, OutsideChain };
  Current current = Current::Nowhere;
  size_t currentIndex = 0;  // InChain: 0 is the embedded record, k the k-th chained one
};

struct Scenario {
  std::vector<Adapter> adapters;
  // The call with a buffer needs one more adapter record than the size query announced, as
  // when an adapter appears between the two calls.
  bool growsAfterSizeQuery = false;
  // Any status other than 0: the call with a buffer returns it without writing.
  DWORD fillStatus = NO_ERROR;
  // Set: the last adapter record's Next, or the last link of the first adapter's address chain,
  // points this many bytes before the end of the buffer the caller announced (0: just past it)
  // instead of being none.
  std::optional<size_t> lastAdapterLinkBeforeTheEnd{};
  std::optional<size_t> lastAddressLinkBeforeTheEnd{};
};

struct Call {
  bool withBuffer;
  ULONG sizeGiven;
  ULONG sizeLeft;  // what the call left in the size variable
};

// Loads the stand-in library (IPHLPAPI, found by the DLL search) and makes it answer
// `scenario`, and points the loaded Ethernet plugin at the stand-in's folder (see
// PointPluginAt). False when the library or its setter cannot be found, or the plugin is not
// loaded.
bool Install(Scenario scenario);
// Makes the loaded Ethernet plugin see `folder` as the system folder, through its import of
// GetSystemDirectoryA: the plugin loads IP Helper from the system folder only, where the tests
// cannot put a library of their own. False when the plugin is not loaded.
bool PointPluginAt(const std::string& folder);
// This program's own folder.
std::string ProgramFolder();
// The calls of GetAdaptersInfo since the last Install.
const std::vector<Call>& Calls();
// Reads of the unreadable page after the filled records since the last Install. A write there
// is the caller's heap taking the freed buffer back and is not counted.
int ReadsPastTheRecords();

// An address record with the two texts (each cut to 15 characters and a zero).
IP_ADDR_STRING Address(const std::string& ip, const std::string& mask);
// An Ethernet adapter numbered `n`: name "{adapter-n}", description "Adapter n", hardware
// address 02-00-00-00-00-n, index 10 + n, one address "10.0.0.n" and one gateway.
Adapter EthernetAdapter(int n);
// `count` of them, numbered from 1.
std::vector<Adapter> EthernetAdapters(int count);

}  // namespace fake
