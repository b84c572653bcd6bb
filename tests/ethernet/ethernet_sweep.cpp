// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// libZRKEthernet under every host fault, over adapter chains from the stand-in IP Helper library
// beside this program, and with hostile counts, indexes and field values. Under a fault the
// snapshot may only lose parts: an adapter, an address or a list entry that could not be made is
// missing, a string that could not be made is empty, and everything else is as without faults.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ethernet_cases.h"
#include "fake_adapters.h"
#include "standin/sweep.h"

namespace {

using standin::Arg;
using standin::Object;
using standin::sweep::MethodKey;

using ethernet_cases::kAdapter;
using ethernet_cases::kAddress;
using ethernet_cases::kList;

// Two adapters: the first with three addresses (the second of them current) and two gateways,
// the second with one address, current, and a gateway without texts.
fake::Scenario TwoAdapters() {
  fake::Adapter first = fake::EthernetAdapter(1);
  first.moreAddresses = {fake::Address("10.0.1.2", "255.255.0.0"),
                         fake::Address("10.0.1.3", "255.0.0.0")};
  first.current = fake::Adapter::Current::InChain;
  first.currentIndex = 1;
  first.moreGateways = {fake::Address("10.0.0.253", "255.255.255.0")};
  first.record.DhcpEnabled = 1;
  first.record.DhcpServer = fake::Address("10.0.0.1", "255.255.255.255");
  first.record.HaveWins = 1;
  first.record.PrimaryWinsServer = fake::Address("10.0.0.2", "255.255.255.0");
  first.record.SecondaryWinsServer = fake::Address("10.0.0.3", "255.255.0.0");
  first.record.LeaseObtained = 0x23456789;
  first.record.LeaseExpires = -5;

  fake::Adapter second = fake::EthernetAdapter(2);
  second.current = fake::Adapter::Current::InChain;
  second.currentIndex = 0;
  second.record.GatewayList = fake::Address("", "");
  return {.adapters = {first, second}};
}

struct Text {
  bool present = false;
  std::string bytes;
  uint32_t encoding = 0;
};

struct AddressDump {
  standin::HostObject handle = nullptr;
  Text ip;
  Text mask;
};

struct AdapterDump {
  standin::HostObject handle = nullptr;
  Text name;
  Text description;
  Text address;
  int32_t index = 0;
  int32_t type = 0;
  bool dhcpEnabled = false;
  bool haveWins = false;
  int32_t leaseObtained = 0;
  int32_t leaseExpires = 0;
  std::optional<AddressDump> dhcpServer;
  std::optional<AddressDump> primaryWinsServer;
  std::optional<AddressDump> secondaryWinsServer;
  std::vector<AddressDump> ips;
  std::vector<AddressDump> gateways;
  std::optional<AddressDump> current;
  int currentEntry = -1;  // the entry of `ips` that `current` is; -1 for none
};

using ListDump = std::vector<AdapterDump>;

// Reads objects through the host as a program would, noting what breaks the classes' rules.
class Reader {
 public:
  explicit Reader(standin::Host& host) : host_(host) {}

  std::vector<std::string> problems;

  ListDump List(const Object& list) {
    ListDump dump;
    const int32_t count = Integer(list, "Count");
    for (int32_t i = 0; i < count; ++i) {
      const Object item = Entry(list, "Item", i);
      if (!item) {
        problems.push_back("Item(" + std::to_string(i) + ") is nil below Count");
        continue;
      }
      if (Entry(list, "Item", i).Get() != item.Get()) {
        problems.push_back("Item(" + std::to_string(i) + ") gave another object the second time");
      }
      dump.push_back(Adapter(item));
    }
    OutsideIsNil(list, "Item", count);
    return dump;
  }

