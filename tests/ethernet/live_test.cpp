// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Against Wine's own IP Helper: the snapshot holds what GetAdaptersInfo reports to this test
// itself, read through the test's own 640-byte record, lease times included (Wine writes 0 for
// both).
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ethernet_test_support.h"
#include "system_adapter_record.h"
// After the records: iphlpapi.h needs their types.
#include <iphlpapi.h>

namespace ethernet_test {
namespace {

// Caps the adapter list and each address chain alike. ExpectSameAdapter and the count checks
// demand equal sizes, so this has to match the number of entries the plugin keeps.
constexpr size_t kKept = 25;

template <size_t N>
std::string BoundedText(const char (&text)[N]) {
  const void* zero = std::memchr(text, 0, N);
  return std::string(text, zero ? static_cast<const char*>(zero) - text : N);
}

// Gives the same "ip/mask" form as the fixture's member of this name, so the two sides compare as
// strings. Inside LiveTest the name finds the member, which takes a plugin object.
std::string AddressTexts(const IP_ADDR_STRING& address) {
  return BoundedText(address.IpAddress.String) + "/" + BoundedText(address.IpMask.String);
}

// Holds copies only, no pointers into the system's buffer, so it stays valid after that buffer is
// gone.
struct SystemAdapter {
  std::string name;
  std::string description;
  std::string address;
  int32_t index;
  int32_t type;
  bool dhcpEnabled;
  bool haveWins;
  int32_t leaseObtained;
  int32_t leaseExpires;
  std::vector<std::string> ips;  // the first 25 of the chain
  std::vector<std::string> gateways;
  int currentIndex = -1;  // the chain entry CurrentIpAddress points at, if any
  std::string dhcpServer;
  std::string primaryWinsServer;
  std::string secondaryWinsServer;
};

// The embedded first record counts even when its texts are empty, so the result has at least one
// entry. `currentIndex` is written only on a match; a current address that is null, outside the
// chain or beyond the kept entries leaves it as it was.
std::vector<std::string> ChainTexts(const IP_ADDR_STRING& first, const IP_ADDR_STRING* current,
                                    int* currentIndex) {
  std::vector<std::string> texts;
  for (const IP_ADDR_STRING* record = &first; record != nullptr && texts.size() < kKept;
       record = record->Next) {
    // Compares record addresses, not texts, so two entries with equal texts stay distinct. The
    // size before the push is the index this record is about to get: 0 for the embedded one.
    if (record == current && currentIndex != nullptr) {
      *currentIndex = static_cast<int>(texts.size());
    }
    texts.push_back(AddressTexts(*record));
  }
  return texts;
}

// The adapters as this test reads them itself, the first 25 of the chain.
std::vector<SystemAdapter> ReadSystemAdapters() {
  using system_records::AdapterRecord;
  ULONG size = 0;
  // Without a buffer the call only reports the size needed, so its status is not looked at; a size
  // still 0 afterwards gives an empty result below.
  GetAdaptersInfo(nullptr, &size);
  // As many bytes as the system asked for, in records of its own alignment.
  std::vector<AdapterRecord> buffer(size / sizeof(AdapterRecord) + 1);
  std::vector<SystemAdapter> adapters;
  if (size == 0 ||
      GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size) != NO_ERROR) {
    return adapters;
  }
  // The links point into `buffer`, which ends with this function, so everything needed is copied
  // out during the walk.
  for (const AdapterRecord* record = buffer.data(); record != nullptr && adapters.size() < kKept;
       record = record->Next) {
    SystemAdapter adapter;
    adapter.name = BoundedText(record->AdapterName);
    adapter.description = BoundedText(record->Description);
    // Raw bytes that may include zeros, so the length comes from the record, held to the size of
    // the array.
    adapter.address.assign(reinterpret_cast<const char*>(record->Address),
                           std::min<size_t>(record->AddressLength, sizeof record->Address));
    adapter.index = static_cast<int32_t>(record->Index);
    adapter.type = static_cast<int32_t>(record->Type);
    // Only the low byte decides: 1 gives true, while 256 would give false.
    adapter.dhcpEnabled = static_cast<uint8_t>(record->DhcpEnabled) != 0;
    adapter.haveWins = static_cast<uint8_t>(record->HaveWins) != 0;
    adapter.leaseObtained = record->LeaseObtained;
    adapter.leaseExpires = record->LeaseExpires;
    adapter.ips =
        ChainTexts(record->IpAddressList, record->CurrentIpAddress, &adapter.currentIndex);
    adapter.gateways = ChainTexts(record->GatewayList, nullptr, nullptr);
    adapter.dhcpServer = AddressTexts(record->DhcpServer);
    adapter.primaryWinsServer = AddressTexts(record->PrimaryWinsServer);
    adapter.secondaryWinsServer = AddressTexts(record->SecondaryWinsServer);
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

// Takes the test's own reading of the adapters before each test creates the plugin's list. The
// comparisons rely on the system's adapters staying the same between the two readings.
class LiveTest : public EthernetTest {
 protected:
  void SetUp() override {
    EthernetTest::SetUp();
    system_ = ReadSystemAdapters();
  }

