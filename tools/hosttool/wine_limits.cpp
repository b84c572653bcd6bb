// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "wine_limits.h"

#include <windows.h>

#include <cstdint>

#include "demo.h"
#include "zrk_common/text.h"

namespace hosttool {
namespace {

using zrk_common::EqualsNoCase;

}  // namespace

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string WineLimitOf(std::string_view className, std::string_view method,
                        std::string_view property, const standin::Value& value) {
  if (!value.ok || value.type.kind != standin::TypeKind::Integer) {
    return "";
  }
  for (const DemoScenario* scenario : DemoScenarios()) {
    for (const WineLimit& limit : scenario->wineLimits) {
      if (EqualsNoCase(className, limit.className) && EqualsNoCase(property, limit.property) &&
          (limit.method == nullptr || EqualsNoCase(method, limit.method)) &&
          static_cast<uint32_t>(value.integer) == limit.value && UnderWine()) {
        return limit.explanation;
      }
    }
  }
  return "";
}

}  // namespace hosttool