  AdapterDump Adapter(const Object& adapter) {
    AdapterDump dump;
    dump.handle = adapter.Get();
    dump.name = String(adapter, "AdapterName");
    dump.description = String(adapter, "Description");
    dump.address = String(adapter, "Address");
    dump.index = Integer(adapter, "Index");
    dump.type = Integer(adapter, "Type");
    dump.dhcpEnabled = host_.GetProperty(adapter, "DhcpEnabled").boolean;
    dump.haveWins = host_.GetProperty(adapter, "HaveWins").boolean;
    dump.leaseObtained = Integer(adapter, "LeaseObtained");
    dump.leaseExpires = Integer(adapter, "LeaseExpires");
    dump.dhcpServer = Single(adapter, "DhcpServer");
    dump.primaryWinsServer = Single(adapter, "PrimaryWinsServer");
    dump.secondaryWinsServer = Single(adapter, "SecondaryWinsServer");
    dump.ips = Addresses(adapter, "IP", "IPcount");
    dump.gateways = Addresses(adapter, "Gateway", "Gatewaycount");
    dump.current = Single(adapter, "CurrentIpAddress");
    if (dump.current) {
      for (size_t i = 0; i < dump.ips.size(); ++i) {
        if (dump.ips[i].handle == dump.current->handle) {
          dump.currentEntry = static_cast<int>(i);
        }
      }
      if (dump.currentEntry < 0) {
        problems.push_back("CurrentIpAddress is no entry of the IP list");
      }
    }
    return dump;
  }

 private:
  int32_t Integer(const Object& o, const char* property) {
    const standin::Value value = host_.GetProperty(o, property);
    if (!value.ok) {
      problems.push_back(std::string(property) + ": " + value.error);
    }
    return value.integer;
  }

  Text String(const Object& o, const char* property) {
    const standin::Value value = host_.GetProperty(o, property);
    if (!value.ok) {
      problems.push_back(std::string(property) + ": " + value.error);
    }
    if (!value.string) {
      return {};
    }
    return {true, value.string.Bytes(), value.string.Encoding()};
  }

  Object Entry(const Object& owner, const char* method, int32_t index) {
    standin::Value value = host_.Call(owner, method, {Arg::Int(index)});
    if (!value.ok) {
      problems.push_back(std::string(method) + ": " + value.error);
    }
    return std::move(value.object);
  }

  void OutsideIsNil(const Object& owner, const char* method, int32_t count) {
    for (const int32_t index : {count, -1, 25, std::numeric_limits<int32_t>::max(),
                                std::numeric_limits<int32_t>::min()}) {
      if (Entry(owner, method, index)) {
        problems.push_back(std::string(method) + "(" + std::to_string(index) + ") is not nil");
      }
    }
  }

  AddressDump Address(const Object& address) {
    return {address.Get(), String(address, "IP"), String(address, "Mask")};
  }

  std::optional<AddressDump> Single(const Object& adapter, const char* property) {
    const standin::Value value = host_.GetProperty(adapter, property);
    if (!value.ok) {
      problems.push_back(std::string(property) + ": " + value.error);
    }
    if (!value.object) {
      return std::nullopt;
    }
    return Address(value.object);
  }

  std::vector<AddressDump> Addresses(const Object& adapter, const char* method,
                                     const char* countProperty) {
    std::vector<AddressDump> entries;
    const int32_t count = Integer(adapter, countProperty);
    for (int32_t i = 0; i < count; ++i) {
      const Object entry = Entry(adapter, method, i);
      if (!entry) {
        problems.push_back(std::string(method) + "(" + std::to_string(i) + ") is nil below " +
                           countProperty);
        continue;
      }
      entries.push_back(Address(entry));
    }
    OutsideIsNil(adapter, method, count);
    return entries;
  }

  standin::Host& host_;
};

// Whether what a faulted run shows can be the clean snapshot with parts missing.
class Comparison {
 public:
  // `exact`: nothing may be missing (the fault was not reached yet). `untagged`: strings may
  // lack their tag (the tagging function is the one failing).
  Comparison(bool exact, bool untagged) : exact_(exact), untagged_(untagged) {}

  bool List(const ListDump& seen, const ListDump& clean) const {
    return Subsequence(seen, clean,
                       [&](const AdapterDump& a, const AdapterDump& b) { return Adapter(a, b); });
  }

