// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// A stand-in IP Helper library for the tests and the benchmark: GetAdaptersInfo answers whatever
// the program installed with SetAdaptersInfoSource. It replaces Wine's own only when the process
// runs with WINEDLLOVERRIDES="iphlpapi=n" (zrk_use_native_iphlpapi). Built again without
// GetAdaptersInfo, for a library that lacks the function.
#include "system_adapter_record.h"

extern "C" {

// The test program's answer, called with GetAdaptersInfo's own arguments.
using AdaptersInfoSource = DWORD(__cdecl*)(system_records::AdapterRecord* buffer, ULONG* size);

namespace {
AdaptersInfoSource gSource = nullptr;
}  // namespace

__declspec(dllexport) void __cdecl SetAdaptersInfoSource(AdaptersInfoSource source) {
  gSource = source;
}

#ifndef FAKE_IPHLPAPI_WITHOUT_GET_ADAPTERS_INFO
__declspec(dllexport) DWORD WINAPI
    GetAdaptersInfo(system_records::AdapterRecord* buffer, ULONG* size) {
  return gSource != nullptr ? gSource(buffer, size) : ERROR_NO_DATA;
}
#endif

}  // extern "C"
