// The version resource of a DLL, as Windows Explorer shows it under Properties, Details.
#pragma once

#include <string>

namespace hosttool {

// One line: "12.0.17160, "<description>", <copyright>", or "none" when the file has no version
// resource.
std::string VersionResourceText(const std::string& path);

}  // namespace hosttool