  bool Adapter(const AdapterDump& seen, const AdapterDump& clean) const {
    const auto sameAddresses = [&](const std::vector<AddressDump>& a,
                                   const std::vector<AddressDump>& b) {
      return Subsequence(a, b,
                         [&](const AddressDump& x, const AddressDump& y) { return Address(x, y); });
    };
    if (!TextFits(seen.name, clean.name) || !TextFits(seen.description, clean.description) ||
        !TextFits(seen.address, clean.address) || seen.index != clean.index ||
        seen.type != clean.type || seen.dhcpEnabled != clean.dhcpEnabled ||
        seen.haveWins != clean.haveWins || seen.leaseObtained != clean.leaseObtained ||
        seen.leaseExpires != clean.leaseExpires || !Single(seen.dhcpServer, clean.dhcpServer) ||
        !Single(seen.primaryWinsServer, clean.primaryWinsServer) ||
        !Single(seen.secondaryWinsServer, clean.secondaryWinsServer) ||
        !sameAddresses(seen.ips, clean.ips) || !sameAddresses(seen.gateways, clean.gateways)) {
      return false;
    }
    // The current address is the clean one's, or missing.
    if (!seen.current) {
      return !exact_ || !clean.current;
    }
    return clean.current && seen.currentEntry >= 0 && Address(*seen.current, *clean.current);
  }

 private:
  bool TextFits(const Text& seen, const Text& clean) const {
    if (!seen.present) {
      return !exact_ || !clean.present;
    }
    return clean.present && seen.bytes == clean.bytes &&
           (seen.encoding == clean.encoding ||
            (untagged_ && seen.encoding == standin::EncodingUntagged));
  }

  bool Address(const AddressDump& seen, const AddressDump& clean) const {
    return TextFits(seen.ip, clean.ip) && TextFits(seen.mask, clean.mask);
  }

  bool Single(const std::optional<AddressDump>& seen,
              const std::optional<AddressDump>& clean) const {
    if (!seen) {
      return !exact_ || !clean;
    }
    return clean && Address(*seen, *clean);
  }

  // Each seen item fits a clean item, in order; the first fitting one is as good as any.
  template <typename T, typename Fits>
  bool Subsequence(const std::vector<T>& seen, const std::vector<T>& clean, Fits fits) const {
    if (exact_ && seen.size() != clean.size()) {
      return false;
    }
    size_t next = 0;
    for (const T& item : seen) {
      while (next < clean.size() && !fits(item, clean[next])) {
        ++next;
      }
      if (next == clean.size()) {
        return false;
      }
      ++next;
    }
    return true;
  }

  bool exact_;
  bool untagged_;
};

std::vector<std::pair<std::string, uint32_t>> DeclaredSizes() {
  std::vector<std::pair<std::string, uint32_t>> sizes;
  for (const ethernet_cases::DeclaredSize& declared : ethernet_cases::kDeclaredSizes) {
    sizes.emplace_back(declared.className, declared.size);
  }
  return sizes;
}

class EthernetSweep : public standin::sweep::SweepTest {
 protected:
  EthernetSweep() : SweepTest("libZRKEthernet", DeclaredSizes()) {}

