// Host strings and memory blocks made from bytes, and instances made by class name.
#pragma once

#include <cstdint>

#include "zrk/host.h"

namespace zrk {

// A new host string of `length` bytes tagged `encoding`, or nil (always nil for zero bytes).
// UTF-16 and UTF-32 text comes back converted to UTF-8 by the host.
HostString MakeString(const void* bytes, uint32_t length, uint32_t encoding);

// A new memory block of exactly `length` bytes holding a copy, or nil.
HostMemoryBlock MakeMemoryBlock(const void* bytes, int32_t length);

// A new instance of a class of this plugin, with one reference, or nil.
inline HostObject NewInstance(const char* className) { return PluginNewInstance(className); }

}  // namespace zrk
