// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The IP Helper records as GetAdaptersInfo writes them into a 32-bit process, laid out here
// rather than taken from iptypes.h: header versions disagree about the lease times (older ones
// declare them with the compiler's time_t), while the system always writes two 32-bit values.
// The members carry the names the system's documentation gives them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ethernet {

static_assert(sizeof(void*) == 4, "the records of a 32-bit process");

struct AddressText {
  char String[16];  // zero-terminated, unless the system filled all 16 bytes
};

struct AddressRecord {
  const AddressRecord* Next;
  AddressText IpAddress;
  AddressText IpMask;
  uint32_t Context;
};
static_assert(sizeof(AddressRecord) == 40);
static_assert(offsetof(AddressRecord, Next) == 0);
static_assert(offsetof(AddressRecord, IpAddress) == 4);
static_assert(offsetof(AddressRecord, IpMask) == 20);

struct AdapterRecord {
  const AdapterRecord* Next;
  uint32_t ComboIndex;
  char AdapterName[260];
  char Description[132];
  uint32_t AddressLength;
  uint8_t Address[8];
  uint32_t Index;
  uint32_t Type;
  uint32_t DhcpEnabled;
  const AddressRecord* CurrentIpAddress;
  AddressRecord IpAddressList;
  AddressRecord GatewayList;
  AddressRecord DhcpServer;
  int32_t HaveWins;
  AddressRecord PrimaryWinsServer;
  AddressRecord SecondaryWinsServer;
  int32_t LeaseObtained;  // seconds since 1970 UTC; 0 without a DHCP lease
  int32_t LeaseExpires;
};
static_assert(sizeof(AdapterRecord) == 640);
static_assert(offsetof(AdapterRecord, Next) == 0);
static_assert(offsetof(AdapterRecord, AdapterName) == 8);
static_assert(offsetof(AdapterRecord, Description) == 268);
static_assert(offsetof(AdapterRecord, AddressLength) == 400);
static_assert(offsetof(AdapterRecord, Address) == 404);
static_assert(offsetof(AdapterRecord, Index) == 412);
static_assert(offsetof(AdapterRecord, Type) == 416);
static_assert(offsetof(AdapterRecord, DhcpEnabled) == 420);
static_assert(offsetof(AdapterRecord, CurrentIpAddress) == 424);
static_assert(offsetof(AdapterRecord, IpAddressList) == 428);
static_assert(offsetof(AdapterRecord, GatewayList) == 468);
static_assert(offsetof(AdapterRecord, DhcpServer) == 508);
static_assert(offsetof(AdapterRecord, HaveWins) == 548);
static_assert(offsetof(AdapterRecord, PrimaryWinsServer) == 552);
static_assert(offsetof(AdapterRecord, SecondaryWinsServer) == 592);
static_assert(offsetof(AdapterRecord, LeaseObtained) == 632);
static_assert(offsetof(AdapterRecord, LeaseExpires) == 636);

// The bytes GetAdaptersInfo was allowed to fill. A record is read only where it lies wholly
// inside them, so a link the system got wrong ends its chain instead of leading the walk into
// whatever memory follows.
class FilledBuffer {
 public:
  FilledBuffer(const void* start, size_t size)
      : start_(reinterpret_cast<uintptr_t>(start)), size_(size) {}

  // The record at `record`, or nullptr when it is none or does not lie inside.
  template <typename Record>
  const Record* Find(const Record* record) const {
    const uintptr_t address = reinterpret_cast<uintptr_t>(record);
    if (record == nullptr || address < start_ || address % alignof(Record) != 0) {
      return nullptr;
    }
    const uintptr_t offset = address - start_;
    return offset <= size_ && size_ - offset >= sizeof(Record) ? record : nullptr;
  }

 private:
  uintptr_t start_;
  size_t size_;
};

}  // namespace ethernet
