// The adapter and address classes, which the adapter list fills from the system's records.
#pragma once

#include "adapter_records.h"
#include "zrk/records.h"

namespace ethernet {

extern zrk::ClassDefinition gIPAddressClass;
extern zrk::ClassDefinition gAdapterClass;

// A new WindowsEthernetAdapterZRK holding copies of everything it shows, with the reference
// that creating it gave; nil when the host made no instance.
zrk::HostObject MakeAdapter(const IP_ADAPTER_INFO& record);

}  // namespace ethernet
