// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Adapter chains chosen by the tests, answered by the stand-in IP Helper library that lies
// beside this program, for what a live system does not show: long chains, odd records, failing
// calls, and counts the program overwrites. No snapshot may read past the records the stand-in
// filled.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ethernet_test_support.h"
#include "fake_adapters.h"

namespace ethernet_test {
namespace {

using fake::Adapter;

// One limit serves three tables: the adapters of a list and the addresses and gateways of an
// adapter. The tests also spell out neighbours of it, such as 24, 26 and 27, which must move with
// it if it changes.
constexpr int32_t kKept = 25;
// The adapter, DhcpServer, the two WINS servers, one gateway and one address.
constexpr int kObjectsPerEthernetAdapter = 6;

std::string Numbered(const std::string& prefix, int n) { return prefix + std::to_string(n); }

// An adapter with `ips` addresses 10.1.0.1, 10.1.0.2, ... and `gateways` gateways 10.2.0.1, ...
Adapter AdapterWithLists(int ips, int gateways) {
  Adapter adapter = fake::EthernetAdapter(1);
  adapter.record.IpAddressList = fake::Address("10.1.0.1", "255.255.0.0");
  for (int n = 2; n <= ips; ++n) {
    adapter.moreAddresses.push_back(fake::Address(Numbered("10.1.0.", n), "255.255.0.0"));
  }
  adapter.record.GatewayList = fake::Address("10.2.0.1", "255.0.0.0");
  for (int n = 2; n <= gateways; ++n) {
    adapter.moreGateways.push_back(fake::Address(Numbered("10.2.0.", n), "255.0.0.0"));
  }
  return adapter;
}

class SyntheticTest : public EthernetTest {
 protected:
  // Checked once more at the end because Update and property reads can happen after Snapshot has
  // made its own check.
  void TearDown() override {
    EXPECT_EQ(fake::ReadsPastTheRecords(), 0);
    EthernetTest::TearDown();
  }

