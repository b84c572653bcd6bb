// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// WindowsEthernetZRK: a snapshot of the system's adapter list, taken through GetAdaptersInfo
// from IP Helper (iphlpapi.dll in the system folder), which is bound at run time rather than
// linked.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "adapter.h"
#include "object_table.h"
#include "zrk/owners.h"
#include "zrk/plugin.h"
#include "zrk/system_library.h"

namespace ethernet {
namespace {

using zrk::HostObject;

struct EthernetData {
  ObjectTable adapters;
};
static_assert(sizeof(EthernetData) == 8);
static_assert(offsetof(EthernetData, adapters.count) == 0);
static_assert(offsetof(EthernetData, adapters.entries) == 4);

// Zero-filled room after the bytes the system is told of; nothing is read from it.
constexpr ULONG kRecordSlack = 100;

// The status when no function could be bound: a failure like any other non-zero status.
constexpr DWORD kNotBound = 1;

using GetAdaptersInfoFunction = DWORD(WINAPI*)(AdapterRecord* buffer, ULONG* size);

// A failed binding is not remembered, so the next snapshot tries again.
constinit zrk::SystemFunction<GetAdaptersInfoFunction> gGetAdaptersInfo{"iphlpapi.dll",
                                                                        "GetAdaptersInfo"};

extern zrk::ClassRecord<EthernetData> gEthernetClass;

DWORD CallGetAdaptersInfo(AdapterRecord* buffer, ULONG* size) {
  const GetAdaptersInfoFunction function = gGetAdaptersInfo.Get();
  return function != nullptr ? function(buffer, size) : kNotBound;
}

void TakeSnapshot(HostObject instance) {
  ObjectTable& adapters = gEthernetClass.Data(instance)->adapters;

  ULONG size = 0;
  CallGetAdaptersInfo(nullptr, &size);

  if (!AllocateObjectTable(adapters)) {
    return;
  }
  if (size > MAXDWORD - kRecordSlack) {
    return;  // no buffer of that size exists; the sum must not wrap to a small one
  }
  zrk::GlobalBuffer records = zrk::AllocateGlobal(size + kRecordSlack);
  if (!records) {
    return;
  }
  // The slack is not announced: the system fills only what it asked for, and the records are
  // read only from there, whatever size the call leaves behind.
  const FilledBuffer filled(records.As(), size);
  if (CallGetAdaptersInfo(records.As<AdapterRecord>(), &size) != 0) {
    return;
  }
  FillObjectTable(
      adapters, filled.Find(records.As<AdapterRecord>()),
      [&](const AdapterRecord& record) { return filled.Find(record.Next); },
      [&](const AdapterRecord& record) { return MakeAdapter(record, filled); });
}

void ClearAdapters(HostObject instance) {
  ReleaseObjectTable(gEthernetClass.Data(instance)->adapters);
}

HostObject Item(HostObject instance, int32_t index) {
  return ObjectTableEntry(gEthernetClass.Data(instance)->adapters, index);
}

// The old snapshot goes before the new one is taken: a failed snapshot leaves an empty list.
void Update(HostObject instance) {
  ClearAdapters(instance);
  TakeSnapshot(instance);
}

constexpr zrk::FieldRow kProperties[] = {
    zrk::Field("Count", "Integer", offsetof(EthernetData, adapters.count)),
};

constexpr auto kMethods =
    zrk::Rows(zrk::Method(Item, "Item(index as integer) as WindowsEthernetAdapterZRK"),
              zrk::Method(Update, "Update"));

constinit zrk::ClassRecord<EthernetData> gEthernetClass{{.name = "WindowsEthernetZRK",
                                                         .dataSize = sizeof(EthernetData),
                                                         .constructor = TakeSnapshot,
                                                         .destructor = ClearAdapters,
                                                         .properties = kProperties,
                                                         .methods = kMethods}};

// Each class after the classes its declarations name.
constexpr zrk::Registration kRegistrations[] = {
    zrk::Class(gIPAddressClass),
    zrk::Class(gAdapterClass),
    zrk::Class(gEthernetClass),
};

}  // namespace
}  // namespace ethernet

zrk::Registrations zrk::PluginRegistrations() { return ethernet::kRegistrations; }
