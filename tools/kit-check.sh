#!/usr/bin/env bash
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# The plugin kit as a user gets it, after tools/test.sh has built and tested the tree: installed
# into a fresh prefix that already holds a native GoogleTest (the kit must change none of its
# files, and its own files must name no path of this machine), then four projects built out of
# tree against that prefix alone with the kit's toolchain file of this compiler, and their
# tests run: examples/hello; the guide's listing (docs/writing-a-plugin.md), written into an
# empty folder; and a project with a GoogleTest of its own made before and after
# find_package(ZRKPluginKit). They share the build's Wine prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/build-dir.sh"
: "${WINEPREFIX:?}"
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
check=$build/kit-check
prefix=$check/prefix
rm -rf "$check"
mkdir -p "$check"

# A native GoogleTest (the machine's own compiler: Clang, which tools/setup.sh installs), built
# once per build folder.
native=$build/native-googletest
if [ ! -f "$native/.built" ]; then
  echo "kit-check: building a native GoogleTest for the prefix (first time only)"
  cmake -S /usr/src/googletest -B "$native" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    >"$check/native-googletest.log" 2>&1
  cmake --build "$native" -j"$jobs" >>"$check/native-googletest.log" 2>&1 ||
    { tail -n 20 "$check/native-googletest.log" >&2; exit 1; }
  touch "$native/.built"
fi
cmake --install "$native" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$check/native.sha256"

echo "kit-check: installing the plugin kit into $prefix, beside a native GoogleTest"
cmake --install "$build" --component kit --prefix "$prefix" >/dev/null
if ! changed=$(cd "$prefix" && sha256sum --quiet -c "$check/native.sha256" 2>&1); then
  echo "kit-check: FAILED: the kit changed files of the native GoogleTest: $changed" >&2
  exit 1
fi
if leaked=$(grep -rlF -e "$root/" -e "$build/" "$prefix"); then
  echo "kit-check: FAILED: installed kit files name this machine's folders: $leaked" >&2
  exit 1
fi

# The guide's listing: every fenced block whose info string names a file ("```cpp file=a.cpp").
guide=$check/guide-listing
mkdir -p "$guide"
awk -v dir="$guide" '
  /^```[a-z]* file=/ {
    file = dir "/" substr($0, index($0, "file=") + 5)
    folder = file
    sub(/\/[^\/]*$/, "", folder)
    system("mkdir -p \"" folder "\"")
    next
  }
  /^```/ && file != "" { close(file); file = ""; next }
  file != "" { print > file }
' "$root/docs/writing-a-plugin.md"
[ -f "$guide/CMakeLists.txt" ] || { echo "kit-check: FAILED: the guide lists no CMakeLists.txt" >&2; exit 1; }

kit_toolchain=$prefix/share/ZRKPluginKit/cmake/$(basename "$toolchain")
consumer() {  # consumer NAME SOURCE-DIR [CMAKE-ARGS...]: configure, build and test
  local name=$1 source=$2
  shift 2
  local dir=$check/$name
  cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DZRK_WINEPREFIX="$WINEPREFIX" -DCMAKE_TOOLCHAIN_FILE="$kit_toolchain" "$@" \
    >"$check/$name.log" 2>&1 || { echo "kit-check: $name: configure failed" >&2; return 1; }
  cmake --build "$dir" -j"$jobs" >>"$check/$name.log" 2>&1 ||
    { echo "kit-check: $name: build failed" >&2; return 1; }
  (cd "$dir" && ctest --output-on-failure -j"$jobs") >>"$check/$name.log" 2>&1 ||
    { echo "kit-check: $name: tests failed" >&2; return 1; }
  echo "kit-check: $name: $(grep -o '[0-9]*% tests passed.*' "$check/$name.log" | tail -n 1)"
}
# What the package refuses, with its own words: a component it does not have, and a configure
# without the kit's toolchain file (the machine's own compiler).
refusal() {  # refusal NAME EXPECTED-TEXT SOURCE-DIR [CMAKE-ARGS...]
  local name=$1 expected=$2 source=$3
  shift 3
  if cmake -S "$source" -B "$check/$name" -DCMAKE_PREFIX_PATH="$prefix" "$@" \
    >"$check/$name.log" 2>&1; then
    echo "kit-check: FAILED: $name: configured" >&2
    return 1
  fi
  if ! tr -s ' \n' ' ' <"$check/$name.log" | grep -qF "$expected"; then
    echo "kit-check: FAILED: $name: no \"$expected\" in $check/$name.log" >&2
    return 1
  fi
  echo "kit-check: $name: refused"
}
mkdir -p "$check/no-such-component-source"
cat >"$check/no-such-component-source/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(no_such_component LANGUAGES CXX)
find_package(ZRKPluginKit CONFIG REQUIRED COMPONENTS NoSuchComponent)
CMAKE
status=0
refusal no-such-component 'the kit has no component "NoSuchComponent"' \
  "$check/no-such-component-source" -DCMAKE_TOOLCHAIN_FILE="$kit_toolchain" || status=1
refusal no-toolchain-file "configure with -DCMAKE_TOOLCHAIN_FILE=" "$guide" || status=1

# The four projects side by side, a quarter of the build jobs each.
jobs=$(( jobs / 4 > 0 ? jobs / 4 : 1 ))
hello=$prefix/share/doc/ZRKPluginKit/examples/hello
consumer hello "$hello" &
consumer guide-plugin "$guide" &
consumer own-googletest-first "$root/tests/kit/own_googletest" -DHELLO_DIR="$hello" &
consumer own-googletest-after "$root/tests/kit/own_googletest" -DHELLO_DIR="$hello" \
  -DOWN_GTEST_FIRST=OFF &
for project in $(jobs -p); do
  wait "$project" || status=1
done
# The version resource's company and copyright: the ones given, or a default that says none was.
resource_has() {  # resource_has PROJECT DLL TEXT
  if ! i686-w64-mingw32-strings -el "$check/$1/dist/$2" | grep -qxF "$3"; then
    echo "kit-check: FAILED: $1: the version resource of $2 has no \"$3\"" >&2
    return 1
  fi
}
if [ "$status" = 0 ]; then
  resource_has hello libHelloZRK.dll "The HelloZRK authors" || status=1
  resource_has guide-plugin libTallyZRK.dll "Copyright (c) Your name" || status=1
  resource_has own-googletest-first libHelloZRK.dll "(no company given: zrk_add_plugin COMPANY)" ||
    status=1
  resource_has own-googletest-first libHelloZRK.dll \
    "(no copyright given: zrk_add_plugin COPYRIGHT)" || status=1
fi
if [ "$status" != 0 ]; then
  for log in "$check"/*.log; do
    if grep -qE "Error|FAILED|failed" "$log"; then
      echo "--- $log" >&2
      tail -n 30 "$log" >&2
    fi
  done
fi
exit "$status"
