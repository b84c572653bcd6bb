// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The version resource of a DLL, as Windows Explorer shows it under Properties, Details. Read by
// the tool itself from the resource's bytes, every length checked against the block that holds
// it, so that a damaged resource gives "damaged" text instead of a fault in a system DLL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hosttool {

// One line: "12.0.17160, "<description>", <copyright>"; "none" for an empty resource (the file
// has none); "damaged (...)" when its blocks do not hold together.
std::string VersionResourceText(const std::vector<uint8_t>& resource);

}  // namespace hosttool
