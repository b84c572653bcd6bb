#!/usr/bin/env bash
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# Rebuilds the reference pages docs/reference/<plugin>.md from the current build: each page is
# what `hosttool describe --markdown --roles docs/reference/usage/<plugin>.roles` prints for the
# plugin, a blank line, and the hand-written docs/reference/usage/<plugin>.md. Run it after a
# plugin's declarations change; the test hosttool_test fails while a committed page differs from
# what the build describes.
#   tools/hosttool/update-reference.sh        (build folder: build/, or $ZRK_BUILD_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZRK_BUILD_DIR:-$root/build}

"$root/tools/build.sh" --target zrk_hosttool zrk_release_plugins >/dev/null
# The deliverables, as the build lists them from the plugin folders.
mapfile -t plugins <"$build/plugins.txt"
export ZRK_WINEPREFIX="$build/wineprefix"
generated=$(mktemp)
trap 'rm -f "$generated"' EXIT
for plugin in "${plugins[@]}"; do
  usage="$root/docs/reference/usage/$plugin.md"
  roles="$root/docs/reference/usage/$plugin.roles"
  for file in "$usage" "$roles"; do
    [ -f "$file" ] || { echo "update-reference: $file is missing" >&2; exit 1; }
  done
  "$root/tools/wine-run" "$build/bin/hosttool.exe" describe --markdown --roles "Z:$roles" \
    "Z:$build/dist/$plugin.dll" >"$generated"
  { cat "$generated"; printf '\n'; cat "$usage"; } >"$root/docs/reference/$plugin.md"
  echo "update-reference: docs/reference/$plugin.md"
done
