// <minwindef.h> for tools/msvc-syntax-check.py: mingw-w64's, plus what MSVC's own does and
// mingw-w64's does only for C: the min and max macros, for C++ too, unless NOMINMAX is defined.
#pragma once
#include_next <minwindef.h>

#ifndef NOMINMAX
#ifndef max
#define max(a, b) (((a) > (b)) ? (a) : (b))
#endif
#ifndef min
#define min(a, b) (((a) < (b)) ? (a) : (b))
#endif
#endif
