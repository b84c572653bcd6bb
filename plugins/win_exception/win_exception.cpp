// WinExceptionZRK: a top-level exception filter that reports an unhandled exception to the
// program through the GotException event and turns the event's result into the filter's answer.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "zrk/owners.h"
#include "zrk/plugin.h"
#include "zrk/strings.h"

namespace {

struct WinExceptionData {
  LPTOP_LEVEL_EXCEPTION_FILTER previousFilter;  // what our installation replaced
  EXCEPTION_RECORD* currentException;           // set only while GotException runs
  uint8_t installed;                            // 1 until previousFilter is put back
  uint8_t replaced;  // 1 once a construction took the instance out of the current slot
  uint8_t unused[2];
  DWORD reportingThread;  // the thread whose report set currentException; 0 at other times
};
static_assert(offsetof(WinExceptionData, previousFilter) == 0);
static_assert(offsetof(WinExceptionData, currentException) == 4);
static_assert(offsetof(WinExceptionData, installed) == 8);
static_assert(offsetof(WinExceptionData, replaced) == 9);
static_assert(offsetof(WinExceptionData, reportingThread) == 12);
constexpr uint32_t kInstanceDataSize = 16;
static_assert(sizeof(WinExceptionData) == kInstanceDataSize);

// The process-wide state: the current instance and the GotException code of the most recent
// construction, in one 64-bit word changed only by interlocked operations, so that a construction
// replaces both with one exchange and a report takes the instance over with one compare-exchange.
// No lock: a host may hold a lock of its own across every call into the plugin and inside every
// host function, and waiting for ours there would deadlock against a thread that holds ours and
// calls the host.
//
// The instance carries one reference of ours. While a report holds it for the event's run, its
// word is marked taken (bit 0; a host object is word-aligned, its ClassData holds words); a
// construction with a code replaces it then without dropping that reference, which the report
// drops afterwards, and a construction without one clears the code alone. So a code without an
// instance never occurs: the first construction with a code sets both.
struct CurrentSlot {
  uintptr_t instance;  // the HostObject, | kTaken while a report holds it
  uintptr_t gotException;
};
constexpr uintptr_t kTaken = 1;
std::atomic<uint64_t> gCurrent{0};
static_assert(sizeof(uintptr_t) == 4 && std::atomic<uint64_t>::is_always_lock_free);

uint64_t Pack(CurrentSlot slot) {
  return static_cast<uint64_t>(slot.gotException) << 32 | slot.instance;
}
CurrentSlot Unpack(uint64_t word) {
  return {static_cast<uintptr_t>(word & 0xFFFFFFFFu), static_cast<uintptr_t>(word >> 32)};
}
uintptr_t Word(zrk::HostObject instance) { return reinterpret_cast<uintptr_t>(instance); }
zrk::HostObject Instance(uintptr_t word) {
  return reinterpret_cast<zrk::HostObject>(word & ~kTaken);
}

// The filter that was the top-level one when ours last became it: what an unload puts back, and
// where an exception goes that reaches our filter while another thread reports.
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> gFilterBelowOurs{nullptr};

// The exception codes the program can name: each gives a constant kException<name> and the
// name "Exception<name>" of ExceptionName. In the constants' order.
#define ZRK_EXCEPTION_CODES(X)          \
  X(AccessViolation, C0000005)          \
  X(ArrayBoundsExceeded, C000008C)      \
  X(BreakPoint, 80000003)               \
  X(DataTypeMisalignment, 80000002)     \
  X(FloatDenormalOperand, C000008D)     \
  X(FloatDivideByZero, C000008E)        \
  X(FloatInexactResult, C000008F)       \
  X(FloatInvalidOperation, C0000090)    \
  X(FloatOverflow, C0000091)            \
  X(FloatStackCheck, C0000092)          \
  X(FloatUnderflow, C0000093)           \
  X(IllegalInstruction, C000001D)       \
  X(InPageError, C0000006)              \
  X(IntegerDivideByZero, C0000094)      \
  X(IntegerOverflow, C0000095)          \
  X(InvalidDisposition, C0000026)       \
  X(NonContinueableException, C0000025) \
  X(PrivilegedInstruction, C0000096)    \
  X(SingleStep, 80000004)               \
  X(StackOverflow, C00000FD)

struct NamedCode {
  DWORD code;
  const char* name;
};

#define ZRK_NAMED_CODE(name, hex) {0x##hex, "Exception" #name},
constexpr NamedCode kExceptionNames[] = {ZRK_EXCEPTION_CODES(ZRK_NAMED_CODE)};
#undef ZRK_NAMED_CODE

const char* NameOf(DWORD code) {
  for (const NamedCode& entry : kExceptionNames) {
    if (entry.code == code) {
      return entry.name;
    }
  }
  return "unknown exception";
}

// What the event may return: each gives a constant of that name and value. In the constants'
// order.
#define ZRK_EVENT_RESULTS(X) \
  X(kExecuteHandler, 1)      \
  X(kContinueCode, 2)        \
  X(kNextHandler, 3)         \
  X(kExecuteHandlerNoDialog, 4)

#define ZRK_EVENT_RESULT(name, value) constexpr int32_t name = value;
ZRK_EVENT_RESULTS(ZRK_EVENT_RESULT)
#undef ZRK_EVENT_RESULT

// SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOALIGNMENTFAULTEXCEPT |
// SEM_NOOPENFILEERRORBOX: no dialog of any kind while the process ends.
constexpr UINT kNoDialogErrorMode = 0x8007;

extern zrk::ClassRecord<WinExceptionData> gWinExceptionClass;
extern zrk::EventDefinition gEvents[1];

LONG WINAPI WinExceptionFilter(EXCEPTION_POINTERS* pointers);

// Every change of the top-level filter the plugin makes goes through here, so that an unload
// knows what lay below ours when ours became the top one.
LPTOP_LEVEL_EXCEPTION_FILTER SetTopLevelFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  const LPTOP_LEVEL_EXCEPTION_FILTER replaced = SetUnhandledExceptionFilter(filter);
  if (filter == WinExceptionFilter && replaced != WinExceptionFilter) {
    gFilterBelowOurs.store(replaced, std::memory_order_relaxed);
  }
  return replaced;
}

