#!/usr/bin/env bash
# The plugin kit as a user gets it, after tools/test.sh has built and tested the tree: installed
# into a fresh prefix that already holds a native GoogleTest (the kit must change none of its
# files, and its own files must name no path of this machine), then moved to a folder with a
# space in its name (a relocated prefix), and plugin projects built out of tree against it with
# the kit's toolchain file of this compiler, half with Ninja and half with Makefiles, and their
# tests run: examples/hello; the guide's listing (docs/writing-a-plugin.md), written into an
# empty folder; and tests/kit/consumer, which takes the kit by find_package (with a GoogleTest
# of its own made before and after it), and takes this tree itself by add_subdirectory and by
# FetchContent (from an archive of the tree). They share the build's Wine prefix. Last, what the
# package refuses, each with its own words.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/build-dir.sh"
: "${WINEPREFIX:?}"
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
check=$build/kit-check
installed="$check/installed kit"
prefix="$check/relocated kit"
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
cmake --install "$native" --prefix "$installed" >/dev/null
(cd "$installed" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$check/native.sha256"

echo "kit-check: installing the plugin kit beside a native GoogleTest, then moving the prefix"
cmake --install "$build" --component kit --prefix "$installed" >/dev/null
if ! changed=$(cd "$installed" && sha256sum --quiet -c "$check/native.sha256" 2>&1); then
  echo "kit-check: FAILED: the kit changed files of the native GoogleTest: $changed" >&2
  exit 1
fi
# The install prefix is a folder of the build, so this finds it too: a relocatable kit names
# none of them.
if leaked=$(grep -rlF -e "$root/" -e "$build/" "$installed"); then
  echo "kit-check: FAILED: installed kit files name this machine's folders: $leaked" >&2
  exit 1
fi
# GNUInstallDirs' folders, as a distribution has them: nothing of the kit at the top but these.
for folder in bin include lib share/ZRKPluginKit share/doc/ZRKPluginKit; do
  [ -d "$installed/$folder" ] || { echo "kit-check: FAILED: the kit has no $folder/" >&2; exit 1; }
done
mv "$installed" "$prefix"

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
consumer() {  # consumer NAME GENERATOR SOURCE-DIR [CMAKE-ARGS...]: configure, build and test
  local name=$1 generator=$2 source=$3
  shift 3
  local dir=$check/$name
  cmake -G "$generator" -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DZRK_WINEPREFIX="$WINEPREFIX" \
    -DCMAKE_TOOLCHAIN_FILE="$kit_toolchain" "$@" \
    >"$check/$name.log" 2>&1 || { echo "kit-check: $name: configure failed" >&2; return 1; }
  cmake --build "$dir" -j"$jobs" >>"$check/$name.log" 2>&1 ||
    { echo "kit-check: $name: build failed" >&2; return 1; }
  (cd "$dir" && ctest --output-on-failure -j"$jobs") >>"$check/$name.log" 2>&1 ||
    { echo "kit-check: $name: tests failed" >&2; return 1; }
  echo "kit-check: $name ($generator): $(grep -o '[0-9]*% tests passed.*' "$check/$name.log" |
    tail -n 1)"
}
# What the package refuses, with its own words.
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

# The tree as FetchContent takes it: its files as they would be committed, in an archive.
archive=$check/zrk-plugins-source.tar.gz
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar --null -T - --transform 's,^,zrk-plugins/,' -czf "$archive")

# The projects side by side, a quarter of the build jobs each.
status=0
jobs=$(( jobs / 4 > 0 ? jobs / 4 : 1 ))
hello=$prefix/share/doc/ZRKPluginKit/examples/hello
consumer=$root/tests/kit/consumer
consumer hello Ninja "$hello" &
consumer guide-plugin "Unix Makefiles" "$guide" &
consumer package-gtest-first Ninja "$consumer" -DHELLO_DIR="$hello" &
consumer package-gtest-after "Unix Makefiles" "$consumer" -DHELLO_DIR="$hello" \
  -DOWN_GTEST_FIRST=OFF &
consumer subdirectory Ninja "$consumer" -DHELLO_DIR="$hello" -DKIT_FROM=subdirectory \
  -DKIT_SOURCE="$root" &
