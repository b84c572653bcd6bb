// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The adapter record as GetAdaptersInfo writes it into a 32-bit process, written out for the
// tests: 640 bytes with two 32-bit lease times at its end, whatever time_t the installed
// iptypes.h would give its own IP_ADAPTER_INFO. The address record has one layout everywhere.
#pragma once

#include <windows.h>
// windows.h first: iptypes.h relies on its types.
#include <iptypes.h>

#include <cstddef>
#include <cstdint>

namespace system_records {

struct AdapterRecord {
  AdapterRecord* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  IP_ADDR_STRING* CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  int32_t LeaseObtained;
  int32_t LeaseExpires;
};

static_assert(sizeof(IP_ADDR_STRING) == 40);
static_assert(offsetof(IP_ADDR_STRING, Next) == 0);
static_assert(offsetof(IP_ADDR_STRING, IpAddress) == 4);
static_assert(offsetof(IP_ADDR_STRING, IpMask) == 20);

static_assert(sizeof(AdapterRecord) == 640);
static_assert(offsetof(AdapterRecord, AdapterName) == 8);
static_assert(offsetof(AdapterRecord, Description) == 268);
static_assert(offsetof(AdapterRecord, AddressLength) == 400);
static_assert(offsetof(AdapterRecord, Address) == 404);
static_assert(offsetof(AdapterRecord, Index) == 412);
static_assert(offsetof(AdapterRecord, CurrentIpAddress) == 424);
static_assert(offsetof(AdapterRecord, IpAddressList) == 428);
static_assert(offsetof(AdapterRecord, GatewayList) == 468);
static_assert(offsetof(AdapterRecord, DhcpServer) == 508);
static_assert(offsetof(AdapterRecord, HaveWins) == 548);
static_assert(offsetof(AdapterRecord, PrimaryWinsServer) == 552);
static_assert(offsetof(AdapterRecord, SecondaryWinsServer) == 592);
static_assert(offsetof(AdapterRecord, LeaseObtained) == 632);
static_assert(offsetof(AdapterRecord, LeaseExpires) == 636);

}  // namespace system_records