// `installed` goes from 0 to 1 only in the instance's own construction, after previousFilter
// is written, and back to 0 only once: by an exchange wherever a report may disarm the same
// instance on another thread, so that of a report and a Close exactly one puts the previous
// filter back.
std::atomic_ref<uint8_t> Installed(WinExceptionData* data) {
  return std::atomic_ref<uint8_t>(data->installed);
}

// Puts back what this instance's installation replaced, once, against a report or a Close on
// another thread. An instance that is not armed is left without an interlocked operation:
// nothing arms it again.
void Disarm(WinExceptionData* data) {
  if (Installed(data).load(std::memory_order_acquire) == 1 &&
      Installed(data).exchange(0, std::memory_order_acq_rel) == 1) {
    SetTopLevelFilter(data->previousFilter);
  }
}

// Set once, by the construction whose exchange took the instance, not taken, out of the current
// slot: from then on no report holds the instance or can take it over (it returns to the slot
// only from a report that holds it), so a Close that reads 1 disarms without an exchange.
std::atomic_ref<uint8_t> Replaced(WinExceptionData* data) {
  return std::atomic_ref<uint8_t>(data->replaced);
}

std::atomic_ref<DWORD> ReportingThread(WinExceptionData* data) {
  return std::atomic_ref<DWORD>(data->reportingThread);
}

// The exception record is this thread's for the event's call, and the slot is empty again
// afterwards. A report holds its instance alone, so the slot is empty when one starts.
class ReportOnThisThread {
 public:
  ReportOnThisThread(WinExceptionData* data, EXCEPTION_RECORD* record) : data_(data) {
    data_->currentException = record;
    ReportingThread(data_).store(GetCurrentThreadId(), std::memory_order_relaxed);
  }
  ReportOnThisThread(const ReportOnThisThread&) = delete;
  ReportOnThisThread& operator=(const ReportOnThisThread&) = delete;
  ~ReportOnThisThread() {
    ReportingThread(data_).store(0, std::memory_order_relaxed);
    data_->currentException = nullptr;
  }

 private:
  WinExceptionData* data_;
};

// An exception that reaches our filter while another thread's report holds the current
// instance goes where it would go if ours were not installed.
LONG PassOn(EXCEPTION_POINTERS* pointers) {
  const LPTOP_LEVEL_EXCEPTION_FILTER below = gFilterBelowOurs.load(std::memory_order_relaxed);
  if (below == nullptr || below == WinExceptionFilter) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  return below(pointers);
}

LONG Answer(int32_t result) {
  switch (result) {
    case kExecuteHandler:
      return EXCEPTION_EXECUTE_HANDLER;
    case kContinueCode:
      return EXCEPTION_CONTINUE_EXECUTION;
    case kNextHandler:
      return EXCEPTION_CONTINUE_SEARCH;
    case kExecuteHandlerNoDialog:
      SetErrorMode(kNoDialogErrorMode);
      return EXCEPTION_EXECUTE_HANDLER;
    default:
      return EXCEPTION_CONTINUE_SEARCH;
  }
}

