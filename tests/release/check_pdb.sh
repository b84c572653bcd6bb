#!/usr/bin/env bash
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# Every plugin DLL in the dist folder, as Windows' dbghelp sees it with the symbols folder as its
# search path: its symbols come from the PDB its CodeView record names (dbghelp checks GUID and
# age), and the PDB names the export REALPluginMain at the export's RVA and, where the symbols
# file <DLL>.debug has a symbol table (GNU ld), the stack protector's ___stack_chk_fail at its
# address there: an exported function and one of the framework's.
# Usage: check_pdb.sh <dist folder> <symbols folder> <objdump> <nm> <pdb_lookup.exe> [<runner>]
set -euo pipefail
usage="usage: check_pdb.sh <dist folder> <symbols folder> <objdump> <nm> <pdb_lookup.exe> [<runner>]"
dist=${1:?$usage}
symbols=${2:?$usage}
objdump=${3:?$usage}
nm=${4:?$usage}
lookup=${5:?$usage}
runner=${6:-}

# A path as the Windows program sees it: under Wine, on its drive Z:.
windows_path() { if [ -n "$runner" ]; then printf 'Z:%s' "$(realpath "$1" | tr / '\\')"; else printf '%s' "$1"; fi; }

shopt -s nullglob
dlls=("$dist"/*.dll)
[ ${#dlls[@]} -gt 0 ] || { echo "no plugin DLL in $dist" >&2; exit 1; }
failures=0
for dll in "${dlls[@]}"; do
  name=$(basename "$dll")
  dump=$("$objdump" -p "$dll")
  base=$(awk '$1 == "ImageBase" {print $2; exit}' <<<"$dump")
  export_rva=$(awk '/^Export Address Table --/ {on = 1; next} on && /Export RVA/ {print $(NF - 2); exit}' <<<"$dump")
  names=("$export_rva=REALPluginMain")
  if [ -f "$symbols/$name.debug" ]; then
    guard=$("$nm" "$symbols/$name.debug" 2>/dev/null | awk '$3 == "___stack_chk_fail" && !found {print $1; found = 1}')
    [ -z "$guard" ] || names+=("$(printf '%x' $((0x$guard - 0x$base)))=__stack_chk_fail")
  fi
  if ! timeout -s KILL 120 $runner "$lookup" "$(windows_path "$dll")" "$(windows_path "$symbols")" \
    "${names[@]}" | tr -d '\r'; then
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
