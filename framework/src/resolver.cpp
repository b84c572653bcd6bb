#include "zrk/host_functions.h"

namespace zrk {
namespace {
// Written once by the entry point, before any other call into the plugin.
std::atomic<HostResolver> g_resolver{nullptr};
}  // namespace

void SetHostResolver(HostResolver resolver) {
  g_resolver.store(resolver, std::memory_order_relaxed);
}

void* ResolveHostFunction(const char* name) {
  const HostResolver resolver = g_resolver.load(std::memory_order_relaxed);
  return resolver == nullptr ? nullptr : resolver(name);
}

}  // namespace zrk
