// WindowsEthernetZRK against its limit, on Wine's own IP Helper library: a construction (the
// snapshot), Update, and Item; and construction and Update by the number of adapters, through
// the tests' stand-in IP Helper library.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench.h"
#include "fake_adapters.h"
#include "system_adapter_record.h"

namespace {

using bench::Consume;
using bench::DataAt;
using bench::gFloor;
using bench::gHost;
using bench::Handle;
using bench::Measure;
using bench::Method;

using GetAdaptersInfoFunction = DWORD(WINAPI*)(void*, ULONG*);
GetAdaptersInfoFunction gGetAdaptersInfo = nullptr;

// The host calls of one plugin call, counted on the plugin side, and made again by the limit.
struct HostCalls {
  int64_t newInstance, build, setEncoding, lockObject, unlockObject, lockString, unlockString;
};

template <typename Call>
HostCalls CountedCalls(Call call) {
  const lean::Counts before = lean::gCounts;
  constexpr int kCalls = 4;
  for (int i = 0; i < kCalls; ++i) {
    call();
  }
  const lean::Counts& after = lean::gCounts;
  return {(after.newInstance - before.newInstance) / kCalls,
          (after.build - before.build) / kCalls,
          (after.setEncoding - before.setEncoding) / kCalls,
          (after.lockObject - before.lockObject) / kCalls,
          (after.unlockObject - before.unlockObject) / kCalls,
          (after.lockString - before.lockString) / kCalls,
          (after.unlockString - before.unlockString) / kCalls};
}

struct Text {
  const void* bytes;
  uint32_t length;
};

// A fixed-size field's text, up to its zero and never past the field.
template <size_t N>
void AddText(std::vector<Text>& texts, const char (&field)[N]) {
  const void* zero = std::memchr(field, 0, N);
  const auto length =
      static_cast<uint32_t>(zero == nullptr ? N : static_cast<const char*>(zero) - field);
  if (length > 0) {
    texts.push_back({field, length});
  }
}

void AddAddress(std::vector<Text>& texts, const IP_ADDR_STRING& address) {
  AddText(texts, address.IpMask.String);
  AddText(texts, address.IpAddress.String);
}

// The texts the records give the snapshot's strings, in the order the adapters make them: per
// adapter (at most the 25 kept) its name, description and hardware address, its three server
// addresses, then each address of its gateway and IP lists, each address its mask and IP.
void RecordTexts(const void* records, std::vector<Text>& texts) {
  texts.clear();
  int kept = 0;
  for (auto* a = static_cast<const system_records::AdapterRecord*>(records);
       a != nullptr && kept < 25; a = a->Next, ++kept) {
    AddText(texts, a->AdapterName);
    AddText(texts, a->Description);
    const uint32_t length = std::min<uint32_t>(a->AddressLength, sizeof a->Address);
    if (length > 0) {
      texts.push_back({a->Address, length});
    }
    AddAddress(texts, a->DhcpServer);
    AddAddress(texts, a->PrimaryWinsServer);
    AddAddress(texts, a->SecondaryWinsServer);
    for (const IP_ADDR_STRING* g = &a->GatewayList; g != nullptr; g = g->Next) {
      AddAddress(texts, *g);
    }
    for (const IP_ADDR_STRING* ip = &a->IpAddressList; ip != nullptr; ip = ip->Next) {
      AddAddress(texts, *ip);
    }
  }
}

// A snapshot as it must be made: the size asked, the zero-filled records, the host's objects,
// the strings with the records' texts, the zero-filled object tables (one for the adapters, two
// for each adapter's address lists), all released again with the snapshot. The host calls are
// those the plugin made, counted on its side.
void LimitSnapshot(const HostCalls& calls, int64_t adapters, Handle owner) {
  static std::vector<Handle> objects;
  static std::vector<Handle> strings;
  static std::vector<HGLOBAL> tables;
  static std::vector<Text> texts;
  ULONG size = 0;
  gGetAdaptersInfo(nullptr, &size);
  const HGLOBAL records = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size + 100);
  const bool filled = gGetAdaptersInfo(records, &size) == NO_ERROR;
  RecordTexts(filled ? records : nullptr, texts);
  if (texts.empty()) {
    texts.push_back({"192.168.100.200", 15});
  }
  for (int64_t i = 0; i < 1 + 2 * adapters; ++i) {
    tables.push_back(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 100));
  }
  for (int64_t i = owner != nullptr ? 1 : 0; i < calls.newInstance; ++i) {
    objects.push_back(gHost.newInstance(bench::kFloorClass));
  }
  for (int64_t i = 0; i < calls.build; ++i) {
    const Text& text = texts[static_cast<size_t>(i) % texts.size()];
    strings.push_back(gHost.build(text.bytes, text.length));
  }
  for (int64_t i = 0; i < calls.setEncoding; ++i) {
    gHost.setEncoding(strings[static_cast<size_t>(i) % strings.size()], 0);
  }
  for (int64_t i = 0; i < calls.lockObject; ++i) {
    gHost.lockObject(objects[static_cast<size_t>(i) % objects.size()]);
  }
  GlobalFree(records);
  int64_t unlocks = calls.unlockObject - (owner != nullptr ? 1 : 0);
  for (int64_t i = 0; i < calls.lockObject && unlocks > 0; ++i, --unlocks) {
    gHost.unlockObject(objects[static_cast<size_t>(i) % objects.size()]);
  }
  for (const Handle o : objects) {
    if (unlocks-- > 0) {
      gHost.unlockObject(o);
    }
  }
  for (const Handle s : strings) {
    gHost.unlockString(s);
  }
  for (const HGLOBAL table : tables) {
    GlobalFree(table);
  }
  objects.clear();
  strings.clear();
  tables.clear();
}

