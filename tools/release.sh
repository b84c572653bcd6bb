#!/usr/bin/env bash
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# Builds the release package from the committed tree: build/release/<name>.zip, its symbols
# <name>-symbols.zip, and a .sha256 for each. <name> is zrk-plugins-<version>: the newest
# release of CHANGELOG.md, or, while "## [Unreleased]" has entries, the next one as a
# pre-release, "zrk-plugins-12.0.17160.1-pre+<commit>" (cmake/release_version.cmake).
# The package is built twice, from two copies of the tree on different paths, once with Ninja
# and once with Makefiles, and both zips of the two builds must be byte-identical; the script
# fails when they are not.
# The compiler is GCC with GNU ld (docs/decisions.md says why: its PDB files, rewritten after the
# link by tools/pdb-finish.py, depend on the sources alone; lld's hold the build's folders and
# link command, and its DLLs carry a hash of that).
# The zip holds the six plugin DLLs, the host tool (hosttool.exe), the reference pages, LICENSE,
# THIRD-PARTY-NOTICES, CHANGELOG.md, INSTALL.md, BUILD-INFO.txt (the toolchain's Debian packages
# and versions) and SHA256SUMS, all below one folder <name>/, with fixed times and order, and
# each file's licence for `reuse lint` (<file>.license, LICENSES/). The symbols zip holds each
# DLL's unstripped link output (plugins/<DLL>.debug, DWARF, with the DLL's build id), its PDB
# (plugins/<name>.pdb, which the DLL's debug directory names, with the build id as its GUID),
# LICENSE and THIRD-PARTY-NOTICES. Before zipping, the package is checked with `reuse lint`;
# after, the zips are unpacked and each DLL checked with pefile
# (tests/release/check_release_pe.py: exception handling, ASLR, DEP, stack protector, image
# base, version resource, its PDB's GUID and age), and no file may name the build's folders.
#
# Signing (optional, after the two unsigned builds compared equal): with ZRK_SIGN_CERT (the
# certificate, PEM) and ZRK_SIGN_KEY (its private key, PEM) set, every DLL and the host tool are
# signed with osslsigncode (Authenticode, SHA-256), SHA256SUMS is written again, and each
# signature and PE checksum is verified. ZRK_SIGN_PASS_FILE names a file with the key's password;
# ZRK_SIGN_TIMESTAMP a time-stamp server (RFC 3161): without one the signatures end with the
# certificate, and the script warns. ZRK_SIGN_CAFILE names the certificates that the signature
# is verified against (default: the certificate itself, right for a self-signed one;
# /etc/ssl/certs/ca-certificates.crt for one a public CA issued).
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
commit=$(git -C "$root" rev-parse --short=12 HEAD)
toolchain=cmake/mingw32-toolchain.cmake
# Every file in the zip carries the commit's time, so the same commit gives the same bytes.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct HEAD)}

