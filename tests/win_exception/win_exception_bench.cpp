// WinExceptionZRK against its limit: a construction, and a construction with one exception
// raised and continued, each against a single-threaded hook of the benchmark's own.
#include "bench.h"

namespace {

using bench::DataAt;
using bench::gHost;
using bench::Handle;

constexpr int32_t kContinueCode = 2;
int32_t __cdecl ContinueHandler(Handle) { return kContinueCode; }

LONG WINAPI BareFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_EXECUTION; }

// The limit's own hook, doing what the hook must: one current instance with a reference, each
// instance's filter below its own and whether it is still installed.
struct HookData {
  LPTOP_LEVEL_EXCEPTION_FILTER previous;
  EXCEPTION_RECORD* current;
  uint32_t installed;
};
Handle gLimitCurrent = nullptr;
void* gLimitHandler = nullptr;

HookData* HookOf(Handle o) { return reinterpret_cast<HookData*>(DataAt(o)); }

void LimitClose(Handle o) {
  HookData* d = HookOf(o);
  if (d->installed == 1) {
    d->installed = 0;
    SetUnhandledExceptionFilter(d->previous);
  }
}

LONG WINAPI LimitFilter(EXCEPTION_POINTERS* pointers) {
  if (gLimitCurrent == nullptr || gLimitHandler == nullptr) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  HookData* d = HookOf(gLimitCurrent);
  LimitClose(gLimitCurrent);
  d->current = pointers->ExceptionRecord;
  const int32_t result = reinterpret_cast<int32_t(__cdecl*)(Handle)>(gLimitHandler)(gLimitCurrent);
  d->current = nullptr;
  return result == kContinueCode ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

// A construction as the hook must make it, on a floor instance (whose own destructor does
// nothing, so the limit closes the instance it lets go itself).
Handle LimitConstruct(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  const Handle o = gHost.newInstance(bench::kFloorClass);
  gLimitHandler = gHost.eventInstance(o, 0);
  if (gLimitHandler == nullptr) {
    return o;
  }
  if (gLimitCurrent != nullptr) {
    LimitClose(gLimitCurrent);  // its destructor's work: this was its last reference
    gHost.unlockObject(gLimitCurrent);
  }
  gLimitCurrent = o;
  gHost.lockObject(o);
  HookOf(o)->installed = 1;
  HookOf(o)->previous = SetUnhandledExceptionFilter(filter);
  return o;
}

constexpr DWORD kRaised = 0xE0000001;

void WinExceptionRows() {
  constexpr char kClass[] = "WinExceptionZRK";
  lean::SetEventHandler(reinterpret_cast<void*>(ContinueHandler));
  bench::Measure(
      {"WinExceptionZRK construction and release",
       [=](int calls) {
         for (int i = 0; i < calls; ++i) {
           gHost.unlockObject(gHost.newInstance(kClass));
         }
       },
       [](int calls) {
         for (int i = 0; i < calls; ++i) {
           gHost.unlockObject(LimitConstruct(BareFilter));
         }
       },
       [](int calls) {
         for (int i = 0; i < calls; ++i) {
           SetUnhandledExceptionFilter(SetUnhandledExceptionFilter(BareFilter));
         }
       },
       "The plugin keeps its current instance and event code consistent between threads (a "
       "report may take the instance over on any thread): a construction replaces both with one "
       "interlocked exchange of a 64-bit word, which the limit, a single-threaded hook, does not "
       "need; the release of the previous instance disarms it with plain stores, since the "
       "construction that replaced it marked it out of every report's reach."});
  bench::Measure({"WinExceptionZRK construction, raise, continue, release",
                  [=](int calls) {
                    for (int i = 0; i < calls; ++i) {
                      const Handle o = gHost.newInstance(kClass);
                      RaiseException(kRaised, 0, 0, nullptr);
                      gHost.unlockObject(o);
                    }
                  },
                  [](int calls) {
                    for (int i = 0; i < calls; ++i) {
                      const Handle o = LimitConstruct(LimitFilter);
                      RaiseException(kRaised, 0, 0, nullptr);
                      gHost.unlockObject(o);
                    }
                  },
                  [](int calls) {
                    for (int i = 0; i < calls; ++i) {
                      const LPTOP_LEVEL_EXCEPTION_FILTER previous =
                          SetUnhandledExceptionFilter(BareFilter);
                      RaiseException(kRaised, 0, 0, nullptr);
                      SetUnhandledExceptionFilter(previous);
                    }
                  }});
  if (gLimitCurrent != nullptr) {
    LimitClose(gLimitCurrent);
    gHost.unlockObject(gLimitCurrent);
    gLimitCurrent = nullptr;
  }
}

}  // namespace

ZRK_BENCH_PART(WinExceptionRows,
               "`WinExceptionZRK`, the event looked up, the previous instance let go (its filter "
               "put back), the new one kept with a reference and its filter installed, and for "
               "the raise a filter of the limit's own that puts back the previous filter and "
               "runs the event.",
               {"WinExceptionZRK",
                "Close",
                "Close",
                {},
                bench::Gives::Nothing,
                "The first `Close` undoes what the constructor did (it puts back the filter below "
                "the plugin's); the later ones find nothing to undo. Not a binding cost."});
