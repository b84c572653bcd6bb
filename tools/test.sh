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
# The plugin kit as a user gets it: installed beside a native GoogleTest, and plugin projects
# built and tested against it alone (tools/kit-check.sh).
"$root/tools/kit-check.sh"
# Again with Wine's heap checking: every heap block gets a guard, and each test program
# validates every heap after each test, so an overrun fails the test that made it.
echo "test: the whole suite again with Wine's heap checking"
WINEDEBUG=-all,err+heap,warn+heap ctest --output-on-failure -j"$(nproc)" -LE '^sources$' "$@"