# Signing is asked for by both variables, checked before the builds.
if [ -n "${ZRK_SIGN_CERT:-}" ] || [ -n "${ZRK_SIGN_KEY:-}" ]; then
  if [ ! -f "${ZRK_SIGN_CERT:-}" ] || [ ! -f "${ZRK_SIGN_KEY:-}" ]; then
    echo "release: signing needs both ZRK_SIGN_CERT and ZRK_SIGN_KEY, each naming a PEM file" >&2
    exit 1
  fi
  subject=$(openssl x509 -noout -subject -in "$ZRK_SIGN_CERT") ||
    { echo "release: ZRK_SIGN_CERT ($ZRK_SIGN_CERT) is not a PEM certificate" >&2; exit 1; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zrk-release.XXXXXX")
trap '[ -n "${ZRK_RELEASE_KEEP:-}" ] || rm -rf "$work"' EXIT

# zip_folder <stage> <name> <zip>: <stage>/<name>/ into <zip> with fixed modes and times, the
# file list in byte order.
zip_folder() {
  local stage=$1 name=$2 zip=$3
  find "$stage/$name" -type d -exec chmod 755 {} +
  find "$stage/$name" -type f -exec chmod 644 {} +
  find "$stage/$name" -exec touch -h -d "@$epoch" {} +
  rm -f "$zip"
  # -X: no extra fields (owners, change times), which differ between two builds.
  (cd "$stage" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -q -X -D "$zip" -@)
  [ -s "$zip" ] || { echo "release: no zip was written: $zip" >&2; return 1; }
}

# build_id <PE file>: the build id of its CodeView record, or nothing.
build_id() {
  i686-w64-mingw32-objdump -p "$1" 2>/dev/null |
    sed -n 's/.*(format RSDS signature \([0-9a-f]*\) age.*/\1/p'
}

# build_package <folder> <generator>: exports HEAD into <folder>/src, builds the plugins and
# the host tool only, installs the release files and the symbols, checks the DLLs and zips them
# (<folder>/<name>.zip, <folder>/<name>-symbols.zip); prints the package's name.
build_package() {
  local dir=$1 generator=$2
  mkdir -p "$dir/src"
  git -C "$root" archive HEAD | tar -x -C "$dir/src"
  cmake -G "$generator" -S "$dir/src" -B "$dir/build" \
    -DCMAKE_TOOLCHAIN_FILE="$dir/src/$toolchain" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DZRK_RELEASE_DESTINATION=. -DZRK_PACKAGE_COMMIT="$commit" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log" >&2; return 1; }
  cmake --build "$dir/build" --target zrk_release_plugins zrk_hosttool -j"$(nproc)" \
    >"$dir/build.log" 2>&1 || { tail -n 40 "$dir/build.log" >&2; return 1; }
  local name
  name=$(cat "$dir/build/package-name.txt")
  [ -n "$name" ] || { echo "release: the build names no package (package-name.txt)" >&2; return 1; }
  cmake --install "$dir/build" --component release --prefix "$dir/stage/$name" >/dev/null
  cmake --install "$dir/build" --component symbols --prefix "$dir/stage/$name-symbols" >/dev/null
  # Every file of the package states its licence.
  reuse --root "$dir/stage/$name" lint >"$dir/reuse.log" 2>&1 ||
    { cat "$dir/reuse.log" >&2; echo "release: FAILED: reuse lint on the package" >&2; return 1; }
  zip_folder "$dir/stage" "$name" "$dir/$name.zip"
  zip_folder "$dir/stage" "$name-symbols" "$dir/$name-symbols.zip"
  # The zips as a user unpacks them: each DLL's symbols file carries its build id and its PDB
  # the DLL's GUID and age (pefile and the PDB's own header), and no file names the folders of
  # this build.
  local unpacked=$dir/unpacked
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  unzip -q "$dir/$name.zip" -d "$unpacked"
  unzip -q "$dir/$name-symbols.zip" -d "$unpacked"
  local dlls=$unpacked/$name/plugins symbols=$unpacked/$name-symbols/plugins
  local dll id
  for dll in "$dlls"/*.dll; do
    id=$(build_id "$dll")
    if [ -z "$id" ] || [ "$(build_id "$symbols/${dll##*/}.debug")" != "$id" ]; then
      echo "release: FAILED: ${dll##*/} has build id '$id', its symbols file another" >&2
      return 1
    fi
    [ -f "$symbols/$(basename "$dll" .dll).pdb" ] ||
      { echo "release: FAILED: no PDB for ${dll##*/} in $name-symbols.zip" >&2; return 1; }
  done
  local arguments
  mapfile -t arguments <"$dir/build/release_pe_check.txt"
  /usr/bin/python3 "$dir/src/tests/release/check_release_pe.py" "$dlls" "$symbols" \
    "${arguments[@]}" >"$dir/pe-check.log" 2>&1 ||
    { cat "$dir/pe-check.log" >&2; echo "release: FAILED: the DLLs' check (pefile)" >&2; return 1; }
  local named
  if named=$(grep -rlF -e "$dir" -e "$root" "$unpacked"); then
    printf '%s\n' "$named" >&2
    echo "release: FAILED: these files name the build's folders ($dir or $root)" >&2
    return 1
  fi
  echo "$name"
}