constexpr char kClass[] = "WindowsEthernetZRK";
using Update = void(__cdecl*)(Handle);
using Item = Handle(__cdecl*)(Handle, int32_t);

void BindGetAdaptersInfo() {
  gGetAdaptersInfo = reinterpret_cast<GetAdaptersInfoFunction>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("iphlpapi.dll"), "GetAdaptersInfo")));
}

constexpr char kByAdaptersReading[] =
    "Through the stand-in IP Helper library `GetAdaptersInfo` answers in 10 to 12 us whatever "
    "the count, so the snapshot's host objects and strings are most of the call; the limit makes "
    "the same host calls (counted on the plugin's side) with the records' texts. What is left "
    "grows with the adapters and stops at the 25 the plugin keeps: per adapter the plugin "
    "follows each address chain only inside the filled buffer (a bounds check per link), fills "
    "its object tables entry by entry and writes each adapter's ClassData fields, which the "
    "limit does not.";

// Construction with release and Update on `instance`, each against a snapshot made as it must be
// made for the adapters the plugin sees; `suffix`, `series` and `x` name the rows' point of a
// series.
void SnapshotRows(Handle instance, const std::string& suffix, const std::string& series, double x) {
  const auto update = Method<Update>(kClass, "Update");
  const int32_t adapters = *reinterpret_cast<int32_t*>(lean::DataOf(instance));
  std::printf("  %d adapters\n", adapters);
  static std::vector<uint8_t> buffer(1 << 20);
  const auto direct = [](int calls) {
    for (int i = 0; i < calls; ++i) {
      ULONG size = 0;
      gGetAdaptersInfo(nullptr, &size);
      size = static_cast<ULONG>(buffer.size());
      Consume(gGetAdaptersInfo(buffer.data(), &size));
    }
  };
  const HostCalls constructing =
      CountedCalls([&] { gHost.unlockObject(gHost.newInstance(kClass)); });
  Measure({"WindowsEthernetZRK construction and release" + suffix,
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               gHost.unlockObject(gHost.newInstance(kClass));
             }
           },
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               const Handle o = gHost.newInstance(bench::kFloorClass);
               LimitSnapshot(constructing, adapters, o);
               gHost.unlockObject(o);
             }
           },
           direct, series.empty() ? "" : kByAdaptersReading,
           series.empty() ? "" : "ethernet construction and release" + series, x});
  const HostCalls updating = CountedCalls([&] { update(instance); });
  Measure({"WindowsEthernetZRK.Update" + suffix,
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               update(instance);
             }
           },
           [=](int calls) {
             for (int i = 0; i < calls; ++i) {
               gFloor.nothing(instance);
               LimitSnapshot(updating, adapters, nullptr);
             }
           },
           direct, series.empty() ? "" : kByAdaptersReading,
           series.empty() ? "" : "ethernet Update" + series, x});
}

