// WindowsEthernetZRK against GetAdaptersInfo called twice directly (size, then records), with
// the same fields copied out of the records into plain memory.
// The records as 32-bit Windows writes them: 640 bytes, the lease times 32-bit values at 632 and
// 636 (what mingw-w64's header declares on its own for a 32-bit target, whatever its release).
#include <windows.h>
// windows.h first: iptypes.h relies on its types.
#include <iptypes.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pairs.h"

namespace bench {
namespace {

static_assert(sizeof(IP_ADAPTER_INFO) == 640, "the records as 32-bit Windows writes them");
static_assert(offsetof(IP_ADAPTER_INFO, LeaseObtained) == 632);
static_assert(offsetof(IP_ADAPTER_INFO, LeaseExpires) == 636);

constexpr char kClass[] = "WindowsEthernetZRK";
constexpr uint32_t kListEntries = 25;

using GetAdaptersInfoFunction = DWORD(WINAPI*)(IP_ADAPTER_INFO*, ULONG*);
using ItemMethod = void*(__cdecl*)(void*, int32_t);
using UpdateMethod = void(__cdecl*)(void*);

struct CopiedAddress {
  char ip[16];
  char mask[16];
};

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

uint32_t CopyList(CopiedAddress* to, const IP_ADDR_STRING* first, const IP_ADDR_STRING* current,
                  int32_t* currentIndex) {
  uint32_t count = 0;
  for (const IP_ADDR_STRING* record = first; record != nullptr && count < kListEntries;
       record = record->Next) {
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

  uint32_t Take() {
    ULONG size = 0;
    function_(nullptr, &size);
    if (records_.size() < size) {
      records_.resize(size);
    }
    auto* first = reinterpret_cast<IP_ADAPTER_INFO*>(records_.data());
    if (function_(first, &size) != 0) {
      return 0;
    }
    uint32_t count = 0;
    for (const IP_ADAPTER_INFO* record = first; record != nullptr && count < kListEntries;
         record = record->Next) {
      CopiedAdapter& to = adapters_[count++];
      CopyText(to.name, record->AdapterName);
      CopyText(to.description, record->Description);
      to.addressLength =
          record->AddressLength < sizeof to.address ? record->AddressLength : sizeof to.address;
      std::memcpy(to.address, record->Address, to.addressLength);
      to.index = static_cast<int32_t>(record->Index);
      to.type = static_cast<int32_t>(record->Type);
      to.dhcpEnabled = static_cast<uint8_t>(record->DhcpEnabled);
      to.haveWins = static_cast<uint8_t>(record->HaveWins);
      to.leaseObtained = static_cast<int32_t>(record->LeaseObtained);
      to.leaseExpires = static_cast<int32_t>(record->LeaseExpires);
      CopyAddress(to.dhcpServer, record->DhcpServer);
      CopyAddress(to.primaryWins, record->PrimaryWinsServer);
      CopyAddress(to.secondaryWins, record->SecondaryWinsServer);
      to.gatewayCount = CopyList(to.gateways, &record->GatewayList, nullptr, nullptr);
      to.current = -1;
      to.ipCount = CopyList(to.ips, &record->IpAddressList, record->CurrentIpAddress, &to.current);
    }
    return count;
  }

 private:
  GetAdaptersInfoFunction function_;
  std::vector<uint8_t> records_;
  CopiedAdapter adapters_[kListEntries];
};

}  // namespace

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
  if (getAdaptersInfo == nullptr) {
    return phase.Skip("no GetAdaptersInfo in IPHLPAPI");
  }
  DirectSnapshot direct(getAdaptersInfo);
  const auto item =
      MethodFunction<ItemMethod>(kClass, "Item(index as integer) as WindowsEthernetAdapterZRK");
  const auto update = MethodFunction<UpdateMethod>(kClass, "Update");

  standin::Object list = host.New(kClass);
  void* instance = list.Get();
  const int32_t adapters = host.GetProperty(list, "Count").integer;
  const uint32_t directCount = direct.Take();
  std::printf("  %d adapters through the plugin, %u directly\n", adapters, directCount);

  phase.Run({"WindowsEthernetZRK construction",
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 BatchSink().KeepObject(host.New(kClass));
               }
             },
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 Consume(direct.Take());
               }
             }},
            settings);

  phase.Run({"WindowsEthernetZRK.Update",
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 update(instance);
               }
             },
             [&](int calls) {
               for (int i = 0; i < calls; ++i) {
                 Consume(direct.Take());
               }
             }},
            settings);

  // Item hands out a kept adapter with one more reference: REALLockObject at every call.
  phase.TopUp([&](int calls) {
    for (int i = 0; i < calls; ++i) {
      BatchSink().KeepObject(item(instance, adapters > 0 ? i % adapters : 0));
    }
  });
  list.Reset();
  return phase.Finish();
}

}  // namespace bench
