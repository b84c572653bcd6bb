// The API a loaded plugin registered, as a host programmer reads it: classes with their
// properties, methods, events and constants, modules, and global methods, in registration order.
#pragma once

#include <string>

#include "standin/host.h"

namespace hosttool {

enum class DescribeFormat { Text, Markdown };

// `fileName` names the DLL in the text; nothing else of the machine goes into it, so that the
// Markdown form can be committed and compared.
std::string Describe(const standin::Host& host, const std::string& fileName, DescribeFormat format);

}  // namespace hosttool
