// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Results that come from Wine's own limits rather than from the plugin. The demo and call mark
// such a result where they print it, so that a reader does not take it for the plugin's fault.
// The limits are the demo scenarios' (DemoScenario::wineLimits, beside each plugin's tests): the
// host tool, which has no scenario, marks none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "standin/host.h"

namespace hosttool {

// An integer property whose value `value`, read after a call of `method`, is Wine's.
struct WineLimit {
  const char* className;
  const char* method;  // nullptr: after any method
  const char* property;
  uint32_t value;
  const char* explanation;
};

// Whether the tool runs under Wine.
bool UnderWine();

// Why the value of `className`.`property`, read after a call of `method` (any method of the
// class for some limits), is Wine's rather than the plugin's; "" when it is not, or when the
// tool does not run under Wine.
std::string WineLimitOf(std::string_view className, std::string_view method,
                        std::string_view property, const standin::Value& value);

}  // namespace hosttool
