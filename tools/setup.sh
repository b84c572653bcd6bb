#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing. Idempotent: a machine that
# has everything returns at once without asking the package manager anything.
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
# The kit's check builds plugin projects with Ninja as well as with Makefiles.
command -v ninja >/dev/null || need+=(ninja-build)
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686)
# The second compiler: Clang with lld (it uses the mingw-w64 GCC's C++ library).
command -v clang++ >/dev/null || need+=(clang)
command -v ld.lld >/dev/null || need+=(lld)
# The format check of CI (tools/format-check.sh).
command -v clang-format >/dev/null || need+=(clang-format)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
command -v wine >/dev/null || need+=(wine)
# The dist test reads the DLLs with pefile, imported from Debian's own interpreter (another
# python3 may come first on PATH); the build's post-link step runs there too.
/usr/bin/python3 -c 'import pefile' 2>/dev/null || need+=(python3-pefile)
# The release package (tools/release.sh): zip, and Authenticode signing and its check when a
# certificate is given (CI signs with a throwaway one that openssl makes).
command -v zip >/dev/null || need+=(zip)
command -v osslsigncode >/dev/null || need+=(osslsigncode)
command -v openssl >/dev/null || need+=(openssl)
# The benchmark's report and charts (bench/run.sh).
command -v python3 >/dev/null || need+=(python3)
command -v gnuplot >/dev/null || need+=(gnuplot-nox)
# Wine's 32-bit side (the same path with Wine 8 on Debian 12 and Wine 10 on Debian 13).
[ -e /usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll ] || need+=(wine32:i386)

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" != 0 ]; then
  echo "setup: missing packages (${need[*]}); run tools/setup.sh as root to install them" \
    "(for example: sudo tools/setup.sh), then run this command again" >&2
  exit 1
fi

echo "setup: installing ${need[*]} (first time only, takes a few minutes)"
export DEBIAN_FRONTEND=noninteractive
if [[ " ${need[*]} " == *" wine32:i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture for Wine's 32-bit side"
  dpkg --add-architecture i386
fi
echo "setup: updating the package lists"
apt-get update -qq
echo "setup: downloading and installing ${#need[@]} packages with their dependencies"
apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
echo "setup: packages installed"
