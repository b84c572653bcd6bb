// WinExceptionZRK: a top-level exception filter that reports an unhandled exception to the
// program through the GotException event and turns the event's result into the filter's answer.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zrk/guards.h"
#include "zrk/plugin.h"
#include "zrk/strings.h"

namespace {

struct WinExceptionData {
  LPTOP_LEVEL_EXCEPTION_FILTER previousFilter;  // what our installation replaced
  EXCEPTION_RECORD* currentException;           // set only while GotException runs
  uint8_t installed;                            // 1 until previousFilter is put back
};
static_assert(offsetof(WinExceptionData, previousFilter) == 0);
static_assert(offsetof(WinExceptionData, currentException) == 4);
static_assert(offsetof(WinExceptionData, installed) == 8);
static_assert(sizeof(WinExceptionData) == 12);
// The class declares 16 bytes; the rest stays zero.
constexpr uint32_t kInstanceDataSize = 16;
static_assert(sizeof(WinExceptionData) <= kInstanceDataSize);

// The instance that reports, with one reference of ours, and the event code of the most
// recent construction (null included).
zrk::HostObject g_currentInstance = nullptr;
zrk::EventHandler g_gotExceptionCode = nullptr;

// Reports run one at a time: a second thread with an unhandled exception waits until the first
// report is over, so it cannot overwrite the record the first event is reading. The lock is
// recursive, so an exception inside the event code that reaches the filter again on the same
// thread is reported as usual instead of deadlocking.
class ReportingLock {
 public:
  ReportingLock() { InitializeCriticalSection(&section_); }
  ReportingLock(const ReportingLock&) = delete;
  ReportingLock& operator=(const ReportingLock&) = delete;