  // The checks here are EXPECT, not ASSERT, since ASSERT returns without a value and cannot be
  // used in a function that returns an object. After a failure the caller still gets whatever the
  // host made.
  standin::Object Snapshot(fake::Scenario scenario) {
    // The scenario must be in place before the list is made, or the snapshot would show the
    // previous one.
    EXPECT_TRUE(fake::Install(std::move(scenario))) << "stand-in IP Helper library not loaded";
    standin::Object list = host.New("WindowsEthernetZRK");
    EXPECT_TRUE(list);
    EXPECT_EQ(fake::ReadsPastTheRecords(), 0);
    return list;
  }
  standin::Object Snapshot(std::vector<Adapter> adapters) {
    return Snapshot(fake::Scenario{.adapters = std::move(adapters)});
  }
  // The only adapter of a snapshot of one record.
  standin::Object OnlyAdapter(Adapter adapter) {
    // The list is released when this function returns, so the adapter handed back lives on its own
    // reference. Tests that use this helper therefore also show that an adapter outlives its list.
    const standin::Object list = Snapshot({std::move(adapter)});
    EXPECT_EQ(Integer(list, "Count"), 1);
    return Entry(list, "Item", 0);
  }
};

// The values differ from field to field wherever they can, so a value copied from a neighbouring
// field shows up as a mismatch.
TEST_F(SyntheticTest, AdapterHoldsCopiesOfTheRecordsValues) {
  Adapter adapter = AdapterWithLists(2, 1);
  system_records::AdapterRecord& record = adapter.record;
  std::strcpy(record.AdapterName, "{4D36E972-E325-11CE-BFC1-08002BE10318}");
  std::strcpy(record.Description, "Fast Ethernet Controller");
  const BYTE hardware[6] = {0x00, 0x1A, 0x2B, 0x00, 0x4C, 0xFF};  // a zero byte inside
  std::memcpy(record.Address, hardware, sizeof hardware);
  record.AddressLength = 6;
  // No property reports this field. If Index were read from here, the later check for 7 would
  // fail.
  record.ComboIndex = 0xDEADBEEF;
  record.Index = 7;
  record.Type = 71;
  record.DhcpEnabled = 1;
  record.HaveWins = 1;
  record.DhcpServer = fake::Address("192.168.1.1", "255.255.255.255");
  record.PrimaryWinsServer = fake::Address("192.168.1.2", "255.255.255.0");
  record.SecondaryWinsServer = fake::Address("192.168.1.3", "255.255.0.0");
  record.LeaseObtained = static_cast<int32_t>(0x87654321u);  // kept as a signed integer
  record.LeaseExpires = 0x7FFFFFF0;

  const standin::Object list = Snapshot({adapter});
  const standin::Object item = Entry(list, "Item", 0);
  ASSERT_TRUE(item);

  struct TextCase {
    const char* property;
    std::string bytes;
    uint32_t encoding;
  };
  // The names are text and carry an encoding, while the hardware address is raw bytes and carries
  // none. Its expected value is built with an explicit length of 6, because the zero bytes at
  // positions 0 and 3 would otherwise cut it short.
  const std::vector<TextCase> texts = {
      {"AdapterName", "{4D36E972-E325-11CE-BFC1-08002BE10318}", standin::EncodingMacRoman},
      {"Description", "Fast Ethernet Controller", standin::EncodingMacRoman},
      {"Address", std::string(reinterpret_cast<const char*>(hardware), 6),
       standin::EncodingUnknown},
  };
  for (const TextCase& text : texts) {
    const standin::String value = StringProperty(item, text.property);
    EXPECT_EQ(value.Bytes(), text.bytes) << text.property;
    EXPECT_EQ(value.Encoding(), text.encoding) << text.property;
  }
  EXPECT_EQ(Integer(item, "Index"), 7);
  EXPECT_EQ(Integer(item, "Type"), 71);
  EXPECT_TRUE(Boolean(item, "DhcpEnabled"));
  EXPECT_TRUE(Boolean(item, "HaveWins"));
  EXPECT_EQ(Integer(item, "LeaseObtained"), static_cast<int32_t>(0x87654321u));
  EXPECT_EQ(Integer(item, "LeaseExpires"), 0x7FFFFFF0);

  EXPECT_EQ(AddressTexts(ObjectProperty(item, "DhcpServer")), "192.168.1.1/255.255.255.255");
  EXPECT_EQ(AddressTexts(ObjectProperty(item, "PrimaryWinsServer")), "192.168.1.2/255.255.255.0");
  EXPECT_EQ(AddressTexts(ObjectProperty(item, "SecondaryWinsServer")), "192.168.1.3/255.255.0.0");
  EXPECT_EQ(AddressTexts(Entry(item, "IP", 0)), "10.1.0.1/255.255.0.0");
  EXPECT_EQ(AddressTexts(Entry(item, "IP", 1)), "10.1.0.2/255.255.0.0");
  EXPECT_EQ(AddressTexts(Entry(item, "Gateway", 0)), "10.2.0.1/255.0.0.0");
  const standin::String ip = StringProperty(Entry(item, "IP", 0), "IP");
  EXPECT_EQ(ip.Encoding(), standin::EncodingMacRoman);
}

TEST_F(SyntheticTest, ListKeepsTheFirst25AdaptersInChainOrder) {
  // 25 fills the table exactly, 26 is the first size with a record to drop, and 0 must give an
  // empty list.
  for (int records : {0, 1, 3, 25, 26, 30}) {
    SCOPED_TRACE(records);
    // Calls are counted across rounds, so the counter starts from zero each time. For 3 records it
    // must then reach 3 * 6 = 18, and for both 26 and 30 it must stop at 25 * 6 = 150. The list is
    // made by the host and is not in that number.
    host.ResetCounts();
    const standin::Object list = Snapshot(fake::EthernetAdapters(records));
    const int32_t count = std::min(records, kKept);
    ASSERT_EQ(Integer(list, "Count"), count);
    // Records past the 25th are not looked at: no objects are made for them.
    EXPECT_EQ(host.Calls("PluginNewInstance"), count * kObjectsPerEthernetAdapter);
    for (int32_t i = 0; i < count; ++i) {
      // Items count from 0 and the made adapters from 1, so item 24 is "Adapter 25".
      const standin::Object item = Entry(list, "Item", i);
      const fake::Adapter expected = fake::EthernetAdapter(i + 1);
      EXPECT_EQ(Text(item, "Description"), Numbered("Adapter ", i + 1));
      // The lease times lie at the end of each record; the next record starts right after.
      EXPECT_EQ(Integer(item, "LeaseObtained"), expected.record.LeaseObtained) << i;
      EXPECT_EQ(Integer(item, "LeaseExpires"), expected.record.LeaseExpires) << i;
    }
    // The first index past the end: 0 for an empty list, 25 for a full one.
    EXPECT_FALSE(Entry(list, "Item", count));
  }
}

TEST_F(SyntheticTest, AddressListsKeepTheFirst25RecordsInChainOrder) {
  struct ListCase {
    const char* method;
    const char* count;
    const char* prefix;
  };
  const ListCase lists[] = {{"IP", "IPcount", "10.1.0."}, {"Gateway", "Gatewaycount", "10.2.0."}};
  // A chain cannot be empty here, since its first record is embedded in the adapter.
  for (int records : {1, 2, 25, 30}) {
    host.ResetCounts();
    const standin::Object adapter = OnlyAdapter(AdapterWithLists(records, records));
    // The adapter, its three single addresses, and one object per kept list record.
    EXPECT_EQ(host.Calls("PluginNewInstance"), 4 + 2 * std::min(records, kKept));
    for (const ListCase& list : lists) {
      SCOPED_TRACE(std::string(list.method) + " of " + std::to_string(records));
      const int32_t count = std::min(records, kKept);
      ASSERT_EQ(Integer(adapter, list.count), count);
      for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(Text(Entry(adapter, list.method, i), "IP"), Numbered(list.prefix, i + 1));
      }
      EXPECT_FALSE(Entry(adapter, list.method, count));
      EXPECT_FALSE(Entry(adapter, list.method, -1));
    }
  }
}

// CurrentIpAddress is the list's own object, found by record identity, never by text.
TEST_F(SyntheticTest, CurrentIpAddressIsTheListEntryOfItsRecord) {
  struct CurrentCase {
    const char* name;
    Adapter::Current current;
    size_t chainIndex;
    int32_t expectedEntry;  // -1: nil
  };
  // Index 24 is the last entry with an object, while 27 is in the chain but past the limit and
  // must give nil. The record outside the chain repeats the texts of one inside it, so a
  // comparison by text would wrongly find an entry.
  const std::vector<CurrentCase> cases = {
      {"embedded first record", Adapter::Current::InChain, 0, 0},
      {"later record", Adapter::Current::InChain, 2, 2},
      {"25th record", Adapter::Current::InChain, 24, 24},
      {"record past the 25 kept", Adapter::Current::InChain, 27, -1},
      {"record outside the chain, same texts", Adapter::Current::OutsideChain, 0, -1},
      {"nowhere", Adapter::Current::Nowhere, 0, -1},
  };
  for (const CurrentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 30 addresses make the chain long enough for index 27 to exist.
    Adapter record = AdapterWithLists(30, 1);
    record.current = c.current;
    record.currentIndex = c.chainIndex;
    standin::Object adapter = OnlyAdapter(std::move(record));
    standin::Object current = ObjectProperty(adapter, "CurrentIpAddress");
    EXPECT_EQ(Integer(adapter, "IPcount"), kKept);
    if (c.expectedEntry < 0) {
      EXPECT_FALSE(current);
      continue;
    }
    const standin::Object entry = Entry(adapter, "IP", c.expectedEntry);
    // Handles are compared, not texts: a second object with the same address would fail here. The
    // reference counts below rely on both handles being the same object.
    ASSERT_EQ(current.Get(), entry.Get());
    EXPECT_EQ(current.RefCount(), 4);  // the list's, CurrentIpAddress's, and our two

    // The adapter's two references go with it; the program's stay good.
    adapter.Reset();
    EXPECT_EQ(current.RefCount(), 2);
    EXPECT_EQ(Text(current, "IP"), Numbered("10.1.0.", c.expectedEntry + 1));
  }
}

// The embedded records are always made into objects, whatever they hold or the flags say.
TEST_F(SyntheticTest, EmbeddedRecordsAlwaysGiveObjects) {
  Adapter adapter = fake::EthernetAdapter(1);
  // A zeroed gateway record still counts as one entry, which is why Gatewaycount is expected to be
  // 1 and not 0.
  adapter.record.GatewayList = IP_ADDR_STRING{};
  adapter.record.DhcpEnabled = 0;
  adapter.record.HaveWins = 0;
  // The address is filled in while DhcpEnabled is 0, to show that the flag does not suppress the
  // object.
  adapter.record.DhcpServer = fake::Address("10.9.9.9", "255.255.255.255");
  adapter.record.PrimaryWinsServer = IP_ADDR_STRING{};
  const standin::Object item = OnlyAdapter(adapter);

  EXPECT_FALSE(Boolean(item, "DhcpEnabled"));
  EXPECT_FALSE(Boolean(item, "HaveWins"));
  EXPECT_EQ(AddressTexts(ObjectProperty(item, "DhcpServer")), "10.9.9.9/255.255.255.255");
  EXPECT_EQ(Integer(item, "IPcount"), 1);
  ASSERT_EQ(Integer(item, "Gatewaycount"), 1);
  for (const standin::Object& empty :
       {Entry(item, "Gateway", 0), ObjectProperty(item, "PrimaryWinsServer"),
        ObjectProperty(item, "SecondaryWinsServer")}) {
    ASSERT_TRUE(empty);
    // An empty text in a record becomes a nil string, so the object is there but its two texts are
    // not.
    EXPECT_TRUE(StringProperty(empty, "IP").IsNil());
    EXPECT_TRUE(StringProperty(empty, "Mask").IsNil());
  }
}

// Texts end at their zero or at the end of their array, whichever comes first; the hardware
// address never runs past its array whatever AddressLength says.
TEST_F(SyntheticTest, ReadsStayInsideTheRecordsArrays) {
  Adapter adapter = fake::EthernetAdapter(1);
  system_records::AdapterRecord& record = adapter.record;
  // These arrays are filled to the last byte with no zero, so only the array size can end the
  // read: 260 bytes for the name and 132 for the description.
  std::memset(record.AdapterName, 'N', sizeof record.AdapterName);
  std::memset(record.Description, 'D', sizeof record.Description);
  std::memset(record.IpAddressList.IpAddress.String, '1', 16);
  std::memset(record.IpAddressList.IpMask.String, '2', 16);
  // Context lies right after the mask, and its bytes are the character '3'. A read past the 16
  // bytes of the mask would add 3s to the text, just as one past the address would add 2s.
  record.IpAddressList.Context = 0x33333333;
  std::strcpy(record.GatewayList.IpAddress.String, "10.0.0.1");
  std::memcpy(record.GatewayList.IpAddress.String + 9, "garbage", 7);  // after the zero
  std::memset(record.Address, 0xAB, sizeof record.Address);

  struct LengthCase {
    UINT addressLength;
    size_t addressBytes;
  };
  // Lengths up to 8 are taken as they are and larger ones are cut to the 8 bytes of the array.
  // 0xFFFFFFFF would be -1 if it were compared as a signed number, and could then slip under an
  // upper limit.
  for (const LengthCase& c :
       std::vector<LengthCase>{{0, 0}, {6, 6}, {8, 8}, {9, 8}, {0xFFFF, 8}, {0xFFFFFFFF, 8}}) {
    SCOPED_TRACE(c.addressLength);
    record.AddressLength = c.addressLength;
    // The adapter is passed by copy, so the reference to its record stays good for the next
    // length.
    const standin::Object item = OnlyAdapter(adapter);
    EXPECT_EQ(Text(item, "AdapterName"), std::string(260, 'N'));
    EXPECT_EQ(Text(item, "Description"), std::string(132, 'D'));
    EXPECT_EQ(Text(item, "Address"), std::string(c.addressBytes, '\xAB'));
    EXPECT_EQ(AddressTexts(Entry(item, "IP", 0)),
              std::string(16, '1') + "/" + std::string(16, '2'));
    EXPECT_EQ(Text(Entry(item, "Gateway", 0), "IP"), "10.0.0.1");
  }
}

TEST_F(SyntheticTest, UpdateReplacesTheSnapshotAndOldAdaptersKeepTheirValues) {
  standin::Object list = Snapshot(fake::EthernetAdapters(2));
  // This reference is held across the update, so the old adapter stays alive and the new one
  // cannot take over its address. The comparison of handles below depends on that.
  const standin::Object before = Entry(list, "Item", 1);

  std::vector<Adapter> changed = fake::EthernetAdapters(3);
  std::strcpy(changed[1].record.Description, "Replaced");
  ASSERT_TRUE(fake::Install({.adapters = changed}));
  ASSERT_TRUE(host.Call(list, "Update").ok);
  // Update takes the number of records from the new chain, growing the list from 2 to 3.
  ASSERT_EQ(Integer(list, "Count"), 3);
  const standin::Object after = Entry(list, "Item", 1);
  EXPECT_NE(after.Get(), before.Get());
  EXPECT_EQ(Text(after, "Description"), "Replaced");
  EXPECT_EQ(Text(before, "Description"), "Adapter 2");

  // A failed snapshot leaves an empty list, not the old one.
  ASSERT_TRUE(fake::Install({.adapters = changed, .fillStatus = ERROR_NOT_SUPPORTED}));
  ASSERT_TRUE(host.Call(list, "Update").ok);
  EXPECT_EQ(Integer(list, "Count"), 0);
  EXPECT_FALSE(Entry(list, "Item", 0));

  // With the list gone, only the test's own reference to the old adapter is left, so the first
  // update gave back the one the list had held.
  list.Reset();
  EXPECT_EQ(before.RefCount(), 1);
  EXPECT_EQ(Text(before, "Description"), "Adapter 2");
  // The failed update had already dropped this adapter from the list, yet its address list still
  // answers.
  EXPECT_EQ(Text(Entry(after, "IP", 0), "IP"), "10.0.0.2");
}

// One size query, then one call with the size it reported (the slack is not announced); a
// failing second call is not retried.
TEST_F(SyntheticTest, SnapshotAsksForTheSizeThenFillsOnce) {
  struct CallCase {
    const char* name;
    fake::Scenario scenario;
    int32_t count;
  };
  std::vector<CallCase> cases;
  cases.push_back({"one adapter", {.adapters = fake::EthernetAdapters(1)}, 1});
  cases.push_back({"no adapter", {}, 0});
  cases.push_back({"fill fails",
                   {.adapters = fake::EthernetAdapters(1), .fillStatus = ERROR_NOT_SUPPORTED},
                   0});
  // The size reported first is too small by the time of the second call. The result is an empty
  // list, not a second attempt with a larger buffer.
  cases.push_back({"grows between calls",
                   {.adapters = fake::EthernetAdapters(1), .growsAfterSizeQuery = true},
                   0});
  for (CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    // This must be read before the scenario is moved into Snapshot on the next line.
    const bool announces = !c.scenario.adapters.empty();
    const standin::Object list = Snapshot(std::move(c.scenario));
    EXPECT_EQ(Integer(list, "Count"), c.count);
    EXPECT_FALSE(Entry(list, "Item", c.count));
    const std::vector<fake::Call>& calls = fake::Calls();
    // Exactly two calls are expected in every case, the failing ones included, so a retry would
    // show as a third.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].withBuffer);
    EXPECT_EQ(calls[0].sizeGiven, 0u);
    // With no adapter the reported size is 0. The second call is still made, with a real buffer
    // and a stated size of 0.
    EXPECT_EQ(calls[0].sizeLeft != 0, announces);
    EXPECT_TRUE(calls[1].withBuffer);
    EXPECT_EQ(calls[1].sizeGiven, calls[0].sizeLeft);
  }
}

// A link that leads out of the buffer the system was given ends its chain there: the record it
// points at is not read, whether it starts right after the buffer or runs across its end.
TEST_F(SyntheticTest, LinksOutOfTheBufferEndTheirChain) {
  struct LinkCase {
    const char* name;
    std::optional<size_t> adapterLink;  // bytes before the end of the buffer
    std::optional<size_t> addressLink;
  };
  const size_t adapterBytes = sizeof(system_records::AdapterRecord);
  const size_t addressBytes = sizeof(IP_ADDR_STRING);
  // A distance of 0 points just past the last byte. A distance of the record size less 4 starts
  // inside the buffer but leaves the last 4 bytes outside, so checking only where a record starts
  // would let it through. In a 32-bit build an address record has 40 bytes and the link lies 36
  // before the end.
  const LinkCase cases[] = {
      {"adapter record right after the buffer", 0, {}},
      {"adapter record across the end", adapterBytes - 4, {}},
      {"address record right after the buffer", {}, 0},
      {"address record across the end", {}, addressBytes - 4},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Adapter> adapters = fake::EthernetAdapters(2);
    adapters[0].moreAddresses = {fake::Address("10.0.1.2", "255.255.0.0")};
    const standin::Object list = Snapshot({.adapters = adapters,
                                           .lastAdapterLinkBeforeTheEnd = c.adapterLink,
                                           .lastAddressLinkBeforeTheEnd = c.addressLink});
    // The records before the bad link are kept; only the chain after it is cut.
    ASSERT_EQ(Integer(list, "Count"), 2);
    const standin::Object first = Entry(list, "Item", 0);
    ASSERT_EQ(Integer(first, "IPcount"), 2);
    EXPECT_EQ(Text(Entry(first, "IP", 1), "IP"), "10.0.1.2");
    // The lease times lie at the end of the record, so this shows that the last adapter was read
    // whole.
    EXPECT_EQ(Integer(Entry(list, "Item", 1), "LeaseExpires"), adapters[1].record.LeaseExpires);
  }
}

// Whatever the program writes into a count, reads stay inside the 25 entries and the release
// gives back exactly the objects the list holds.
TEST_F(SyntheticTest, CountsWrittenByTheProgramNeverReachPastTheTable) {
  struct ListCase {
    const char* owner;
    const char* count;
    const char* method;
  };
  const ListCase lists[] = {{"list", "Count", "Item"},
                            {"adapter", "IPcount", "IP"},
                            {"adapter", "Gatewaycount", "Gateway"}};
  // The values cover counts that are too large, negative, zero, smaller than the real one, exact
  // and one too many.
  for (const int32_t written : {1000, -5, 0, 1, 25, 26, INT32_MIN}) {
    for (const ListCase& list : lists) {
      SCOPED_TRACE(std::string(list.count) + " = " + std::to_string(written));
      // Every adapter has 30 addresses and 30 gateways, so all three tables are full and each of
      // the 25 entries is at stake.
      std::vector<Adapter> adapters(30, AdapterWithLists(30, 30));
      standin::Object snapshot = Snapshot(std::move(adapters));
      standin::Object adapter = Entry(snapshot, "Item", 0);
      // A reference, not a copy: a further handle would keep the object alive past the Reset calls
      // below and spoil the count of live objects.
      const standin::Object& owner = std::string(list.owner) == "list" ? snapshot : adapter;
      ASSERT_TRUE(host.SetProperty(owner, list.count, standin::Arg::Int(written)));

      // The count is compared as unsigned. -5 becomes 4294967291 and is cut to 25, so a negative
      // count leaves all entries readable, while 0 hides them all and 1 leaves only the first.
      const uint32_t readable = std::min<uint32_t>(static_cast<uint32_t>(written), kKept);
      for (int32_t index : {0, 1, 24, 25, 26, 999, -1, -5}) {
        // The same conversion turns index -1 into 4294967295, so one comparison refuses negative
        // and too large indexes alike.
        const bool present = static_cast<uint32_t>(index) < readable;
        EXPECT_EQ(static_cast<bool>(Entry(owner, list.method, index)), present) << index;
      }
      adapter.Reset();
      snapshot.Reset();
      // The release must not go by the written count: 1 would leave 24 objects of a table behind,
      // and 1000 would run past its end.
      EXPECT_EQ(host.LiveObjects(), 0);
      EXPECT_EQ(host.LiveStrings(), 0);
    }
  }
}

TEST_F(SyntheticTest, UpdateAfterTheProgramWroteTheCountReleasesWhatTheListHeld) {
  for (const int32_t written : {1000, -5, 0}) {
    SCOPED_TRACE(written);
    const standin::Object list = Snapshot(fake::EthernetAdapters(30));
    // The count is changed while the list still holds 25 adapters, so Update has to clear the
    // table without relying on it.
    ASSERT_TRUE(host.SetProperty(list, "Count", standin::Arg::Int(written)));
    ASSERT_TRUE(fake::Install({.adapters = fake::EthernetAdapters(2)}));
    ASSERT_TRUE(host.Call(list, "Update").ok);
    EXPECT_EQ(Integer(list, "Count"), 2);
    // The list itself and two adapters of 6 objects each make 13. Had the written 0 been used for
    // the release, the 150 objects of the first snapshot would still be alive.
    EXPECT_EQ(host.LiveObjects(), 1 + 2 * kObjectsPerEthernetAdapter);
  }
}

// A failing PluginNewInstance leaves out just the object it was asked for: the adapters and
// entries after it close up, and nothing made before it leaks.
TEST_F(SyntheticTest, InstancesTheHostDoesNotMakeAreLeftOut) {
  // Per adapter, in order: the adapter, DhcpServer, the two WINS servers, two gateways, two
  // addresses (the second one current).
  constexpr int kPerAdapter = 8;
  struct FaultCase {
    const char* name;
    std::vector<int> failingCalls;
    std::vector<std::string> descriptions;  // of the adapters kept
    bool dhcpServer;
    std::vector<std::string> gateways;
    std::vector<std::string> ips;
    bool current;
  };
  const std::vector<std::string> all = {"Adapter 1", "Adapter 2", "Adapter 3"};
  const std::vector<std::string> gateways = {"10.2.0.1", "10.2.0.2"};
  const std::vector<std::string> ips = {"10.1.0.1", "10.1.0.2"};
  // Calls are numbered from 1. The first adapter takes calls 1 to 8, so 1 + 8 = 9 is the second
  // adapter itself; 5 and 6 are the first adapter's gateways, and 7 and 8 its addresses.
  const std::vector<FaultCase> cases = {
      {"first adapter", {1}, {"Adapter 2", "Adapter 3"}, true, gateways, ips, true},
      {"middle adapter", {1 + kPerAdapter}, {"Adapter 1", "Adapter 3"}, true, gateways, ips, true},
      {"DhcpServer", {2}, all, false, gateways, ips, true},
      {"first gateway", {5}, all, true, {"10.2.0.2"}, ips, true},
      {"first address", {7}, all, true, gateways, {"10.1.0.2"}, true},
      {"current address", {8}, all, true, gateways, {"10.1.0.1"}, false},
      {"every address", {7, 8}, all, true, gateways, {}, false},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Adapter> adapters;
    for (int n = 1; n <= 3; ++n) {
      Adapter adapter = AdapterWithLists(2, 2);
      std::strcpy(adapter.record.Description, Numbered("Adapter ", n).c_str());
      adapter.current = Adapter::Current::InChain;
      // The second address is the current one, so losing the first address moves it from entry 1
      // to entry 0 without changing which object is current.
      adapter.currentIndex = 1;
      adapters.push_back(std::move(adapter));
    }
    ASSERT_TRUE(fake::Install({.adapters = adapters}));
    host.ClearFaults();
    // The faults are set just before the list is made, so that the numbers count from the first
    // adapter of this snapshot.
    for (int call : c.failingCalls) {
      host.FailCall("PluginNewInstance", call);
    }
    standin::Object list = host.New("WindowsEthernetZRK");
    // Cleared before anything is read back, so the checks run against a host that works normally.
    host.ClearFaults();
    ASSERT_TRUE(list);

    ASSERT_EQ(Integer(list, "Count"), static_cast<int32_t>(c.descriptions.size()));
    for (size_t i = 0; i < c.descriptions.size(); ++i) {
      EXPECT_EQ(Text(Entry(list, "Item", static_cast<int32_t>(i)), "Description"),
                c.descriptions[i]);
    }
    // This is the first adapter kept, not the first in the chain: when call 1 fails it is "Adapter
    // 2", whose parts are all present.
    const standin::Object first = Entry(list, "Item", 0);
    EXPECT_EQ(static_cast<bool>(ObjectProperty(first, "DhcpServer")), c.dhcpServer);
    struct ListCase {
      const char* count;
      const char* method;
      // A reference to the vectors of the current case, which outlive this small table.
      const std::vector<std::string>& texts;
    };
    for (const ListCase& l :
         {ListCase{"Gatewaycount", "Gateway", c.gateways}, ListCase{"IPcount", "IP", c.ips}}) {
      ASSERT_EQ(Integer(first, l.count), static_cast<int32_t>(l.texts.size())) << l.method;
      for (size_t i = 0; i < l.texts.size(); ++i) {
        EXPECT_EQ(Text(Entry(first, l.method, static_cast<int32_t>(i)), "IP"), l.texts[i]);
      }
    }
    const standin::Object current = ObjectProperty(first, "CurrentIpAddress");
    // When the current address could not be made the property is nil; the other address does not
    // take its place.
    EXPECT_EQ(static_cast<bool>(current), c.current);
    if (current) {
      EXPECT_EQ(Text(current, "IP"), "10.1.0.2");
    }
  }

  // Every instance fails from the first call on. The list itself is still made, and it is simply
  // empty.
  host.FailFrom("PluginNewInstance", 1);
  const standin::Object empty = Snapshot(fake::EthernetAdapters(3));
  host.ClearFaults();
  EXPECT_EQ(Integer(empty, "Count"), 0);
}

}  // namespace
}  // namespace ethernet_test
