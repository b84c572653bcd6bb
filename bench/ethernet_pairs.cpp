// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// WindowsEthernetZRK against GetAdaptersInfo called twice directly (size, then records), with
// the same fields copied out of the records into plain memory.
// The adapter records are read as a 32-bit process gets them (640 bytes, 32-bit lease times),
// in the layout the Ethernet tests write out: iptypes.h versions disagree about the lease
// times' width.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pairs.h"
#include "system_adapter_record.h"

namespace bench {
namespace {

using system_records::AdapterRecord;

constexpr char kClass[] = "WindowsEthernetZRK";
constexpr uint32_t kListEntries = 25;

using GetAdaptersInfoFunction = DWORD(WINAPI*)(AdapterRecord*, ULONG*);
using ItemMethod = void*(__cdecl*)(void*, int32_t);
using UpdateMethod = void(__cdecl*)(void*);

struct CopiedAddress {
  char ip[16];
  char mask[16];
};

// One adapter with nothing left pointing into the system's records, so it stays readable after the
// record buffer is refilled. Everything is stored inline, both lists at full length, so filling it
// allocates nothing; only the first `ipCount` and `gatewayCount` entries belong to the latest
// snapshot.
struct CopiedAdapter {
  char name[MAX_ADAPTER_NAME_LENGTH + 4];
  char description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  uint8_t address[MAX_ADAPTER_ADDRESS_LENGTH];
  uint32_t addressLength;
  int32_t index, type, leaseObtained, leaseExpires;
  uint8_t dhcpEnabled, haveWins;
  CopiedAddress dhcpServer, primaryWins, secondaryWins;
  int32_t current;  // index into ips, or -1
  uint32_t ipCount, gatewayCount;
  CopiedAddress ips[kListEntries];
  CopiedAddress gateways[kListEntries];
};

template <size_t N>
void CopyText(char* to, const char (&from)[N]) {
  const void* zero = std::memchr(from, 0, N);
  const size_t length = zero == nullptr ? N : static_cast<const char*>(zero) - from;
  std::memcpy(to, from, length);
  to[length] = 0;
}

void CopyAddress(CopiedAddress& to, const IP_ADDR_STRING& from) {
  CopyText(to.ip, from.IpAddress.String);
  CopyText(to.mask, from.IpMask.String);
}

// Copies a linked list into `to` and returns how many entries it took, at most `kListEntries`. The
// callers pass the head node embedded in the adapter record, so the result is at least 1 even when
// that node's address text is empty. `currentIndex` is written only when `current` is met among
// the copied entries; the caller must set its "not found" value first.
uint32_t CopyList(CopiedAddress* to, const IP_ADDR_STRING* first, const IP_ADDR_STRING* current,
                  int32_t* currentIndex) {
  uint32_t count = 0;
  for (const IP_ADDR_STRING* record = first; record != nullptr && count < kListEntries;
       record = record->Next) {
    // Compares node addresses, not address texts, and runs before `count` moves on, so the index
    // is the slot this record is about to fill.
    if (record == current && currentIndex != nullptr) {
      *currentIndex = static_cast<int32_t>(count);
    }
    CopyAddress(to[count++], *record);
  }
  return count;
}

class DirectSnapshot {
 public:
  explicit DirectSnapshot(GetAdaptersInfoFunction function) : function_(function) {}

  // Does one whole snapshot: asks for the size, fetches the records, copies the fields out.
  // Returns the number of adapters copied, or 0 when the second call fails, in which case
  // `adapters_` still holds the previous snapshot.
  uint32_t Take() {
    ULONG size = 0;
    function_(nullptr, &size);
    // The buffer only grows, so repeated calls in a timed batch stop allocating once it fits the
    // largest answer seen. The second call is still given the size just reported, not the buffer's
    // own.
    if (records_.size() < size) {
      records_.resize(size);
    }
    auto* first = reinterpret_cast<AdapterRecord*>(records_.data());
    if (function_(first, &size) != 0) {
      return 0;
    }
    uint32_t count = 0;
    for (const AdapterRecord* record = first; record != nullptr && count < kListEntries;
         record = record->Next) {
      CopiedAdapter& to = adapters_[count++];
      CopyText(to.name, record->AdapterName);
      CopyText(to.description, record->Description);
      // The reported length is cut to the array's size before it drives the copy. A 6-byte
      // hardware address leaves the remaining bytes as they were, so readers must go by
      // `addressLength`.
      to.addressLength =
          record->AddressLength < sizeof to.address ? record->AddressLength : sizeof to.address;
      std::memcpy(to.address, record->Address, to.addressLength);
      to.index = static_cast<int32_t>(record->Index);
      to.type = static_cast<int32_t>(record->Type);
      to.dhcpEnabled = static_cast<uint8_t>(record->DhcpEnabled);
      to.haveWins = static_cast<uint8_t>(record->HaveWins);
      to.leaseObtained = record->LeaseObtained;
      to.leaseExpires = record->LeaseExpires;
      CopyAddress(to.dhcpServer, record->DhcpServer);
      CopyAddress(to.primaryWins, record->PrimaryWinsServer);
      CopyAddress(to.secondaryWins, record->SecondaryWinsServer);
      to.gatewayCount = CopyList(to.gateways, &record->GatewayList, nullptr, nullptr);
      // Set before `CopyList`, which leaves it alone when the adapter has no current address or
      // that address lies beyond the entries copied.
      to.current = -1;
      to.ipCount = CopyList(to.ips, &record->IpAddressList, record->CurrentIpAddress, &to.current);
    }
    return count;
  }

