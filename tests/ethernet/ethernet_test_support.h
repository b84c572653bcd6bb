// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// What the adapter tests share: the plugin loaded into the host stand-in with the classes'
// declared data sizes, and short ways to reach lists, entries and texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ethernet_cases.h"
#include "standin/gtest.h"
#include "standin/host.h"

namespace ethernet_test {

class EthernetTest : public standin::PluginTest {
 protected:
  EthernetTest() : PluginTest("libZRKEthernet") {}

  void SetUp() override {
    PluginTest::SetUp();
    for (const ethernet_cases::DeclaredSize& declared : ethernet_cases::kDeclaredSizes) {
      host.ExpectDataSize(declared.className, declared.size);
    }
  }

  // An entry of a list: `method` is "Item", "IP" or "Gateway".
  standin::Object Entry(const standin::Object& owner, std::string_view method, int32_t index) {
    standin::Value value = host.Call(owner, method, {standin::Arg::Int(index)});
    EXPECT_TRUE(value.ok) << method << "(" << index << "): " << value.error;
    return std::move(value.object);
  }

  standin::Object ObjectProperty(const standin::Object& owner, std::string_view property) {
    standin::Value value = host.GetProperty(owner, property);
    EXPECT_TRUE(value.ok) << property << ": " << value.error;
    return std::move(value.object);
  }

  standin::String StringProperty(const standin::Object& owner, std::string_view property) {
    standin::Value value = host.GetProperty(owner, property);
    EXPECT_TRUE(value.ok) << property << ": " << value.error;
    return std::move(value.string);
  }

  std::string Text(const standin::Object& owner, std::string_view property) {
    return StringProperty(owner, property).Bytes();
  }

  int32_t Integer(const standin::Object& owner, std::string_view property) {
    const standin::Value value = host.GetProperty(owner, property);
    EXPECT_TRUE(value.ok) << property << ": " << value.error;
    return value.integer;
  }

  bool Boolean(const standin::Object& owner, std::string_view property) {
    const standin::Value value = host.GetProperty(owner, property);
    EXPECT_TRUE(value.ok) << property << ": " << value.error;
    return value.boolean;
  }

  // The IP and Mask texts of an address object; "-" for nil.
  std::string AddressTexts(const standin::Object& address) {
    if (!address) {
      return "-";
    }
    return Text(address, "IP") + "/" + Text(address, "Mask");
  }
};

}  // namespace ethernet_test
