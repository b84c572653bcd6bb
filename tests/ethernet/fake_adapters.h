// Adapter chains for the stand-in IP Helper library: a test describes the records, and the
// library's GetAdaptersInfo lays them out in the caller's buffer as Windows does (64-bit time_t,
// adapters first, the chained address records after them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "adapter_records.h"

namespace fake {

struct Adapter {
  // Copied as it stands, except for the links, which the layout sets.
  IP_ADAPTER_INFO record{};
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
};

struct Call {
  bool withBuffer;
  ULONG sizeGiven;
};

// Loads the stand-in library (IPHLPAPI, as the plugin does) and makes it answer `scenario`. False
// when the library or its setter cannot be found.
bool Install(Scenario scenario);
// The calls of GetAdaptersInfo since the last Install.
const std::vector<Call>& Calls();

// An address record with the two texts (each cut to 15 characters and a zero).
IP_ADDR_STRING Address(const std::string& ip, const std::string& mask);
// An Ethernet adapter numbered `n`: name "{adapter-n}", description "Adapter n", hardware
// address 02-00-00-00-00-n, index 10 + n, one address "10.0.0.n" and one gateway.
Adapter EthernetAdapter(int n);
// `count` of them, numbered from 1.
std::vector<Adapter> EthernetAdapters(int count);

}  // namespace fake