consumer fetchcontent "Unix Makefiles" "$consumer" -DHELLO_DIR="$hello" -DKIT_FROM=fetchcontent \
  -DKIT_ARCHIVE="$archive" -DOWN_GTEST_FIRST=OFF &
for project in $(jobs -p); do
  wait "$project" || status=1
done

mkdir -p "$check/no-such-component-source"
cat >"$check/no-such-component-source/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(no_such_component LANGUAGES CXX)
find_package(ZRKPluginKit CONFIG REQUIRED COMPONENTS NoSuchComponent)
CMAKE
refusal no-such-component 'the kit has no component "NoSuchComponent"' \
  "$check/no-such-component-source" -DCMAKE_TOOLCHAIN_FILE="$kit_toolchain" || status=1
refusal no-toolchain-file "configure a new build folder with -DCMAKE_TOOLCHAIN_FILE=$kit_toolchain" \
  "$guide" || status=1
refusal no-toolchain-file-tree \
  "configure a new build folder with -DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw32-toolchain.cmake" \
  "$root" || status=1
# Debian's default mingw-w64 compiler is the one with the win32 thread model, whose C++ library
# has no std::mutex up to GCC 12 (Debian 12) and has one from GCC 13 (Debian 13). Where it has
# none, the kit's package and this tree both refuse it at configure time and name the toolchain
# file to use; where it has one, the package takes it.
if [ "$(basename "$toolchain")" = mingw32-toolchain.cmake ] &&
  command -v i686-w64-mingw32-g++-win32 >/dev/null; then
  win32_toolchain() {  # win32_toolchain FILE BASE-TOOLCHAIN: BASE with the win32 compilers
    printf 'include("%s")\nset(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)\n%s\n' "$2" \
      "set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)" >"$1"
  }
  win32_toolchain "$check/win32-kit.cmake" "$kit_toolchain"
  win32_toolchain "$check/win32-tree.cmake" "$root/cmake/mingw32-toolchain.cmake"
  if printf '#include <mutex>\nstd::mutex probe;\n' |
    i686-w64-mingw32-g++-win32 -std=c++20 -fsyntax-only -x c++ - 2>/dev/null; then
    if cmake -S "$guide" -B "$check/win32-threads-package" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_TOOLCHAIN_FILE="$check/win32-kit.cmake" >"$check/win32-threads-package.log" 2>&1
    then
      echo "kit-check: win32-threads-package: taken (this compiler's win32 threads have std::mutex)"
    else
      echo "kit-check: FAILED: win32-threads-package: refused, though it has std::mutex" >&2
      status=1
    fi
  else
    refusal win32-threads-package "no std::mutex (mingw-w64's win32 thread model), which \
GoogleTest and the host stand-in need: configure a new build folder with \
-DCMAKE_TOOLCHAIN_FILE=$kit_toolchain" "$guide" -DCMAKE_TOOLCHAIN_FILE="$check/win32-kit.cmake" ||
      status=1
    refusal win32-threads-tree "no std::mutex (mingw-w64's win32 thread model)" "$root" \
      -DCMAKE_TOOLCHAIN_FILE="$check/win32-tree.cmake" || status=1
  fi
fi

# The guide's snippet for `hosttool run` against the guide's plugin, through the kit's runner.
if [ "$status" = 0 ]; then
  ran=$(cd "$check/guide-plugin" && ZRK_WINEPREFIX="$WINEPREFIX" \
    "$prefix/share/ZRKPluginKit/tools/wine-run" "$prefix/bin/hosttool.exe" run "Z:$guide/tally.bas" \
    "Z:$check/guide-plugin/dist/libTallyZRK.dll" 2>&1 | tr -d '\r') || true
  if [ "$ran" != $'15\nAda: 15' ]; then
    echo "kit-check: FAILED: hosttool run tally.bas printed: $ran" >&2
    status=1
  else
    echo "kit-check: the guide's tally.bas: as the guide says"
  fi
fi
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
  # Neither the package nor the tree as a part of the project hands on this tree's own company
  # and copyright.
  for project in package-gtest-first subdirectory fetchcontent; do
    resource_has $project libHelloZRK.dll "(no company given: zrk_add_plugin COMPANY)" || status=1
    resource_has $project libHelloZRK.dll "(no copyright given: zrk_add_plugin COPYRIGHT)" ||
      status=1
  done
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
