#!/usr/bin/env bash
# Builds the plugins and the benchmark, runs it under Wine and prints the table.
#   bench/run.sh [ini] [cpuid] [ethernet] [taskbar] [strings] [load]
# The build folder is build/ (build-clang/ with ZRK_COMPILER=clang, or $ZRK_BUILD_DIR); after
# the build the run takes about 25 s.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/build-dir.sh"
"$root/tools/setup.sh"
if ! log=$(ZRK_BUILD_DIR="$build" "$root/tools/build.sh" --target zrk_bench 2>&1); then
  echo "$log" >&2
  exit 1
fi
export ZRK_WINEPREFIX="$build/wineprefix"
export ZRK_DIST="Z:$build/dist"
"$root/tools/wine-run" "$build/bench/zrk_bench.exe" "$@"
