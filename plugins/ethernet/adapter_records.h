// The IP Helper adapter records as Windows lays them out. The 32-bit mingw headers default to
// a 32-bit time_t, which would move the lease times and shrink the record; every source that
// includes this reads the records with the 64-bit time_t that Windows writes.
#pragma once

#ifndef __MINGW_USE_VC2005_COMPAT
#error "define __MINGW_USE_VC2005_COMPAT for this target, before any Windows header"
#endif

#include <windows.h>
// windows.h first: iptypes.h relies on its types.
#include <iptypes.h>

#include <cstddef>

static_assert(sizeof(time_t) == 8);

static_assert(sizeof(IP_ADDR_STRING) == 40);
static_assert(offsetof(IP_ADDR_STRING, Next) == 0);
static_assert(offsetof(IP_ADDR_STRING, IpAddress) == 4);
static_assert(sizeof(IP_ADDR_STRING::IpAddress.String) == 16);
static_assert(offsetof(IP_ADDR_STRING, IpMask) == 20);
static_assert(sizeof(IP_ADDR_STRING::IpMask.String) == 16);
static_assert(offsetof(IP_ADDR_STRING, Context) == 36);

static_assert(sizeof(IP_ADAPTER_INFO) == 648);
static_assert(offsetof(IP_ADAPTER_INFO, Next) == 0);
static_assert(offsetof(IP_ADAPTER_INFO, ComboIndex) == 4);
static_assert(offsetof(IP_ADAPTER_INFO, AdapterName) == 8);
static_assert(sizeof(IP_ADAPTER_INFO::AdapterName) == 260);
static_assert(offsetof(IP_ADAPTER_INFO, Description) == 268);
static_assert(sizeof(IP_ADAPTER_INFO::Description) == 132);
static_assert(offsetof(IP_ADAPTER_INFO, AddressLength) == 400);
static_assert(offsetof(IP_ADAPTER_INFO, Address) == 404);
static_assert(sizeof(IP_ADAPTER_INFO::Address) == 8);
static_assert(offsetof(IP_ADAPTER_INFO, Index) == 412);
static_assert(offsetof(IP_ADAPTER_INFO, Type) == 416);
static_assert(offsetof(IP_ADAPTER_INFO, DhcpEnabled) == 420);
static_assert(offsetof(IP_ADAPTER_INFO, CurrentIpAddress) == 424);
static_assert(offsetof(IP_ADAPTER_INFO, IpAddressList) == 428);
static_assert(offsetof(IP_ADAPTER_INFO, GatewayList) == 468);
static_assert(offsetof(IP_ADAPTER_INFO, DhcpServer) == 508);
static_assert(offsetof(IP_ADAPTER_INFO, HaveWins) == 548);
static_assert(offsetof(IP_ADAPTER_INFO, PrimaryWinsServer) == 552);
static_assert(offsetof(IP_ADAPTER_INFO, SecondaryWinsServer) == 592);
static_assert(offsetof(IP_ADAPTER_INFO, LeaseObtained) == 632);
static_assert(offsetof(IP_ADAPTER_INFO, LeaseExpires) == 640);