  // A field of a copied adapter, as a caller reading its own copy pays for it.
  int32_t Field(uint32_t adapter) const { return adapters_[adapter % kListEntries].index; }

 private:
  GetAdaptersInfoFunction function_;
  std::vector<uint8_t> records_;
  // Uninitialised until the first successful `Take`, which must come before `Field`. The array
  // makes each `DirectSnapshot` about 53 KB, all of it on the stack where one is a local.
  CopiedAdapter adapters_[kListEntries];
};

GetAdaptersInfoFunction BoundGetAdaptersInfo() {
  // Bound once, as the plugin binds it.
  const HMODULE library = LoadLibraryA("IPHLPAPI");
  return reinterpret_cast<GetAdaptersInfoFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, "GetAdaptersInfo")));
}

}  // namespace

// Measures construction and `Update` against the same direct snapshot. The plugin must be loaded
// first, since its methods are looked up here. `label` only extends the row names; a non-empty
// `series` makes each row a point at `x`, so " by adapters" with 4 gives the point 4 of "ethernet
// Update by adapters".
void EthernetSnapshotRows(const Settings& settings, const std::string& label,
                          const std::string& series, double x) {
  standin::Host host;
  DirectSnapshot direct(BoundGetAdaptersInfo());
  const auto update = MethodFunction<UpdateMethod>(kClass, "Update");
  standin::Object list = host.New(kClass);
  void* instance = list.Get();
  const auto directSide = [&](int calls) {
    for (int i = 0; i < calls; ++i) {
      Consume(direct.Take());
    }
  };
  // The host side makes the objects and strings the snapshot is made of, and releases them.
  Replay replay;
  replay.className = "WindowsIPAddressZRK";
  replay.text = "10.0.0.1";

  Pair construction{"WindowsEthernetZRK construction and release" + label,
                    [&](int calls) {
                      for (int i = 0; i < calls; ++i) {
                        BatchSink().KeepObject(host.New(kClass));
                      }
                    },
                    directSide};
  construction.replayHost = true;
  construction.replay = replay;
  // Construction also makes the list instance itself, so the host side gets an instance of a
  // trivial class for each call. The `Update` row below reuses one instance and has no such extra.
  construction.hostExtra = [&](int calls) {
    for (int i = 0; i < calls; ++i) {
      BatchSink().KeepObject(host.New("TrivialZRK"));
    }
  };
  construction.construction = true;
  construction.series = series.empty() ? "" : "ethernet construction and release" + series;
  construction.x = x;
  PrintResult(Measure(construction, settings));

  Pair refresh{"WindowsEthernetZRK.Update" + label,
               [&](int calls) {
                 for (int i = 0; i < calls; ++i) {
                   update(instance);
                 }
               },
               directSide};
  refresh.replayHost = true;
  refresh.replay = replay;
  refresh.series = series.empty() ? "" : "ethernet Update" + series;
  refresh.x = x;
  PrintResult(Measure(refresh, settings));
}

