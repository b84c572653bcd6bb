#!/usr/bin/env bash
# Every plugin DLL in the dist folder exports REALPluginMain and nothing else, and imports only
# Windows system DLLs: a user copies the file alone into the host, with no runtime DLLs beside it.
# Usage: check_dist_dlls.sh <dist folder> [objdump] [list of system DLLs]
set -euo pipefail
usage="usage: check_dist_dlls.sh <dist folder> [objdump] [list of system DLLs]"
dist=${1:?$usage}
objdump=${2:-i686-w64-mingw32-objdump}
# The system DLLs a plugin may import; `hosttool check` compiles in the same list.
list=${3:-$(dirname "$0")/../../cmake/system_dlls.txt}

allowed="$(awk '!/^#/ && NF {printf " %s", toupper($1)}' "$list") "
if [ "$allowed" = " " ]; then
  echo "no system DLL listed in $list" >&2
  exit 1
fi

shopt -s nullglob
dlls=("$dist"/*.dll)
if [ ${#dlls[@]} -eq 0 ]; then
  echo "no plugin DLL in $dist" >&2
  exit 1
fi

failures=0
for dll in "${dlls[@]}"; do
  name=$(basename "$dll")
  dump=$("$objdump" -p "$dll")
  # Exported names: the lines after the name pointer table's heading, up to the blank line.
  exports=$(printf '%s\n' "$dump" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next}
    on && NF == 0 {on=0} on {print $NF}')
  if [ "$exports" != "REALPluginMain" ]; then
    echo "$name: exports [$(echo $exports)], expected only REALPluginMain" >&2
    failures=$((failures + 1))
  fi
  while read -r imported; do
    upper=$(printf '%s' "$imported" | tr '[:lower:]' '[:upper:]')
    if [[ "$allowed" != *" $upper "* ]]; then
      echo "$name: imports $imported, which is not a Windows system DLL" >&2
      failures=$((failures + 1))
    fi
  done < <(printf '%s\n' "$dump" | awk '/DLL Name:/ {print $3}')
  echo "$name: checked (imports: $(printf '%s\n' "$dump" | awk '/DLL Name:/ {printf "%s ", $3}'))"
done
[ "$failures" -eq 0 ]