  // A failed ASSERT leaves only this helper; the calling test goes on with its next statement.
  void ExpectSameAdapter(const standin::Object& adapter, const SystemAdapter& expected) {
    ASSERT_TRUE(adapter);
    SCOPED_TRACE(expected.name);
    const standin::String name = StringProperty(adapter, "AdapterName");
    EXPECT_EQ(name.Bytes(), expected.name);
    // A string that tests false has no encoding to compare and is judged by its bytes alone.
    if (name) {
      EXPECT_EQ(name.Encoding(), standin::EncodingMacRoman);
    }
    EXPECT_EQ(Text(adapter, "Description"), expected.description);
    const standin::String address = StringProperty(adapter, "Address");
    EXPECT_EQ(address.Bytes(), expected.address);
    // The hardware address is bytes rather than text, so no particular encoding is expected.
    if (address) {
      EXPECT_EQ(address.Encoding(), standin::EncodingUnknown);
    }
    EXPECT_EQ(Integer(adapter, "Index"), expected.index);
    EXPECT_EQ(Integer(adapter, "Type"), expected.type);
    EXPECT_EQ(Boolean(adapter, "DhcpEnabled"), expected.dhcpEnabled);
    EXPECT_EQ(Boolean(adapter, "HaveWins"), expected.haveWins);
    EXPECT_EQ(Integer(adapter, "LeaseObtained"), expected.leaseObtained);
    EXPECT_EQ(Integer(adapter, "LeaseExpires"), expected.leaseExpires);
    EXPECT_EQ(AddressTexts(ObjectProperty(adapter, "DhcpServer")), expected.dhcpServer);
    EXPECT_EQ(AddressTexts(ObjectProperty(adapter, "PrimaryWinsServer")),
              expected.primaryWinsServer);
    EXPECT_EQ(AddressTexts(ObjectProperty(adapter, "SecondaryWinsServer")),
              expected.secondaryWinsServer);

    // Asserted before the loop, so that the indexes used below exist on both sides.
    ASSERT_EQ(Integer(adapter, "IPcount"), static_cast<int32_t>(expected.ips.size()));
    for (size_t i = 0; i < expected.ips.size(); ++i) {
      EXPECT_EQ(AddressTexts(Entry(adapter, "IP", static_cast<int32_t>(i))), expected.ips[i]);
    }
    ASSERT_EQ(Integer(adapter, "Gatewaycount"), static_cast<int32_t>(expected.gateways.size()));
    for (size_t i = 0; i < expected.gateways.size(); ++i) {
      EXPECT_EQ(AddressTexts(Entry(adapter, "Gateway", static_cast<int32_t>(i))),
                expected.gateways[i]);
    }

    // The property must give the very object that the IP list gives at that index, not just one
    // with equal texts. Without a matching entry among those kept, it must be nil.
    const standin::Object current = ObjectProperty(adapter, "CurrentIpAddress");
    if (expected.currentIndex < 0) {
      EXPECT_FALSE(current);
    } else {
      EXPECT_EQ(current.Get(), Entry(adapter, "IP", expected.currentIndex).Get());
    }
  }

  std::vector<SystemAdapter> system_;
};

TEST_F(LiveTest, SnapshotHoldsTheSystemsAdaptersInChainOrder) {
  const standin::Object list = host.New("WindowsEthernetZRK");
  ASSERT_TRUE(list);
  ASSERT_EQ(Integer(list, "Count"), static_cast<int32_t>(system_.size()));
  for (size_t i = 0; i < system_.size(); ++i) {
    ExpectSameAdapter(Entry(list, "Item", static_cast<int32_t>(i)), system_[i]);
  }
}

// With 3 adapters the valid indexes are 0 to 2, so -1, 3, 4 and both ends of the int32_t range are
// tried. Entry also expects the call to succeed, so a bad index must give nil without an error.
TEST_F(LiveTest, IndexesOutsideTheListGiveNil) {
  const standin::Object list = host.New("WindowsEthernetZRK");
  const int32_t count = Integer(list, "Count");
  for (int32_t index : {-1, count, count + 1, INT32_MIN, INT32_MAX}) {
    EXPECT_FALSE(Entry(list, "Item", index)) << index;
  }
  if (count > 0) {
    const standin::Object adapter = Entry(list, "Item", 0);
    for (const char* method : {"IP", "Gateway"}) {
      const int32_t entries =
          Integer(adapter, std::string(method) == "IP" ? "IPcount" : "Gatewaycount");
      EXPECT_FALSE(Entry(adapter, method, -1)) << method;
      EXPECT_FALSE(Entry(adapter, method, entries)) << method;
    }
  }
}

TEST_F(LiveTest, SameIndexGivesTheSameObjectWithOneMoreReference) {
  if (system_.empty()) {
    GTEST_SKIP() << "the system reports no adapter";
  }
  const standin::Object list = host.New("WindowsEthernetZRK");
  const standin::Object first = Entry(list, "Item", 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.RefCount(), 2);  // the list's and ours
  const standin::Object again = Entry(list, "Item", 0);
  EXPECT_EQ(again.Get(), first.Get());
  // The list, `first` and `again` each hold one; Entry moves its result out and keeps none.
  EXPECT_EQ(first.RefCount(), 3);
}

TEST_F(LiveTest, UpdateMakesNewObjectsAndOldOnesKeepTheirValues) {
  if (system_.empty()) {
    GTEST_SKIP() << "the system reports no adapter";
  }
  standin::Object list = host.New("WindowsEthernetZRK");
  const standin::Object before = Entry(list, "Item", 0);
  ASSERT_TRUE(before);
  for (int update = 0; update < 3; ++update) {
    ASSERT_TRUE(host.Call(list, "Update").ok);
    EXPECT_EQ(Integer(list, "Count"), static_cast<int32_t>(system_.size()));
  }
  const standin::Object after = Entry(list, "Item", 0);
  // `before` is still held here, so its memory cannot have been reused and a different pointer
  // does mean a new object.
  EXPECT_NE(after.Get(), before.Get());
  EXPECT_EQ(before.RefCount(), 1);  // the list no longer holds it
  ExpectSameAdapter(after, system_[0]);

  // With the list released, `before` has to answer from its own data, including its address and
  // gateway entries.
  list.Reset();
  ExpectSameAdapter(before, system_[0]);
}

}  // namespace
}  // namespace ethernet_test