# sign_package <folder> <name>: signs the staged DLLs, verifies each signature and PE checksum,
# writes SHA256SUMS again and zips the package again.
sign_package() {
  local dir=$1 name=$2
  local package=$dir/stage/$name
  local cafile=${ZRK_SIGN_CAFILE:-$ZRK_SIGN_CERT}
  local options=(-certs "$ZRK_SIGN_CERT" -key "$ZRK_SIGN_KEY" -h sha256 -n "ZRK plugins")
  [ -z "${ZRK_SIGN_PASS_FILE:-}" ] || options+=(-readpass "$ZRK_SIGN_PASS_FILE")
  [ -z "${ZRK_SIGN_TIMESTAMP:-}" ] || options+=(-ts "$ZRK_SIGN_TIMESTAMP")
  local dll report current calculated
  for dll in "$package"/plugins/*.dll "$package"/hosttool.exe; do
    osslsigncode sign "${options[@]}" -in "$dll" -out "$dll.signed" >"$dir/sign.log" 2>&1 ||
      { cat "$dir/sign.log" >&2; echo "release: FAILED: signing $(basename "$dll")" >&2; return 1; }
    mv "$dll.signed" "$dll"
    if ! report=$(osslsigncode verify -CAfile "$cafile" -in "$dll" 2>&1) ||
      ! grep -q '^Signature verification: ok' <<<"$report"; then
      printf '%s\n' "$report" >&2
      echo "release: FAILED: the signature of $(basename "$dll") does not verify" >&2
      return 1
    fi
    # A valid checksum is one line "PE checksum", or a "Current" and a "Calculated" line that agree.
    current=$(sed -n 's/^\(Current \)\{0,1\}PE checksum *: *\([0-9A-Fa-f]*\).*/\2/p' <<<"$report")
    calculated=$(sed -n 's/^Calculated PE checksum *: *\([0-9A-Fa-f]*\).*/\1/p' <<<"$report")
    if [ -z "$current" ] || [ "$current" = 00000000 ] ||
      { [ -n "$calculated" ] && [ "$current" != "$calculated" ]; }; then
      echo "release: FAILED: $(basename "$dll"): PE checksum ${current:-missing}, computed" \
        "${calculated:-nothing}" >&2
      return 1
    fi
  done
  # SHA256SUMS again, same files and order.
  local sums
  sums=$(cd "$package" && awk '{print $2}' SHA256SUMS | while read -r file; do sha256sum "$file"; done)
  printf '%s\n' "$sums" >"$package/SHA256SUMS"
  (cd "$package" && sha256sum --quiet -c SHA256SUMS) ||
    { echo "release: FAILED: SHA256SUMS does not match the signed package" >&2; return 1; }
  zip_folder "$dir/stage" "$name" "$dir/$name.zip"
}

echo "release: building the package from commit $commit (twice: Ninja and Makefiles, on two" \
  "paths)"
name=$(build_package "$work/a" Ninja)
other=$(build_package "$work/second-copy-on-a-longer-path" "Unix Makefiles")
[ "$other" = "$name" ] ||
  { echo "release: FAILED: the two builds named the package $name and $other" >&2; exit 1; }
for zip in "$name.zip" "$name-symbols.zip"; do
  if ! cmp -s "$work/a/$zip" "$work/second-copy-on-a-longer-path/$zip"; then
    echo "release: FAILED: the Ninja and the Makefiles builds of commit $commit gave different" \
      "$zip" >&2
    (cd "$work" && cmp "a/$zip" "second-copy-on-a-longer-path/$zip" >&2) || true
    exit 1
  fi
done
echo "release: both builds gave the same zips; every DLL passed the pefile check and the" \
  "package reuse lint"

if [ -n "${ZRK_SIGN_CERT:-}" ]; then
  echo "release: signing the DLLs and the host tool (certificate $subject${ZRK_SIGN_TIMESTAMP:+, time stamp from $ZRK_SIGN_TIMESTAMP})"
  if [ -z "${ZRK_SIGN_TIMESTAMP:-}" ]; then
    echo "release: WARNING: no time-stamp server (ZRK_SIGN_TIMESTAMP): the signatures are valid" \
      "only until the certificate expires ($(openssl x509 -noout -enddate -in "$ZRK_SIGN_CERT" |
        sed 's/^notAfter=//')); Windows then reports them as expired" >&2
  fi
  sign_package "$work/a" "$name"
  echo "release: every DLL and the host tool are signed; the signatures, PE checksums and" \
    "SHA256SUMS verified"
else
  echo "release: the DLLs are NOT signed (set ZRK_SIGN_CERT and ZRK_SIGN_KEY to sign them)"
fi

mkdir -p "$out"
# Only this package's zips in the output folder, so that its name is the one zip there.
rm -f "$out"/zrk-plugins-*.zip "$out"/zrk-plugins-*.zip.sha256
for zip in "$name.zip" "$name-symbols.zip"; do
  cp "$work/a/$zip" "$out/$zip"
  (cd "$out" && sha256sum "$zip" >"$zip.sha256")
  echo "release: $out/$zip ($(stat -c %s "$out/$zip") bytes)"
  echo "release: $(cat "$out/$zip.sha256")"
done
