// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// libZRKEthernet: the snapshot of this machine's adapters, each with its hardware address and
// its address lists.
#include <ctime>

#include "demo.h"
#include "wine_limits.h"

namespace hosttool {
namespace {

using standin::Arg;

std::string AddressText(Demo& demo, standin::HostObject address) {
  if (address == nullptr) {
    return "none";
  }
  return demo.Get(address, "IP").string.Bytes() + " mask " +
         demo.Get(address, "Mask").string.Bytes();
}

// "IP" or "Gateway" entries 0 to count - 1 of an adapter.
void SayList(Demo& demo, const standin::Object& adapter, const char* method, const char* label,
             int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    standin::Value entry = demo.Call(adapter, method, {Arg::Int(i)});
    demo.Say(std::string("    ") + label + " " + std::to_string(i) + ": " +
             AddressText(demo, entry.object.Get()));
  }
}

// Seconds since 1970-01-01 (UTC), with the date and time when there is one.
std::string LeaseText(int32_t seconds) {
  if (seconds == 0) {
    return "0";
  }
  const std::time_t time = static_cast<uint32_t>(seconds);
  char text[32] = "";
  if (const std::tm* utc = std::gmtime(&time)) {
    std::strftime(text, sizeof text, " (%Y-%m-%d %H:%M:%S UTC)", utc);
  }
  return std::to_string(seconds) + text;
}

}  // namespace

void DemoEthernet(Demo& demo) {
  standin::Object list = demo.New("WindowsEthernetZRK");
  if (!list) {
    return;
  }
  const int32_t count = demo.Get(list, "Count").integer;
  demo.Say("WindowsEthernetZRK: Count " + std::to_string(count));
  if (count == 0) {
    demo.Say("(no adapters reported: a machine or container without network interfaces)");
  }
  for (int32_t i = 0; i < count; ++i) {
    standin::Value item = demo.Call(list, "Item", {Arg::Int(i)});
    const standin::Object& adapter = item.object;
    if (!adapter) {
      demo.Fail("Item(" + std::to_string(i) + ") gave no adapter");
      continue;
    }
    const std::string hardware = demo.Get(adapter, "Address").string.Bytes();
    demo.Say("adapter " + std::to_string(i) + ": " +
             Quoted(demo.Get(adapter, "Description").string.Bytes()));
    demo.Say("    AdapterName " + Quoted(demo.Get(adapter, "AdapterName").string.Bytes()));
    demo.Say("    Address " + (hardware.empty() ? std::string("(none)") : HexBytes(hardware, '-')) +
             " (" + std::to_string(hardware.size()) + " bytes)");
    demo.Say("    Index " + std::to_string(demo.Get(adapter, "Index").integer) + ", Type " +
             std::to_string(demo.Get(adapter, "Type").integer) + ", DhcpEnabled " +
             YesNo(demo.Get(adapter, "DhcpEnabled").boolean));
    standin::Value current = demo.Get(adapter, "CurrentIpAddress");
    demo.Say("    CurrentIpAddress " + AddressText(demo, current.object.Get()));
    const int32_t ipCount = demo.Get(adapter, "IPcount").integer;
    demo.Say("    IPcount " + std::to_string(ipCount));
    SayList(demo, adapter, "IP", "IP", ipCount);
    const int32_t gatewayCount = demo.Get(adapter, "Gatewaycount").integer;
    demo.Say("    Gatewaycount " + std::to_string(gatewayCount));
    SayList(demo, adapter, "Gateway", "Gateway", gatewayCount);
    const standin::Value obtained = demo.Get(adapter, "LeaseObtained");
    const standin::Value expires = demo.Get(adapter, "LeaseExpires");
    const std::string wineLimit =
        WineLimitOf("WindowsEthernetAdapterZRK", "", "LeaseObtained", obtained);
    const std::string wineNote =
        !wineLimit.empty() &&
                !WineLimitOf("WindowsEthernetAdapterZRK", "", "LeaseExpires", expires).empty()
            ? " (" + demo.WineLimit(wineLimit) + ")"
            : "";
    demo.Say("    LeaseObtained " + LeaseText(obtained.integer) + ", LeaseExpires " +
             LeaseText(expires.integer) + wineNote);
  }
  standin::Value past = demo.Call(list, "Item", {Arg::Int(count)});
  demo.Say("Item(" + std::to_string(count) + "), one past the end -> " +
           (past.object ? "an adapter" : "nil"));
  if (past.object) {
    demo.Fail("Item past the end gave an adapter");
  }
}

// Measured under Wine 8 and 10: Wine's IP Helper fills in no lease times.
constexpr WineLimit kEthernetWineLimits[] = {
    {"WindowsEthernetAdapterZRK", nullptr, "LeaseObtained", 0,
     "Wine does not report DHCP leases; Windows gives the times of the adapter's lease"},
    {"WindowsEthernetAdapterZRK", nullptr, "LeaseExpires", 0,
     "Wine does not report DHCP leases; Windows gives the times of the adapter's lease"},
};

extern const DemoScenario kDemo_ethernet = {.registeredName = "WindowsEthernetZRK",
                                            .title = "this machine's network adapters",
                                            .run = &DemoEthernet,
                                            .wineLimits = kEthernetWineLimits};

}  // namespace hosttool
