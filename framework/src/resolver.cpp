// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "zrk/host_functions.h"

namespace zrk {
namespace {
// Written once by the entry point, before any other call into the plugin.
std::atomic<HostResolver> gResolver{nullptr};
}  // namespace

void SetHostResolver(HostResolver resolver) {
  gResolver.store(resolver, std::memory_order_relaxed);
}

void* ResolveHostFunction(const char* name) {
  const HostResolver resolver = gResolver.load(std::memory_order_relaxed);
  return resolver == nullptr ? nullptr : resolver(name);
}

}  // namespace zrk
