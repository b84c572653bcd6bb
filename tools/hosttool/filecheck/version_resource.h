// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The version resource of a DLL, as Explorer shows it under Properties, Details. Read by the tool
// itself, every length checked, so a damaged resource says so instead of faulting a system DLL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hosttool {

// One line: "12.0.17160, "<description>", <copyright>"; "none" for an empty resource (the file
// has none); "damaged (...)" when its blocks do not hold together.
std::string VersionResourceText(const std::vector<uint8_t>& resource);

}  // namespace hosttool