void EthernetRows() {
  const auto item = Method<Item>(kClass, "Item(index as integer) as WindowsEthernetAdapterZRK");
  BindGetAdaptersInfo();
  const Handle instance = gHost.newInstance(kClass);
  const int32_t adapters = *reinterpret_cast<int32_t*>(lean::DataOf(instance));
  SnapshotRows(instance, "", "", 0);
  if (adapters > 0) {
    const Handle first = item(instance, 0);
    gHost.unlockObject(first);
    // Item hands out a kept adapter with one more reference, which the caller drops.
    Measure({"WindowsEthernetZRK.Item(0)",
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 gHost.unlockObject(item(instance, 0));
               }
             },
             [=](int calls) {
               for (int i = 0; i < calls; ++i) {
                 gFloor.itemAt(instance, 0);
                 const auto* data = reinterpret_cast<const uint32_t*>(DataAt(instance));
                 // The list's count (at most its 25 slots) bounds the index; a list without
                 // its block, or an empty slot, gives none.
                 const auto* entries = reinterpret_cast<Handle*>(data[1]);
                 const uint32_t count = data[0] < 25 ? data[0] : 25;
                 const Handle kept = entries != nullptr && 0 < count ? entries[0] : nullptr;
                 if (kept != nullptr) {
                   gHost.lockObject(kept);
                 }
                 gHost.unlockObject(kept);
               }
             },
             [=](int calls) {
               const auto* data = reinterpret_cast<const uint32_t*>(lean::DataOf(instance));
               for (int i = 0; i < calls; ++i) {
                 Consume(reinterpret_cast<uintptr_t>(reinterpret_cast<Handle*>(data[1])[0]));
               }
             },
             "About 1 ns over the limit on a call of 5 to 10 ns: the function's own frame (a "
             "saved register, the stack kept aligned for the host call) and the checks of the "
             "list (its block, the count capped at the 25 slots, the slot itself), which the "
             "limit makes inline without a frame. Nothing is left to take away: `Item` is these "
             "checks and the one `REALLockObject`."});
  }
  gHost.unlockObject(instance);
}

// Through the tests' stand-in IP Helper library, which answers the adapter chains installed here
// (the program runs beside it, Wine told to load it in place of its own): a snapshot of 1 to 25
// adapters and of 40, of which the plugin keeps 25.
void ByAdaptersRows() {
  BindGetAdaptersInfo();
  for (const int adapters : {1, 4, 8, 16, 25, 40}) {
    fake::Scenario scenario;
    scenario.adapters = fake::EthernetAdapters(adapters);
    if (!fake::Install(std::move(scenario))) {
      std::printf("  the stand-in IP Helper library is not loaded (WINEDLLOVERRIDES?)\n");
      std::exit(1);
    }
    const Handle instance = gHost.newInstance(kClass);
    SnapshotRows(instance, ", " + std::to_string(adapters) + " adapters", " by adapters",
                 static_cast<double>(adapters));
    gHost.unlockObject(instance);
  }
}

}  // namespace

ZRK_BENCH_PART(EthernetRows,
               "`WindowsEthernetZRK`, the size query, the zero-filled records, the object tables "
               "and the host calls the plugin made (counted on its side), on Wine's own IP Helper.",
               {"WindowsEthernetZRK",
                "Item(index as integer) as WindowsEthernetAdapterZRK",
                "Item(0)",
                {0},
                bench::Gives::Object,
                "The first `Item` asks the resolver for `REALLockObject` (the framework binds each "
                "host function at its first use) and touches the plugin's code for the first time; "
                "later calls are the one host call."});
ZRK_BENCH_VARIANT("stand_in_iphlpapi",
                  "WINEDLLOVERRIDES=iphlpapi=n;mscoree,mshtml=", ByAdaptersRows);