  class Held {
   public:
    explicit Held(ReportingLock& lock) : section_(&lock.section_) {
      EnterCriticalSection(section_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { LeaveCriticalSection(section_); }

   private:
    CRITICAL_SECTION* section_;
  };

 private:
  // Never deleted: there is no unload step, and a report may still hold it at process end.
  CRITICAL_SECTION section_;
};
ReportingLock g_reportingLock;

struct NamedCode {
  DWORD code;
  const char* name;
};

const NamedCode kExceptionNames[] = {
    {0x80000002, "ExceptionDataTypeMisalignment"},
    {0x80000003, "ExceptionBreakPoint"},
    {0x80000004, "ExceptionSingleStep"},
    {0xC0000005, "ExceptionAccessViolation"},
    {0xC0000006, "ExceptionInPageError"},
    {0xC000001D, "ExceptionIllegalInstruction"},
    {0xC0000025, "ExceptionNonContinueableException"},
    {0xC0000026, "ExceptionInvalidDisposition"},
    {0xC000008C, "ExceptionArrayBoundsExceeded"},
    {0xC000008D, "ExceptionFloatDenormalOperand"},
    {0xC000008E, "ExceptionFloatDivideByZero"},
    {0xC000008F, "ExceptionFloatInexactResult"},
    {0xC0000090, "ExceptionFloatInvalidOperation"},
    {0xC0000091, "ExceptionFloatOverflow"},
    {0xC0000092, "ExceptionFloatStackCheck"},
    {0xC0000093, "ExceptionFloatUnderflow"},
    {0xC0000094, "ExceptionIntegerDivideByZero"},
    {0xC0000095, "ExceptionIntegerOverflow"},
    {0xC0000096, "ExceptionPrivilegedInstruction"},
    {0xC00000FD, "ExceptionStackOverflow"},
};

const char* NameOf(DWORD code) {
  for (const NamedCode& entry : kExceptionNames) {
    if (entry.code == code) {
      return entry.name;
    }
  }
  return "unknown exception";
}

// What the event may return.
constexpr int32_t kExecuteHandler = 1;
constexpr int32_t kContinueCode = 2;
constexpr int32_t kNextHandler = 3;
constexpr int32_t kExecuteHandlerNoDialog = 4;

// SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOALIGNMENTFAULTEXCEPT |
// SEM_NOOPENFILEERRORBOX: no dialog of any kind while the process ends.
constexpr UINT kNoDialogErrorMode = 0x8007;

void Construct(zrk::HostObject instance);
void Close(zrk::HostObject instance);
int32_t ReadCode(zrk::HostObject instance);
zrk::HostString ReadName(zrk::HostObject instance);
int32_t ReadFlags(zrk::HostObject instance);
bool ReadIsNonContinuable(zrk::HostObject instance);
int32_t ReadAddress(zrk::HostObject instance);

const zrk::PropertyDefinition kProperties[] = {
    zrk::ReadOnly("ExceptionCode", "Integer", ReadCode),
    zrk::ReadOnly("ExceptionName", "String", ReadName),
    zrk::ReadOnly("ExceptionFlags", "Integer", ReadFlags),
    zrk::ReadOnly("ExceptionIsNonContinuable", "Boolean", ReadIsNonContinuable),
    zrk::ReadOnly("ExceptionAddress", "Integer", ReadAddress),
};

const zrk::MethodDefinition kMethods[] = {zrk::Method(Close, "Close")};

zrk::EventDefinition gEvents[] = {zrk::Event("GotException() as integer")};

const zrk::ConstantDefinition kConstants[] = {
    zrk::Constant("kExecuteHandler=1"),
    zrk::Constant("kContinueCode=2"),
    zrk::Constant("kNextHandler=3"),
    zrk::Constant("kExecuteHandlerNoDialog=4"),
    zrk::Constant("kExceptionAccessViolation=&hC0000005"),
    zrk::Constant("kExceptionArrayBoundsExceeded=&hC000008C"),
    zrk::Constant("kExceptionBreakPoint=&h80000003"),
    zrk::Constant("kExceptionDataTypeMisalignment=&h80000002"),
    zrk::Constant("kExceptionFloatDenormalOperand=&hC000008D"),
    zrk::Constant("kExceptionFloatDivideByZero=&hC000008E"),
    zrk::Constant("kExceptionFloatInexactResult=&hC000008F"),
    zrk::Constant("kExceptionFloatInvalidOperation=&hC0000090"),
    zrk::Constant("kExceptionFloatOverflow=&hC0000091"),
    zrk::Constant("kExceptionFloatStackCheck=&hC0000092"),
    zrk::Constant("kExceptionFloatUnderflow=&hC0000093"),
    zrk::Constant("kExceptionIllegalInstruction=&hC000001D"),
    zrk::Constant("kExceptionInPageError=&hC0000006"),
    zrk::Constant("kExceptionIntegerDivideByZero=&hC0000094"),
    zrk::Constant("kExceptionIntegerOverflow=&hC0000095"),
    zrk::Constant("kExceptionInvalidDisposition=&hC0000026"),
    zrk::Constant("kExceptionNonContinueableException=&hC0000025"),
    zrk::Constant("kExceptionPrivilegedInstruction=&hC0000096"),
    zrk::Constant("kExceptionSingleStep=&h80000004"),
    zrk::Constant("kExceptionStackOverflow=&hC00000FD"),
};

zrk::ClassDefinition gWinExceptionClass = {.name = "WinExceptionZRK",
                                           .dataSize = kInstanceDataSize,
                                           .constructor = zrk::Fn(Construct),
                                           .destructor = zrk::Fn(Close),
                                           .properties = kProperties,
                                           .methods = kMethods,
                                           .events = gEvents,
                                           .constants = kConstants};

WinExceptionData* Data(zrk::HostObject instance) {
  return zrk::ClassData<WinExceptionData>(instance, gWinExceptionClass);
}

// The host may change the event row's second word, so it is read at every call.
zrk::EventHandler LookUpGotException(zrk::HostObject instance) {
  const uintptr_t hostWord = *static_cast<const volatile uintptr_t*>(&gEvents[0].hostWord);
  return reinterpret_cast<zrk::EventHandler>(zrk::GetEventInstance(instance, hostWord));
}

LONG WINAPI WinExceptionFilter(EXCEPTION_POINTERS* pointers) {
  int32_t result = 0;
  {
    ReportingLock::Held held(g_reportingLock);

    // Read once: a construction on another thread may change them while the event runs.
    const zrk::HostObject instance = g_currentInstance;
    const zrk::EventHandler gotException = g_gotExceptionCode;
    if (instance == nullptr || gotException == nullptr) {
      return EXCEPTION_CONTINUE_SEARCH;
    }

    // The event may construct another instance, which drops the reference the slot holds on
    // this one; ours keeps it alive until its record slot is cleared again.
    const zrk::ObjectRef reporting = zrk::ObjectRef::Adopt(zrk::Retained(instance));
    WinExceptionData* data = Data(instance);
    if (data->installed == 1) {
      data->installed = 0;
      SetUnhandledExceptionFilter(data->previousFilter);
    }

    // Null except when this thread is already reporting on the same instance (an exception in
    // the event code); putting it back lets the outer event read its own record again.
    EXCEPTION_RECORD* const outerException = data->currentException;
    data->currentException = pointers->ExceptionRecord;
    result = gotException(instance);
    data->currentException = outerException;
  }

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

void Construct(zrk::HostObject instance) {
  const zrk::EventHandler gotException = LookUpGotException(instance);
  g_gotExceptionCode = gotException;
  if (gotException == nullptr) {
    return;
  }

  // Dropping the old reference may run the old instance's destructor, which puts back the
  // filter it replaced; our installation below then replaces that one.
  zrk::ReleaseField(g_currentInstance);
  g_currentInstance = zrk::Retained(instance);

  WinExceptionData* data = Data(instance);
  data->installed = 1;
  data->previousFilter = SetUnhandledExceptionFilter(WinExceptionFilter);
}

// Close and the destructor: put back what this instance's installation replaced, once.
void Close(zrk::HostObject instance) {
  WinExceptionData* data = Data(instance);
  if (data->installed == 1) {
    data->installed = 0;
    SetUnhandledExceptionFilter(data->previousFilter);
  }
}

const EXCEPTION_RECORD* Reported(zrk::HostObject instance) {
  return Data(instance)->currentException;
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
  const char* name = NameOf(record->ExceptionCode);
  return zrk::MakeString(name, static_cast<uint32_t>(std::strlen(name)), zrk::EncodingASCII);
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

const zrk::Registration kRegistrations[] = {zrk::Class(gWinExceptionClass)};

}  // namespace

zrk::Table<const zrk::Registration> zrk::PluginRegistrations() { return kRegistrations; }
