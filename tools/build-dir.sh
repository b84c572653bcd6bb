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