// Times reads at the first and last position, to show whether the cost depends on the position.
// Needs the plugin loaded and at least one adapter on both sides.
void EthernetReadRows(const Settings& settings, const std::string& label) {
  standin::Host host;
  DirectSnapshot direct(BoundGetAdaptersInfo());
  // Fills the copies that `Field` reads in the timed loops; no further snapshot is taken here.
  const uint32_t directCount = direct.Take();
  const auto item =
      MethodFunction<ItemMethod>(kClass, "Item(index as integer) as WindowsEthernetAdapterZRK");
  const auto ip = MethodFunction<ItemMethod>("WindowsEthernetAdapterZRK",
                                             "IP(index as integer) as WindowsIPAddressZRK");
  standin::Object list = host.New(kClass);
  const int32_t adapters = host.GetProperty(list, "Count").integer;
  // Without this, the last index would be -1 and the direct side would read copies that were never
  // filled.
  if (adapters == 0 || directCount == 0) {
    std::printf("  no adapters to read\n");
    return;
  }
  // Takes over the reference that Item hands out. It must live to the end of the function, because
  // the IP rows below use its raw pointer.
  const standin::Object last = standin::Object::Adopt(item(list.Get(), adapters - 1));
  const int32_t addresses = host.GetProperty(last, "IPcount").integer;
  std::printf("  %d adapters, the last with %d addresses\n", adapters, addresses);

  // Both hand out a kept object with one more reference; the direct side reads its copy.
  struct Read {
    const char* name;
    const char* series;
    ItemMethod method;
    void* instance;
    int32_t index;
  };
  const Read reads[] = {
      {"Item(0)", "ethernet Item by position", item, list.Get(), 0},
      {"Item(last)", "ethernet Item by position", item, list.Get(), adapters - 1},
      {"IP(0) of the last adapter", "ethernet IP by position", ip, last.Get(), 0},
      {"IP(last) of the last adapter", "ethernet IP by position", ip, last.Get(), addresses - 1},
  };
  for (const Read& read : reads) {
    const standin::Object answer = standin::Object::Adopt(read.method(read.instance, read.index));
    Pair pair{std::string("WindowsEthernetZRK ") + read.name + label,
              [&](int calls) {
                for (int i = 0; i < calls; ++i) {
                  BatchSink().KeepObject(read.method(read.instance, read.index));
                }
              },
              [&](int calls) {
                for (int i = 0; i < calls; ++i) {
                  // The IP rows read an adapter's index here too: the value is irrelevant, only
                  // the cost of one read from plain memory counts.
                  Consume(direct.Field(static_cast<uint32_t>(read.index)));
                }
              }};
    pair.replayHost = true;
    // The replay gets the very object this row hands out, so `answer` has to stay alive until
    // `Measure` returns.
    pair.replay.lockObject = answer.Get();
    pair.series = read.series;
    // Positions are plotted from 1: index 0 gives 1, and index 24 of a full table gives 25.
    pair.x = read.index + 1;
    PrintResult(Measure(pair, settings));
  }
}

PhaseReport BenchEthernet(const Settings& settings) {
  Phase phase("libZRKEthernet: WindowsEthernetZRK");
  if (!phase.Load("libZRKEthernet")) {
    return phase.Skip("libZRKEthernet.dll not loaded");
  }
  standin::Host host;
  // Bound once, as the plugin binds it.
  const HMODULE library = LoadLibraryA("IPHLPAPI");
  const auto getAdaptersInfo = reinterpret_cast<GetAdaptersInfoFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, "GetAdaptersInfo")));
  // Checked before `direct` is built, since `Take` calls the pointer without testing it.
  if (getAdaptersInfo == nullptr) {
    return phase.Skip("no GetAdaptersInfo in IPHLPAPI");
  }
  DirectSnapshot direct(getAdaptersInfo);
  const auto item =
      MethodFunction<ItemMethod>(kClass, "Item(index as integer) as WindowsEthernetAdapterZRK");
  standin::Object list = host.New(kClass);
  void* instance = list.Get();
  const int32_t adapters = host.GetProperty(list, "Count").integer;
  // The direct count stops at `kListEntries`. Printing both counts shows whether the two sides of
  // the rows below handle the same number of adapters.
  std::printf("  Wine's own IP Helper: %d adapters through the plugin, %u directly\n", adapters,
              direct.Take());
  EthernetSnapshotRows(settings, "", "", 0);

  // Item hands out a kept adapter with one more reference: REALLockObject at every call.
  phase.TopUp([&](int calls) {
    for (int i = 0; i < calls; ++i) {
      // Cycles through the adapters: with 3 of them the indexes run 0, 1, 2, 0. The test for zero
      // avoids a division by zero on a machine without adapters.
      BatchSink().KeepObject(item(instance, adapters > 0 ? i % adapters : 0));
    }
  });
  // Releases the instance before `Finish` runs; left to its destructor, it would go only after the
  // report had been made.
  list.Reset();
  return phase.Finish();
}

}  // namespace bench
