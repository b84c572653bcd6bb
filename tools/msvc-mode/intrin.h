// <intrin.h> for tools/msvc-syntax-check.py: mingw-w64's, which Clang in MSVC mode finds here,
// has __cpuid but not __cpuidex, which MSVC's own declares and the CPUID code calls.
#pragma once
#include_next <intrin.h>

#ifdef __cplusplus
extern "C" {
#endif
void __cpuidex(int info[4], int function, int subfunction);
#ifdef __cplusplus
}
#endif
