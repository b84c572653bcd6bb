// Results that come from Wine's own limits rather than from the plugin. The demo and call mark
// such a result where they print it, so that a reader does not take it for the plugin's fault.
#pragma once

#include <string>
#include <string_view>

#include "standin/host.h"

namespace hosttool {

// Whether the tool runs under Wine.
bool UnderWine();

// Why the value of `className`.`property`, read after a call of `method` (any method of the
// class for some limits), is Wine's rather than the plugin's; "" when it is not, or when the
// tool does not run under Wine.
std::string WineLimitOf(std::string_view className, std::string_view method,
                        std::string_view property, const standin::Value& value);

}  // namespace hosttool
