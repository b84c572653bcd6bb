#!/usr/bin/env bash
# Every plugin DLL in the dist folder exports REALPluginMain and nothing else, and imports only
# Windows system DLLs: a user copies the file alone into the host, with no runtime DLLs beside it.
# Its PE header states, as OS and as subsystem version, the oldest Windows it runs on: the one
# given for it as <file name>=<major>.<minor>; a DLL with none given fails.
# Usage: check_dist_dlls.sh <dist folder> <objdump> <system DLL list> [<file>=<major>.<minor> ...]
set -euo pipefail
usage="usage: check_dist_dlls.sh <dist folder> <objdump> <system DLL list> [<file>=<major>.<minor> ...]"
dist=${1:?$usage}
objdump=${2:?$usage}
# The system DLLs a plugin may import; `hosttool check` compiles in the same list.
list=${3:?$usage}
shift 3
declare -A windows=()
for pair in "$@"; do
  windows[${pair%%=*}]=${pair#*=}
done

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
  # Exported names: the "[ n] ..." rows after the name pointer table's heading, up to the blank
  # line, the name last (binutils 2.44 adds a column heading and ordinal and hint columns).
  exports=$(printf '%s\n' "$dump" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next}
    on && NF == 0 {on=0} on && $1 ~ /^\[/ {print $NF}')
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
  # objdump -p prints the header fields in decimal, one per line: "MajorOSystemVersion<tab>6".
  field() { printf '%s\n' "$dump" | awk -v key="$1" '$1 == key && !seen {print $2; seen = 1}'; }
  os="$(field MajorOSystemVersion).$(field MinorOSystemVersion)"
  subsystem="$(field MajorSubsystemVersion).$(field MinorSubsystemVersion)"
  expected=${windows[$name]:-}
  if [ -z "$expected" ]; then
    echo "$name: no minimum Windows version is given for it (header says OS $os)" >&2
    failures=$((failures + 1))
  elif [ "$os" != "$expected" ] || [ "$subsystem" != "$expected" ]; then
    echo "$name: header states OS $os and subsystem $subsystem, expected $expected for both" >&2
    failures=$((failures + 1))
  fi
  echo "$name: checked (Windows $os; imports: $(printf '%s\n' "$dump" | awk '/DLL Name:/ {printf "%s ", $3}'))"
done
[ "$failures" -eq 0 ]
