#!/usr/bin/env bash
# Every plugin DLL in the dist folder exports REALPluginMain and nothing else, and imports only
# Windows system DLLs: a user copies the file alone into the host, with no runtime DLLs beside it.
# Usage: check_dist_dlls.sh <dist folder> [objdump]
set -euo pipefail
dist=${1:?usage: check_dist_dlls.sh <dist folder> [objdump]}
objdump=${2:-i686-w64-mingw32-objdump}

# System DLLs that every Windows installation has (upper case).
allowed=" KERNEL32.DLL USER32.DLL GDI32.DLL ADVAPI32.DLL SHELL32.DLL OLE32.DLL OLEAUT32.DLL
 MSVCRT.DLL COMCTL32.DLL SHLWAPI.DLL WS2_32.DLL IPHLPAPI.DLL NTDLL.DLL VERSION.DLL "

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
