// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The adapter and address classes, which the adapter list fills from the system's records.
#pragma once

#include "adapter_records.h"
#include "zrk/records.h"

namespace ethernet {

struct AddressData;
struct AdapterData;

extern zrk::ClassRecord<AddressData> gIPAddressClass;
extern zrk::ClassRecord<AdapterData> gAdapterClass;

// A new WindowsEthernetAdapterZRK holding copies of everything it shows, with the reference
// that creating it gave; nil when the host made no instance. `record` lies inside `filled`, and
// its address chains are followed only inside it.
zrk::HostObject MakeAdapter(const AdapterRecord& record, const FilledBuffer& filled);

}  // namespace ethernet
