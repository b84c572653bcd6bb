#!/usr/bin/env bash
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# The README's main command: sets the machine up the first time, builds everything, then
# checks, describes and demonstrates each plugin in the host stand-in under Wine.
# Exit status 1 when the build, a check or a demo fails. A plugin missing from dist/ is reported
# and skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/build-dir.sh"
"$root/tools/setup.sh"

mkdir -p "$build"
log="$build/build.log"
echo "main: building everything into $build (the first build takes a few minutes; log: $log)"
if ! "$root/tools/build.sh" >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "main: the build failed; the whole log is in $log" >&2
  exit 1
fi

export WINEPREFIX="$build/wineprefix"
export ZRK_WINEPREFIX="$WINEPREFIX"
"$root/tools/wine-prefix"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

# The deliverables, as the build lists them from the plugin folders.
mapfile -t plugins <"$build/plugins.txt"
tool="$build/bin/hosttool.exe"
hosttool() { "$root/tools/wine-run" "$tool" "$@"; }
# Each plugin's demonstration: the snippet beside its tests (tests/<plugin>/<plugin>_demo.bas),
# checked against the output it states.
demo_snippet() { awk -v name="$1" '$1 == name { print $2 }' "$build/plugin_demos.txt"; }

failed=()
skipped=()
for plugin in "${plugins[@]}"; do
  dll="$build/dist/$plugin.dll"
  echo
  echo "=== $plugin.dll"
  if [ ! -f "$dll" ]; then
    echo "$plugin.dll is not in dist/ (not built yet): skipped"
    skipped+=("$plugin")
    continue
  fi
  hosttool check "Z:$dll" || failed+=("check $plugin")
  echo
  hosttool describe "Z:$dll" || failed+=("describe $plugin")
  echo
  hosttool demo --snippet "Z:$root/$(demo_snippet "$plugin")" "Z:$dll" || failed+=("demo $plugin")
done

echo
checked=$((${#plugins[@]} - ${#skipped[@]}))
echo "main: $checked of ${#plugins[@]} plugins checked, described and demonstrated"
if [ ${#skipped[@]} -gt 0 ]; then
  echo "main: skipped (not in dist/): ${skipped[*]}"
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "main: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "main: all checks passed"