  void SetUp() override {
    SweepTest::SetUp();
    ASSERT_TRUE(fake::Install(TwoAdapters())) << "the stand-in IP Helper library is not in reach";
  }
};

TEST_F(EthernetSweep, EveryHostFault) {
  // What the clean run saw: the list, the list after Update, and the adapter kept across it.
  std::vector<ListDump> cleanLists;
  std::optional<AdapterDump> cleanKept;
  Sweep([&](standin::sweep::FaultRun& run) {
    // Each run loads the plugin afresh: point the new copy at the stand-in beside this program.
    ASSERT_TRUE(fake::PointPluginAt(fake::ProgramFolder()));
    standin::Host& host = run.host();
    Reader reader(host);
    const standin::sweep::Fault& fault = run.fault();
    const auto check = [&](const std::string& what, auto compare) {
      // The host frees what the plugin still holds, or cannot read what the plugin made:
      // nothing left to compare.
      if (fault.UnbalancesReleases() || fault.BreaksRegistration()) {
        return;
      }
      for (const std::string& problem : reader.problems) {
        ADD_FAILURE() << fault.Describe() << ": " << what << ": " << problem;
      }
      reader.problems.clear();
      const Comparison comparison(!run.FaultReached(), fault.On("REALSetStringEncoding"));
      if (!compare(comparison)) {
        ADD_FAILURE() << fault.Describe() << ": " << what << " is not the clean one with parts "
                      << (run.FaultReached() ? "missing" : "missing before the fault was reached");
      }
    };

    std::vector<ListDump> lists;
    Object kept;
    {
      const Object list = run.New(kList);
      if (!list) {
        return;
      }
      lists.push_back(reader.List(list));
      kept = std::move(host.Call(list, "Item", {Arg::Int(0)}).object);
      ASSERT_TRUE(host.Call(list, "Update").ok);
      lists.push_back(reader.List(list));

      // Then every case of the table on an instance of its class; an object that could not be
      // made is nil.
      const Object address =
          kept ? std::move(host.Call(kept, "IP", {Arg::Int(0)}).object) : Object();
      const std::map<std::string_view, const Object*> instances = {
          {kList, &list}, {kAdapter, &kept}, {kAddress, &address}};
      for (const ethernet_cases::MethodCase& c : ethernet_cases::MethodCases()) {
        const auto instance = instances.find(c.owner);
        if (instance == instances.end()) {
          ADD_FAILURE() << "the sweep makes no instance of " << c.owner << " for " << c.declaration;
          continue;
        }
        if (!*instance->second) {
          continue;  // a fault left it out of the snapshot
        }
        run.Step(
            MethodKey(c.owner, c.declaration),
            [&] { return standin::sweep::Of(host.Call(*instance->second, c.method, c.sound)); },
            {standin::sweep::Nil()});
      }
    }
    // The adapter outlives its list and keeps the values of its snapshot.
    const std::optional<AdapterDump> keptDump =
        kept ? std::optional<AdapterDump>(reader.Adapter(kept)) : std::nullopt;

    if (run.IsClean()) {
      cleanLists = lists;
      cleanKept = keptDump;
      EXPECT_EQ(lists.front().size(), 2u) << "the stand-in's adapters";
      for (const std::string& problem : reader.problems) {
        ADD_FAILURE() << "without faults: " << problem;
      }
      return;
    }
    for (size_t i = 0; i < lists.size(); ++i) {
      check(i == 0 ? "the first snapshot" : "the snapshot after Update",
            [&](const Comparison& c) { return c.List(lists[i], cleanLists[i]); });
    }
    check("the adapter kept across Update", [&](const Comparison& c) {
      // A fault in the first snapshot may have left out the first adapter.
      return !keptDump ||
             std::any_of(cleanLists[0].begin(), cleanLists[0].end(),
                         [&](const AdapterDump& a) { return c.Adapter(*keptDump, a); });
    });
  });
}

TEST_F(EthernetSweep, EveryMethodRowHasACase) {
  standin::sweep::ExpectACasePerMethodRow(host, ethernet_cases::MethodCases());
}

// Counts the program writes into Count, IPcount or Gatewaycount never lead a method or the
// destructor past the 25 entries or into a missing table, and never hide the objects from the
// release.
TEST_F(EthernetSweep, HostileCounts) {
  std::vector<int32_t> counts = standin::sweep::HostileIntegers();
  counts.insert(counts.end(), {2, 3, 24, 25, 26});
  const std::vector<int32_t> indexes = {-1,
                                        0,
                                        1,
                                        2,
                                        3,
                                        24,
                                        25,
                                        26,
                                        std::numeric_limits<int32_t>::max(),
                                        std::numeric_limits<int32_t>::min()};
  for (const int32_t count : counts) {
    SCOPED_TRACE("count " + std::to_string(count));
    const Object list = host.New(kList);
    ASSERT_TRUE(list);
    std::vector<standin::HostObject> adapters;
    for (int32_t i = 0; i < 2; ++i) {
      adapters.push_back(host.Call(list, "Item", {Arg::Int(i)}).object.Get());
    }
    const Object first = std::move(host.Call(list, "Item", {Arg::Int(0)}).object);
    ASSERT_TRUE(first);
    std::vector<standin::HostObject> ips;
    for (int32_t i = 0; i < 3; ++i) {
      ips.push_back(host.Call(first, "IP", {Arg::Int(i)}).object.Get());
    }

    ASSERT_TRUE(host.SetProperty(list, "Count", Arg::Int(count)));
    ASSERT_TRUE(host.SetProperty(first, "IPcount", Arg::Int(count)));
    ASSERT_TRUE(host.SetProperty(first, "Gatewaycount", Arg::Int(count)));
    for (const int32_t index : indexes) {
      SCOPED_TRACE("index " + std::to_string(index));
      // Below the count (compared unsigned, so a negative count is a large one) and among the
      // stored objects: that object; anywhere else: nil.
      const bool belowCount = static_cast<uint32_t>(index) < static_cast<uint32_t>(count);
      const auto expected = [&](const std::vector<standin::HostObject>& stored) {
        const bool stores = belowCount && static_cast<uint32_t>(index) < stored.size();
        return stores ? stored[static_cast<size_t>(index)] : nullptr;
      };
      EXPECT_EQ(host.Call(list, "Item", {Arg::Int(index)}).object.Get(), expected(adapters));
      EXPECT_EQ(host.Call(first, "IP", {Arg::Int(index)}).object.Get(), expected(ips));
      const standin::Value gateway = host.Call(first, "Gateway", {Arg::Int(index)});
      ASSERT_TRUE(gateway.ok);
      EXPECT_EQ(gateway.object.IsNil(), !belowCount || static_cast<uint32_t>(index) >= 2);
    }
    // Update releases every stored adapter whatever Count says, and counts afresh.
    ASSERT_TRUE(host.Call(list, "Update").ok);
    EXPECT_EQ(host.GetProperty(list, "Count").integer, 2);
  }

  // An adapter the program makes itself has no lists at all.
  const Object bare = host.New(kAdapter);
  ASSERT_TRUE(bare);
  for (const int32_t count : counts) {
    ASSERT_TRUE(host.SetProperty(bare, "IPcount", Arg::Int(count)));
    ASSERT_TRUE(host.SetProperty(bare, "Gatewaycount", Arg::Int(count)));
    for (const int32_t index : indexes) {
      EXPECT_FALSE(host.Call(bare, "IP", {Arg::Int(index)}).object);
      EXPECT_FALSE(host.Call(bare, "Gateway", {Arg::Int(index)}).object);
    }
  }
}

// Strings and objects the program assigns to an adapter's and an address's fields are the
// host's to count; the destructors release what the fields hold then, once.
TEST_F(EthernetSweep, HostileFieldValues) {
  for (const standin::sweep::HostileString& text : standin::sweep::HostileStrings()) {
    for (const int32_t value : standin::sweep::HostileIntegers()) {
      SCOPED_TRACE(std::string(text.name) + ", " + std::to_string(value));
      const Object list = host.New(kList);
      const Object adapter = std::move(host.Call(list, "Item", {Arg::Int(0)}).object);
      ASSERT_TRUE(adapter);
      const Object other = host.New(kAddress);
      for (const char* property : {"AdapterName", "Description", "Address"}) {
        ASSERT_TRUE(host.SetProperty(adapter, property, standin::sweep::ArgOf(text)))
            << host.LastError();
      }
      ASSERT_TRUE(host.SetProperty(adapter, "CurrentIpAddress", Arg::NilObject()));
      ASSERT_TRUE(host.SetProperty(adapter, "DhcpServer", Arg::Obj(other)));
      ASSERT_TRUE(host.SetProperty(adapter, "PrimaryWinsServer", Arg::Obj(other)));
      ASSERT_TRUE(host.SetProperty(adapter, "SecondaryWinsServer", Arg::NilObject()));
      for (const char* property : {"Index", "Type", "LeaseObtained", "LeaseExpires"}) {
        ASSERT_TRUE(host.SetProperty(adapter, property, Arg::Int(value)));
      }
      for (const char* property : {"DhcpEnabled", "HaveWins"}) {
        ASSERT_TRUE(
            host.SetProperty(adapter, property, Arg::BoolWord(static_cast<uint32_t>(value))));
      }
      const Object ip = std::move(host.Call(adapter, "IP", {Arg::Int(0)}).object);
      ASSERT_TRUE(ip);
      ASSERT_TRUE(host.SetProperty(ip, "IP", standin::sweep::ArgOf(text)));
      ASSERT_TRUE(host.SetProperty(ip, "Mask", Arg::NilString()));
      // The lists are as they were.
      for (int32_t index = 0; index < 4; ++index) {
        EXPECT_EQ(host.Call(adapter, "IP", {Arg::Int(index)}).object.IsNil(), index >= 3);
        EXPECT_EQ(host.Call(adapter, "Gateway", {Arg::Int(index)}).object.IsNil(), index >= 2);
      }
      ASSERT_TRUE(host.Call(list, "Update").ok);
    }
  }
}

}  // namespace
