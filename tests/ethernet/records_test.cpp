// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The records the plugin registers, word by word as the host reads them.
#include <cstdint>
#include <string>
#include <vector>

#include "ethernet_cases.h"
#include "ethernet_test_support.h"

namespace ethernet_test {
namespace {

// The expected declarations are taken from the shared case table, so a method added to a class
// must get its row in that table before the record check can pass.
std::vector<std::string> MethodsOf(const char* className) {
  return standin::DeclarationsOf(ethernet_cases::MethodCases(), className);
}

// The order is part of the expectation, because registrations are compared with these rows index
// by index: the adapter names WindowsIPAddressZRK as a property type, so the address class comes
// first. The numbers are byte offsets into the class data. Words without a property are left out,
// such as 0x20 between IPcount at 0x1C and Gatewaycount at 0x24.
const std::vector<standin::ExpectedClass> kExpectedClasses = {
    {ethernet_cases::kAddress,
     16,
     false,
     {{"IP", "String", 0}, {"Mask", "String", 4}},
     {},
     MethodsOf(ethernet_cases::kAddress),
     {},
     {}},
    {ethernet_cases::kAdapter,
     80,
     false,
     {
         {"AdapterName", "String", 0x00},
         {"Description", "String", 0x04},
         {"Address", "String", 0x08},
         {"Index", "Integer", 0x0C},
         {"Type", "Integer", 0x10},
         {"DhcpEnabled", "Boolean", 0x14},
         {"CurrentIpAddress", "WindowsIPAddressZRK", 0x18},
         {"IPcount", "Integer", 0x1C},
         {"Gatewaycount", "Integer", 0x24},
         {"DhcpServer", "WindowsIPAddressZRK", 0x2C},
         {"HaveWins", "Boolean", 0x30},
         {"PrimaryWinsServer", "WindowsIPAddressZRK", 0x34},
         {"SecondaryWinsServer", "WindowsIPAddressZRK", 0x38},
         {"LeaseObtained", "Integer", 0x3C},
         {"LeaseExpires", "Integer", 0x40},
     },
     {},
     MethodsOf(ethernet_cases::kAdapter),
     {},
     {}},
    {ethernet_cases::kList,
     16,
     true,
     {{"Count", "Integer", 0}},
     {},
     MethodsOf(ethernet_cases::kList),
     {},
     {}},
};

using RecordsTest = EthernetTest;

TEST_F(RecordsTest, RegistersExactlyTheThreeClassesInDependencyOrder) {
  EXPECT_EQ(host.AnnouncedVersions(), std::vector<int32_t>{9});
  EXPECT_TRUE(host.Modules().empty());
  EXPECT_TRUE(host.GlobalMethods().empty());
  // The sizes must match before the loop, which uses one index for both lists.
  ASSERT_EQ(host.Registrations().size(), kExpectedClasses.size());
  for (size_t i = 0; i < kExpectedClasses.size(); ++i) {
    EXPECT_EQ(host.Registrations()[i].kind, standin::Registration::Kind::Class);
    EXPECT_EQ(host.Registrations()[i].name, kExpectedClasses[i].name);
  }
}

TEST_F(RecordsTest, ClassRecordsHoldTheirRowsAndZeroWords) {
  for (const standin::ExpectedClass& expected : kExpectedClasses) {
    standin::ExpectClassRecord(host, expected);
  }
}

// Objects the program makes itself have no lists: every index gives nil and nothing is
// released, even after the program wrote a count.
TEST_F(RecordsTest, AdapterMadeByTheProgramHasEmptyLists) {
  standin::Object adapter = host.New("WindowsEthernetAdapterZRK");
  ASSERT_TRUE(adapter);
  // The counts can be written by the program, so 1000 claims far more entries than exist.
  for (const char* count : {"IPcount", "Gatewaycount"}) {
    ASSERT_TRUE(host.SetProperty(adapter, count, standin::Arg::Int(1000)));
  }
  for (const char* method : {"IP", "Gateway"}) {
    // 24 and 25 lie on either side of the 25-entry limit, 999 is below the written count but far
    // outside the table, and -1 must not pass as a small index.
    for (int32_t index : {0, 1, 24, 25, 999, -1}) {
      EXPECT_FALSE(Entry(adapter, method, index)) << method << "(" << index << ")";
    }
  }
  // Fields that were not filled read as nil or as an empty text, so a fresh adapter can be read
  // without a snapshot.
  EXPECT_FALSE(ObjectProperty(adapter, "CurrentIpAddress"));
  EXPECT_EQ(Text(adapter, "AdapterName"), "");
}

}  // namespace
}  // namespace ethernet_test
