# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# Sourced by the tools: the compiler ($ZRK_COMPILER: gcc, the default, or clang, which is Clang
# with lld), its CMake toolchain file and the build folder ($ZRK_BUILD_DIR, else build/ for gcc
# and build-clang/ for clang). Expects $root, the project folder.
case "${ZRK_COMPILER:-gcc}" in
  gcc)
    toolchain=$root/cmake/mingw32-toolchain.cmake
    build=${ZRK_BUILD_DIR:-$root/build}
    ;;
  clang)
    toolchain=$root/cmake/clang-mingw32-toolchain.cmake
    build=${ZRK_BUILD_DIR:-$root/build-clang}
    ;;
  *)
    echo "ZRK_COMPILER is gcc or clang, not '$ZRK_COMPILER'" >&2
    exit 2
    ;;
esac

# A build folder that an earlier run made as another user (most often root) cannot be written
# by this one: say so before anything fails half-way with "Permission denied".
if [ -e "$build" ]; then
  foreign=$(find "$build" -maxdepth 1 ! -user "$(id -u)" -print -quit 2>/dev/null || true)
  if [ -n "$foreign" ] && [ "$(id -u)" != 0 ]; then
    owner=$(stat -c %U "$foreign")
    echo "$(basename "$0"): $build holds files of user $owner (made by an earlier run as" \
      "$owner), which this run as $(id -un) cannot change; remove the folder (as $owner:" \
      "rm -rf '$build') or run as $owner again" >&2
    exit 1
  fi
fi
