#!/usr/bin/env bash
# Builds everything and runs the whole test suite under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/build-dir.sh"
echo "test: building everything into $build"
"$root/tools/build.sh"
export WINEPREFIX="$build/wineprefix"
"$root/tools/wine-prefix"
trap 'WINEPREFIX="$build/wineprefix" wineserver -k >/dev/null 2>&1 || true' EXIT
cd "$build"
echo "test: running the test suite under Wine"
ctest --output-on-failure -j"$(nproc)" "$@"
# The plugin kit as a user gets it: installed into a fresh prefix, and examples/hello built out of
# tree against that prefix alone (the same compiler's toolchain file from it), its tests run. The
# example shares this build's Wine prefix and GoogleTest comes built with the kit, so this takes
# seconds.
kit_check="$build/kit-check"
echo "test: installing the plugin kit into $kit_check/prefix and testing examples/hello against it"
rm -rf "$kit_check"
cmake --install "$build" --component kit --prefix "$kit_check/prefix" >/dev/null
if leaked=$(grep -rlF "$root/" "$kit_check/prefix"); then
  echo "test: FAILED: installed kit files name the source tree: $leaked" >&2
  exit 1
fi
cmake -S "$root/examples/hello" -B "$kit_check/hello" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$kit_check/prefix" -DZRK_WINEPREFIX="$WINEPREFIX" \
  -DCMAKE_TOOLCHAIN_FILE="$kit_check/prefix/share/ZRKPluginKit/cmake/$(basename "$toolchain")" \
  >"$kit_check/configure.log" 2>&1 || { cat "$kit_check/configure.log" >&2; exit 1; }
cmake --build "$kit_check/hello" -j"$(nproc)" >"$kit_check/build.log" 2>&1 ||
  { tail -n 40 "$kit_check/build.log" >&2; exit 1; }
(cd "$kit_check/hello" && ctest --output-on-failure -j"$(nproc)")
# Again with Wine's heap checking: every heap block gets a guard, and each test program
# validates every heap after each test, so an overrun fails the test that made it.
echo "test: the whole suite again with Wine's heap checking"
WINEDEBUG=-all,err+heap,warn+heap ctest --output-on-failure -j"$(nproc)" "$@"
