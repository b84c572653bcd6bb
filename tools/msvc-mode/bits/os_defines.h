// <bits/os_defines.h> for tools/msvc-syntax-check.py: the mingw-w64 C++ library's, which
// defines NOMINMAX for every program that includes any of its headers, without that: MSVC's
// own library defines nothing of the kind, so only the build's NOMINMAX keeps the Windows
// headers' min and max macros away there.
#ifndef NOMINMAX
#define ZRK_MSVC_MODE_WITHOUT_NOMINMAX
#endif
#include_next <bits/os_defines.h>
#ifdef ZRK_MSVC_MODE_WITHOUT_NOMINMAX
#undef NOMINMAX
#undef ZRK_MSVC_MODE_WITHOUT_NOMINMAX
#endif
