// The records the plugin registers, word by word as the host reads them.
#include <cstdint>
#include <string>
#include <vector>

#include "ethernet_test_support.h"

namespace ethernet_test {
namespace {

struct ExpectedClass {
  std::string name;
  uint32_t roundedDataSize;
  bool hasConstructor;
  std::vector<standin::FieldRow> properties;
  std::vector<std::string> methods;
};

const std::vector<ExpectedClass> kExpectedClasses = {
    {"WindowsIPAddressZRK", 16, false, {{"IP", "String", 0}, {"Mask", "String", 4}}, {}},
    {"WindowsEthernetAdapterZRK",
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
     {"Gateway(index as integer) as WindowsIPAddressZRK",
      "IP(index as integer) as WindowsIPAddressZRK"}},
    {"WindowsEthernetZRK",
     16,
     true,
     {{"Count", "Integer", 0}},
     {"Item(index as integer) as WindowsEthernetAdapterZRK", "Update"}},
};

using RecordsTest = EthernetTest;

TEST_F(RecordsTest, RegistersExactlyTheThreeClassesInDependencyOrder) {
  EXPECT_EQ(host.AnnouncedVersions(), std::vector<int32_t>{9});
  EXPECT_TRUE(host.Modules().empty());
  EXPECT_TRUE(host.GlobalMethods().empty());
  ASSERT_EQ(host.Registrations().size(), kExpectedClasses.size());
  for (size_t i = 0; i < kExpectedClasses.size(); ++i) {
    EXPECT_EQ(host.Registrations()[i].kind, standin::Registration::Kind::Class);
    EXPECT_EQ(host.Registrations()[i].name, kExpectedClasses[i].name);
  }
}

TEST_F(RecordsTest, ClassRecordsHoldTheirRowsAndZeroWords) {
  for (const ExpectedClass& expected : kExpectedClasses) {
    SCOPED_TRACE(expected.name);
    const standin::ClassInfo* info = host.FindClass(expected.name);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->version, 9u);
    EXPECT_EQ(info->dataSize, expected.roundedDataSize);
    EXPECT_EQ(info->constructor != 0, expected.hasConstructor);
    EXPECT_NE(info->destructor, 0u);
    EXPECT_EQ(info->flags, 4u);
    EXPECT_TRUE(info->events.empty());
    EXPECT_TRUE(info->constants.empty());
    for (int word : {3, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 24, 25}) {
      EXPECT_EQ(info->words[word - 1], 0u) << "word " << word;
    }

    standin::ExpectFieldRows(*info, expected.properties);
    standin::ExpectMethodRows(info->methods, expected.methods);
  }
}

// Objects the program makes itself have no lists: every index gives nil and nothing is
// released, even after the program wrote a count.
TEST_F(RecordsTest, AdapterMadeByTheProgramHasEmptyLists) {
  standin::Object adapter = host.New("WindowsEthernetAdapterZRK");
  ASSERT_TRUE(adapter);
  for (const char* count : {"IPcount", "Gatewaycount"}) {
    ASSERT_TRUE(host.SetProperty(adapter, count, standin::Arg::Int(1000)));
  }
  for (const char* method : {"IP", "Gateway"}) {
    for (int32_t index : {0, 1, 24, 25, 999, -1}) {
      EXPECT_FALSE(Entry(adapter, method, index)) << method << "(" << index << ")";
    }
  }
  EXPECT_FALSE(ObjectProperty(adapter, "CurrentIpAddress"));
  EXPECT_EQ(Text(adapter, "AdapterName"), "");
}

}  // namespace
}  // namespace ethernet_test
