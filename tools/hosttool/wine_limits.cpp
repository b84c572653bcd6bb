#include "wine_limits.h"

#include <windows.h>

#include <cstdint>

#include "zrk_common/text.h"

namespace hosttool {
namespace {

constexpr uint32_t kNotImplemented = 0x80004001;  // E_NOTIMPL

struct WineLimit {
  const char* className;
  const char* method;  // nullptr: after any method
  const char* property;
  uint32_t value;
  const char* explanation;
};

// Measured under Wine 8 and 10: the taskbar list answers these two with E_NOTIMPL where Windows
// carries them out, and Wine's IP Helper fills in no lease times.
constexpr WineLimit kWineLimits[] = {
    {"WindowsTaskbarListZRK", "SetThumbnailClip", "Lasterror", kNotImplemented,
     "Wine does not implement this; Windows returns S_OK"},
    {"WindowsTaskbarListZRK", "SetTabProperties", "Lasterror", kNotImplemented,
     "Wine does not implement this; Windows returns S_OK"},
    {"WindowsEthernetAdapterZRK", nullptr, "LeaseObtained", 0,
     "Wine does not report DHCP leases; Windows gives the times of the adapter's lease"},
    {"WindowsEthernetAdapterZRK", nullptr, "LeaseExpires", 0,
     "Wine does not report DHCP leases; Windows gives the times of the adapter's lease"},
};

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
  for (const WineLimit& limit : kWineLimits) {
    if (EqualsNoCase(className, limit.className) && EqualsNoCase(property, limit.property) &&
        (limit.method == nullptr || EqualsNoCase(method, limit.method)) &&
        static_cast<uint32_t>(value.integer) == limit.value && UnderWine()) {
      return limit.explanation;
    }
  }
  return "";
}

}  // namespace hosttool
