#!/usr/bin/env bash
# Builds the release package from the committed tree: build/release/zrk-plugins-<version>.zip
# and its .sha256. The package is built twice, from two copies of the tree on different paths,
# and the two zips must be byte-identical; the script fails when they are not.
# The zip holds the six plugin DLLs, the reference pages, LICENSE, CHANGELOG.md, INSTALL.md and
# SHA256SUMS, all below one folder zrk-plugins-<version>/, with fixed times and order.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
out=${ZRK_RELEASE_DIR:-$root/build/release}

"$root/tools/setup.sh"

if ! git -C "$root" rev-parse --verify -q HEAD >/dev/null; then
  echo "release: $root is not a git checkout with a commit; the package is built from HEAD" >&2
  exit 1
fi
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "release: note: uncommitted changes are not in the package (it is built from HEAD)"
fi
commit=$(git -C "$root" rev-parse --short HEAD)
# Every file in the zip carries the commit's time, so the same commit gives the same bytes.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct HEAD)}

work=$(mktemp -d "${TMPDIR:-/tmp}/zrk-release.XXXXXX")
trap '[ -n "${ZRK_RELEASE_KEEP:-}" ] || rm -rf "$work"' EXIT

# build_package <folder>: exports HEAD into <folder>/src, builds the plugins only, installs the
# release files and zips them; prints the zip's path.
build_package() {
  local dir=$1
  mkdir -p "$dir/src"
  git -C "$root" archive HEAD | tar -x -C "$dir/src"
  cmake -S "$dir/src" -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$dir/src/cmake/mingw32-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DZRK_RELEASE_DESTINATION=. \
    >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log" >&2; return 1; }
  cmake --build "$dir/build" --target zrk_release_plugins -j"$(nproc)" >"$dir/build.log" 2>&1 ||
    { tail -n 40 "$dir/build.log" >&2; return 1; }
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/build/CMakeCache.txt")
  local name=zrk-plugins-$version
  cmake --install "$dir/build" --component release --prefix "$dir/stage/$name" >/dev/null
  # Fixed modes and times; the file list in byte order.
  find "$dir/stage" -type d -exec chmod 755 {} +
  find "$dir/stage" -type f -exec chmod 644 {} +
  find "$dir/stage" -exec touch -h -d "@$epoch" {} +
  (cd "$dir/stage" && find "$name" -type f | LC_ALL=C sort >"$dir/files.txt")
  # -X: no extra fields (owners, change times), which differ between two builds.
  (cd "$dir/stage" && TZ=UTC zip -q -X -D "$dir/$name.zip" -@ <"$dir/files.txt")
  [ -s "$dir/$name.zip" ] || { echo "release: no zip was written" >&2; return 1; }
  echo "$dir/$name.zip"
}

echo "release: building the package from commit $commit (twice, on two paths)"
first=$(build_package "$work/a")
second=$(build_package "$work/second-copy-on-a-longer-path")
if ! cmp -s "$first" "$second"; then
  echo "release: FAILED: the two builds of commit $commit gave different zips" >&2
  (cd "$work" && cmp "$first" "$second" >&2) || true
  exit 1
fi

mkdir -p "$out"
zip=$(basename "$first")
cp "$first" "$out/$zip"
(cd "$out" && sha256sum "$zip" >"$zip.sha256")
echo "release: $out/$zip ($(stat -c %s "$out/$zip") bytes), identical in both builds"
echo "release: $(cat "$out/$zip.sha256")"