// Marks the current instance taken and hands it over with the slot's reference, unless there is
// no code (nothing reports) or another report holds it.
struct Taken {
  zrk::HostObject instance;  // null when none was taken
  zrk::EventHandler gotException;
};
Taken TakeOver() {
  uint64_t word = gCurrent.load(std::memory_order_acquire);
  while (true) {
    const CurrentSlot slot = Unpack(word);
    const auto gotException = reinterpret_cast<zrk::EventHandler>(slot.gotException);
    if (gotException == nullptr || (slot.instance & kTaken) != 0) {
      return {nullptr, gotException};
    }
    if (gCurrent.compare_exchange_weak(word, Pack({slot.instance | kTaken, slot.gotException}),
                                       std::memory_order_acq_rel)) {
      return {Instance(slot.instance), gotException};
    }
  }
}

// Makes the taken instance current again, with the code the slot holds now, unless a
// construction with a code replaced it during the event. No construction puts a taken word in
// the slot, so finding it there says that none did.
bool PutBack(zrk::HostObject instance) {
  const uintptr_t taken = Word(instance) | kTaken;
  uint64_t word = gCurrent.load(std::memory_order_acquire);
  while (Unpack(word).instance == taken) {
    if (gCurrent.compare_exchange_weak(word, Pack({Word(instance), Unpack(word).gotException}),
                                       std::memory_order_acq_rel)) {
      return true;
    }
  }
  return false;
}

// The report takes over the current instance with the reference the slot holds, so no host call
// is needed to keep it alive through the event, and no other thread reports on it meanwhile.
// Afterwards the instance is current again, unless a construction replaced it during the event:
// then the reference is dropped.
LONG WINAPI WinExceptionFilter(EXCEPTION_POINTERS* pointers) {
  const Taken taken = TakeOver();
  if (taken.gotException == nullptr) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // None taken: a report on another thread (or an outer one on this thread) holds it.
  if (taken.instance == nullptr) {
    return PassOn(pointers);
  }
  zrk::ObjectRef reporting = zrk::ObjectRef::Adopt(taken.instance);
  Disarm(gWinExceptionClass.Data(reporting.Get()));

  int32_t result = 0;
  {
    const ReportOnThisThread report(gWinExceptionClass.Data(reporting.Get()),
                                    pointers->ExceptionRecord);
    result = taken.gotException(reporting.Get());
  }

  if (PutBack(reporting.Get())) {
    reporting.Release();
  }
  // `reporting` drops the reference here when the instance was replaced.
  return Answer(result);
}

// The host calls are made outside any interlocked step: the event lookup, the new reference, and
// the drop of the old current instance's reference, which may run its destructor (and so Close).
// The old reference is dropped before the installation, so a destructor that puts back its
// filter does so before ours is installed over it. A report that takes the instance over before
// `installed` reads 1 leaves the filter as it is, as if the exception had come just before the
// installation.
void Construct(zrk::HostObject instance) {
  const zrk::EventHandler gotException = zrk::HandlerFor(instance, gEvents[0]);
  if (gotException == nullptr) {
    // The instance and its reference stay; only the code goes.
    uint64_t word = gCurrent.load(std::memory_order_relaxed);
    while (!gCurrent.compare_exchange_weak(word, Pack({Unpack(word).instance, 0}),
                                           std::memory_order_acq_rel)) {
    }
    return;
  }
  {
    const zrk::HostObject kept = zrk::Retained(instance);
    const CurrentSlot replaced = Unpack(gCurrent.exchange(
        Pack({Word(kept), reinterpret_cast<uintptr_t>(gotException)}), std::memory_order_acq_rel));
    // A taken instance's reference is the report's to drop. One that was not taken no report
    // holds, and none can take it now.
    if ((replaced.instance & kTaken) == 0 && replaced.instance != 0) {
      Replaced(gWinExceptionClass.Data(Instance(replaced.instance)))
          .store(1, std::memory_order_release);
      zrk::ObjectRef::Adopt(Instance(replaced.instance));  // dropped here
    }
  }

  WinExceptionData* data = gWinExceptionClass.Data(instance);
  data->previousFilter = SetTopLevelFilter(WinExceptionFilter);
  Installed(data).store(1, std::memory_order_release);
}

