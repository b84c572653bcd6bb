// <mm3dnow.h> for tools/msvc-syntax-check.py: Clang's, without the deprecation warning newer
// Clangs give for it. mingw-w64's intrin.h includes it; no source of this project does.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-W#warnings"
#include_next <mm3dnow.h>
#pragma clang diagnostic pop
