// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The stack protector's guard value and its failure, for GCC and Clang (-fstack-protector-strong;
// MSVC's /GS brings its own). Defined here rather than taken from GCC's libssp, whose set-up asks
// the Windows crypto provider for random bytes while the DLL loads (CryptAcquireContext: some
// 24 ms a DLL under Wine) and which ends a smashed process with _exit. The guard is set the way
// MSVC's runtime sets its cookie, from values that differ per process and per start, and a
// failure ends the process at once with STATUS_STACK_BUFFER_OVERRUN, as /GS does.
#if defined(__GNUC__)

#include <windows.h>

#include <cstdint>

extern "C" {
// A fixed value until the DLL's start-up code runs SetStackGuard (before DllMain and before any
// plugin code): nothing of the plugin runs earlier, so no frame holds the old value.
uintptr_t __stack_chk_guard = 0x2F9A5C71u;

[[noreturn]] void __stack_chk_fail() {
  // The fast-fail interrupt (Windows 8 and later) ends the process without running any handler;
  // older Windows raise an exception instead, so the process is ended here in any case.
  __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE));
  TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  __builtin_unreachable();
}
}

namespace {

// Runs among the DLL's constructors; it changes the guard, so it is not protected itself.
__attribute__((constructor, no_stack_protector)) void SetStackGuard() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  uintptr_t guard = now.dwLowDateTime ^ now.dwHighDateTime;
  guard ^= GetCurrentProcessId() ^ (static_cast<uintptr_t>(GetCurrentThreadId()) << 16);
  guard ^= GetTickCount() << 8;
  guard ^= static_cast<uintptr_t>(counter.LowPart) ^ static_cast<uintptr_t>(counter.HighPart);
  // Where the DLL and this stack lie (both moved by ASLR).
  guard ^= reinterpret_cast<uintptr_t>(&now) ^ reinterpret_cast<uintptr_t>(&SetStackGuard);
  // Its lowest byte zero: a string copy that runs over the end of a buffer stops there, short
  // of writing the rest of the value.
  guard &= ~static_cast<uintptr_t>(0xFFu);
  __stack_chk_guard = guard != 0 ? guard : 0x2F9A5C00u;
}

}  // namespace

#endif