// Close and the destructor. The destructor of an instance that a construction replaced, the
// common case, needs no interlocked operation: no report can disarm it meanwhile. Two Closes
// of one instance on two threads at once are the program's race, as for any object.
void Close(zrk::HostObject instance) {
  WinExceptionData* data = gWinExceptionClass.Data(instance);
  if (Installed(data).load(std::memory_order_acquire) != 1) {
    return;
  }
  if (Replaced(data).load(std::memory_order_acquire) != 1) {
    Disarm(data);
    return;
  }
  Installed(data).store(0, std::memory_order_relaxed);
  SetTopLevelFilter(data->previousFilter);
}

// The record of the exception that this thread reports on the instance, or null. Another
// thread gets null even while a report runs: the record is the reporting thread's, valid only
// until its filter returns. No lock: a getter must not wait for a report.
const EXCEPTION_RECORD* Reported(zrk::HostObject instance) {
  WinExceptionData* data = gWinExceptionClass.Data(instance);
  if (ReportingThread(data).load(std::memory_order_relaxed) != GetCurrentThreadId()) {
    return nullptr;
  }
  return data->currentException;
}

int32_t ReadCode(zrk::HostObject instance) {
  const EXCEPTION_RECORD* record = Reported(instance);
  return record == nullptr ? 0 : static_cast<int32_t>(record->ExceptionCode);
}

zrk::HostString ReadName(zrk::HostObject instance) {
  const EXCEPTION_RECORD* record = Reported(instance);
  if (record == nullptr) {
    return nullptr;
  }
  return zrk::MakeString(NameOf(record->ExceptionCode), zrk::EncodingASCII);
}

int32_t ReadFlags(zrk::HostObject instance) {
  const EXCEPTION_RECORD* record = Reported(instance);
  return record == nullptr ? 0 : static_cast<int32_t>(record->ExceptionFlags);
}

bool ReadIsNonContinuable(zrk::HostObject instance) {
  const EXCEPTION_RECORD* record = Reported(instance);
  return record != nullptr && (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) != 0;
}

int32_t ReadAddress(zrk::HostObject instance) {
  const EXCEPTION_RECORD* record = Reported(instance);
  return record == nullptr
             ? 0
             : static_cast<int32_t>(reinterpret_cast<uintptr_t>(record->ExceptionAddress));
}

constexpr auto kProperties =
    zrk::Rows(zrk::ReadOnly("ExceptionCode", "Integer", ReadCode),
              zrk::ReadOnly("ExceptionName", "String", ReadName),
              zrk::ReadOnly("ExceptionFlags", "Integer", ReadFlags),
              zrk::ReadOnly("ExceptionIsNonContinuable", "Boolean", ReadIsNonContinuable),
              zrk::ReadOnly("ExceptionAddress", "Integer", ReadAddress));

constexpr auto kMethods = zrk::Rows(zrk::Method(Close, "Close"));

// Writable: the host keeps its word in the row.
zrk::EventDefinition gEvents[1] = {zrk::Event("GotException() as integer")};

#define ZRK_RESULT_CONSTANT(name, value) zrk::Constant(#name "=" #value),
#define ZRK_CODE_CONSTANT(name, hex) zrk::Constant("kException" #name "=&h" #hex),
constexpr zrk::ConstantDefinition kConstants[] = {ZRK_EVENT_RESULTS(ZRK_RESULT_CONSTANT)
                                                      ZRK_EXCEPTION_CODES(ZRK_CODE_CONSTANT)};
#undef ZRK_CODE_CONSTANT
#undef ZRK_RESULT_CONSTANT

constinit zrk::ClassRecord<WinExceptionData> gWinExceptionClass{{.name = "WinExceptionZRK",
                                                                 .dataSize = kInstanceDataSize,
                                                                 .constructor = Construct,
                                                                 .destructor = Close,
                                                                 .properties = kProperties,
                                                                 .methods = kMethods,
                                                                 .events = gEvents,
                                                                 .constants = kConstants}};

constexpr zrk::Registration kRegistrations[] = {zrk::Class(gWinExceptionClass)};

}  // namespace

zrk::Registrations zrk::PluginRegistrations() { return kRegistrations; }

// FreeLibrary (reserved is null; not the end of the process) unmaps our filter's code. If our
// filter is the top-level one, the filter that was below it comes back; a filter installed over
// ours stays. The loader lock is held here: only the filter slot is touched, no host call is
// made and no lock is taken.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    const LPTOP_LEVEL_EXCEPTION_FILTER top =
        SetUnhandledExceptionFilter(gFilterBelowOurs.load(std::memory_order_relaxed));
    if (top != WinExceptionFilter) {
      SetUnhandledExceptionFilter(top);
    }
  }
  return TRUE;
}
