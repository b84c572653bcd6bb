// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// WindowsIPAddressZRK and WindowsEthernetAdapterZRK: copies of one adapter record and its
// address records. Nothing here points into the system's buffer once a Make function returns.
#include "adapter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "object_table.h"
#include "zrk/owners.h"
#include "zrk/strings.h"

namespace ethernet {

using zrk::HostObject;
using zrk::HostString;

struct AddressData {
  HostString ip;
  HostString mask;
};
static_assert(sizeof(AddressData) == 8);
static_assert(offsetof(AddressData, ip) == 0);
static_assert(offsetof(AddressData, mask) == 4);

struct AdapterData {
  HostString adapterName;
  HostString description;
  HostString address;  // raw hardware address bytes
  int32_t index;
  int32_t type;
  uint8_t dhcpEnabled;
  HostObject currentIpAddress;  // a second reference on one entry of ipList
  ObjectTable ipList;
  ObjectTable gatewayList;
  HostObject dhcpServer;
  uint8_t haveWins;
  HostObject primaryWinsServer;
  HostObject secondaryWinsServer;
  int32_t leaseObtained;
  int32_t leaseExpires;
};
static_assert(sizeof(AdapterData) == 68);
static_assert(offsetof(AdapterData, adapterName) == 0x00);
static_assert(offsetof(AdapterData, description) == 0x04);
static_assert(offsetof(AdapterData, address) == 0x08);
static_assert(offsetof(AdapterData, index) == 0x0C);
static_assert(offsetof(AdapterData, type) == 0x10);
static_assert(offsetof(AdapterData, dhcpEnabled) == 0x14);
static_assert(offsetof(AdapterData, currentIpAddress) == 0x18);
static_assert(offsetof(AdapterData, ipList.count) == 0x1C);
static_assert(offsetof(AdapterData, ipList.entries) == 0x20);
static_assert(offsetof(AdapterData, gatewayList.count) == 0x24);
static_assert(offsetof(AdapterData, gatewayList.entries) == 0x28);
static_assert(offsetof(AdapterData, dhcpServer) == 0x2C);
static_assert(offsetof(AdapterData, haveWins) == 0x30);
static_assert(offsetof(AdapterData, primaryWinsServer) == 0x34);
static_assert(offsetof(AdapterData, secondaryWinsServer) == 0x38);
static_assert(offsetof(AdapterData, leaseObtained) == 0x3C);
static_assert(offsetof(AdapterData, leaseExpires) == 0x40);

namespace {

// The text of a fixed-size array up to its zero, never past the array, even when the system
// left no zero in it.
template <size_t N>
HostString MacRomanText(const char (&text)[N]) {
  const void* zero = std::memchr(text, 0, N);
  const size_t length = zero == nullptr ? N : static_cast<const char*>(zero) - text;
  return zrk::MakeString(text, static_cast<uint32_t>(length), zrk::EncodingMacRoman);
}

// A new WindowsIPAddressZRK with copies of the record's two texts; its Next is not followed.
HostObject MakeIPAddress(const AddressRecord& record) {
  const HostObject instance = zrk::NewInstance("WindowsIPAddressZRK");
  if (instance == nullptr) {
    return nullptr;
  }
  AddressData* data = gIPAddressClass.Data(instance);
  data->mask = MacRomanText(record.IpMask.String);
  data->ip = MacRomanText(record.IpAddress.String);
  return instance;
}

void DestroyAddress(HostObject instance) {
  AddressData* data = gIPAddressClass.Data(instance);
  zrk::ReleaseField(data->ip);
  zrk::ReleaseField(data->mask);
}

void DestroyAdapter(HostObject instance) {
  AdapterData* data = gAdapterClass.Data(instance);
  zrk::ReleaseField(data->adapterName);
  zrk::ReleaseField(data->description);
  zrk::ReleaseField(data->address);
  zrk::ReleaseField(data->currentIpAddress);
  zrk::ReleaseField(data->dhcpServer);
  zrk::ReleaseField(data->primaryWinsServer);
  zrk::ReleaseField(data->secondaryWinsServer);
  ReleaseObjectTable(data->ipList);
  ReleaseObjectTable(data->gatewayList);
}

HostObject Gateway(HostObject instance, int32_t index) {
  return ObjectTableEntry(gAdapterClass.Data(instance)->gatewayList, index);
}

HostObject IP(HostObject instance, int32_t index) {
  return ObjectTableEntry(gAdapterClass.Data(instance)->ipList, index);
}

}  // namespace

HostObject MakeAdapter(const AdapterRecord& record, const FilledBuffer& filled) {
  // Owned until it is handed out: on any early return the host destroys it, and its
  // destructor releases whatever was filled in.
  zrk::ObjectRef instance = zrk::ObjectRef::Adopt(zrk::NewInstance("WindowsEthernetAdapterZRK"));
  if (!instance) {
    return nullptr;
  }
  AdapterData* data = gAdapterClass.Data(instance.Get());

  data->adapterName = MacRomanText(record.AdapterName);
  data->description = MacRomanText(record.Description);
  const uint32_t addressLength = std::min<uint32_t>(record.AddressLength, sizeof record.Address);
  data->address = zrk::MakeString(record.Address, addressLength, zrk::EncodingUnknown);

  data->index = static_cast<int32_t>(record.Index);
  data->type = static_cast<int32_t>(record.Type);
  data->dhcpEnabled = static_cast<uint8_t>(record.DhcpEnabled);
  data->haveWins = static_cast<uint8_t>(record.HaveWins);
  data->leaseObtained = record.LeaseObtained;
  data->leaseExpires = record.LeaseExpires;

  // Made whatever DhcpEnabled and HaveWins say.
  data->dhcpServer = MakeIPAddress(record.DhcpServer);
  data->primaryWinsServer = MakeIPAddress(record.PrimaryWinsServer);
  data->secondaryWinsServer = MakeIPAddress(record.SecondaryWinsServer);

  // The first record of each chain is embedded in the adapter record; the links after it are
  // followed only inside the buffer.
  const auto next = [&](const AddressRecord& address) { return filled.Find(address.Next); };
  if (AllocateObjectTable(data->gatewayList)) {
    FillObjectTable(data->gatewayList, &record.GatewayList, next, MakeIPAddress);
  }

  if (AllocateObjectTable(data->ipList)) {
    // The current address is recognised by its record, not its text.
    FillObjectTable(data->ipList, &record.IpAddressList, next, [&](const AddressRecord& address) {
      const HostObject object = MakeIPAddress(address);
      if (object != nullptr && &address == record.CurrentIpAddress) {
        zrk::ReleaseField(data->currentIpAddress);
        data->currentIpAddress = zrk::Retained(object);
      }
      return object;
    });
  }
  return instance.Release();
}

namespace {

constexpr zrk::FieldRow kAddressProperties[] = {
    zrk::Field("IP", "String", offsetof(AddressData, ip)),
    zrk::Field("Mask", "String", offsetof(AddressData, mask)),
};

constexpr zrk::FieldRow kAdapterProperties[] = {
    zrk::Field("AdapterName", "String", offsetof(AdapterData, adapterName)),
    zrk::Field("Description", "String", offsetof(AdapterData, description)),
    zrk::Field("Address", "String", offsetof(AdapterData, address)),
    zrk::Field("Index", "Integer", offsetof(AdapterData, index)),
    zrk::Field("Type", "Integer", offsetof(AdapterData, type)),
    zrk::Field("DhcpEnabled", "Boolean", offsetof(AdapterData, dhcpEnabled)),
    zrk::Field("CurrentIpAddress", "WindowsIPAddressZRK", offsetof(AdapterData, currentIpAddress)),
    zrk::Field("IPcount", "Integer", offsetof(AdapterData, ipList.count)),
    zrk::Field("Gatewaycount", "Integer", offsetof(AdapterData, gatewayList.count)),
    zrk::Field("DhcpServer", "WindowsIPAddressZRK", offsetof(AdapterData, dhcpServer)),
    zrk::Field("HaveWins", "Boolean", offsetof(AdapterData, haveWins)),
    zrk::Field("PrimaryWinsServer", "WindowsIPAddressZRK",
               offsetof(AdapterData, primaryWinsServer)),
    zrk::Field("SecondaryWinsServer", "WindowsIPAddressZRK",
               offsetof(AdapterData, secondaryWinsServer)),
    zrk::Field("LeaseObtained", "Integer", offsetof(AdapterData, leaseObtained)),
    zrk::Field("LeaseExpires", "Integer", offsetof(AdapterData, leaseExpires)),
};

constexpr auto kAdapterMethods =
    zrk::Rows(zrk::Method(Gateway, "Gateway(index as integer) as WindowsIPAddressZRK"),
              zrk::Method(IP, "IP(index as integer) as WindowsIPAddressZRK"));

}  // namespace

constinit zrk::ClassRecord<AddressData> gIPAddressClass{{.name = "WindowsIPAddressZRK",
                                                         .dataSize = sizeof(AddressData),
                                                         .destructor = DestroyAddress,
                                                         .properties = kAddressProperties}};

constinit zrk::ClassRecord<AdapterData> gAdapterClass{{.name = "WindowsEthernetAdapterZRK",
                                                       .dataSize = sizeof(AdapterData),
                                                       .destructor = DestroyAdapter,
                                                       .properties = kAdapterProperties,
                                                       .methods = kAdapterMethods}};

}  // namespace ethernet
